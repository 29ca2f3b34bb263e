// The share button's view state and rules: publishing, the popover, the link as shown,
// copying with its short-lived check mark, and stopping. A meeting is shared exactly when
// it has a link, which the meeting itself stores, so only view state lives here.
#pragma once

#include "meetings/MeetingController.h"
#include "pages/meeting/NotesSharing.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class Timer;

class ShareButtonModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MeetingController *meetings READ meetings WRITE setMeetings NOTIFY changed)
    Q_PROPERTY(QString meetingID READ meetingIDText WRITE setMeetingIDText NOTIFY changed)
    Q_PROPERTY(NotesSharing *sharing READ sharing WRITE setSharing NOTIFY changed)
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY changed)
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(Copied copied READ copiedKind NOTIFY changed)
    Q_PROPERTY(bool linkCopied READ linkCopied NOTIFY changed)
    Q_PROPERTY(bool textCopied READ textCopied NOTIFY changed)
    Q_PROPERTY(bool shared READ shared NOTIFY changed)
    Q_PROPERTY(QString link READ linkText NOTIFY changed)
    Q_PROPERTY(QString displayedLink READ displayedLinkText NOTIFY changed)
    Q_PROPERTY(bool notReady READ notReady NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool spinner READ spinner NOTIFY changed)
    Q_PROPERTY(QVariant tooltip READ tooltipValue NOTIFY changed)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(bool canCopySummary READ canCopySummary NOTIFY changed)

public:
    // Which copy was just made; none is shown as no mark.
    enum class Copied { none, link, text };
    Q_ENUM(Copied)
    // What the presenter sees, the first that holds.
    enum class State { publishing, live, notReady, shared, failed, ready };
    Q_ENUM(State)

    static inline const QString notReadyError = QStringLiteral("Notes aren\u2019t ready yet.");
    static inline const QString failedError = QStringLiteral(
        "Couldn\u2019t make the link. Check your connection and try again.");
    static constexpr std::chrono::milliseconds copiedFor{1500};

    ShareButtonModel(MeetingController *meetings, const QUuid &id, NotesSharing *sharing, Clock &clock,
                     QObject *parent = nullptr);
    // For QML: on the system clock, once `meetings`, `meetingID` and `sharing` are set.
    explicit ShareButtonModel(QObject *parent = nullptr);
    ~ShareButtonModel() override;

    // Puts a text on the clipboard; the system clipboard unless a test sets it.
    std::function<void(const QString &)> putOnClipboard;

    MeetingController *meetings() const { return m_meetings; }
    void setMeetings(MeetingController *meetings);
    QString meetingIDText() const { return m_id.toString(QUuid::WithoutBraces); }
    void setMeetingIDText(const QString &id);
    NotesSharing *sharing() const { return m_sharing; }
    void setSharing(NotesSharing *sharing);
    bool live() const { return m_live; }
    void setLive(bool live);
    bool isOpen() const { return m_open; }
    void setOpen(bool open);

    bool working() const { return m_working; }
    std::optional<QString> error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    Copied copiedKind() const { return m_copied; }
    bool linkCopied() const { return m_copied == Copied::link; }
    bool textCopied() const { return m_copied == Copied::text; }
    std::optional<QString> link() const;
    QString linkText() const { return link().value_or(QString()); }
    QString displayedLinkText() const { return displayedLink(linkText()); }
    bool shared() const { return link().has_value(); }
    // No summary and no older-notes sections yet.
    bool notReady() const;
    bool enabled() const;
    bool spinner() const { return m_working && !shared(); }
    std::optional<QString> tooltip() const;
    QVariant tooltipValue() const;
    State state() const;
    bool canCopySummary() const;

    // The rules, apart from any meeting.
    static State state(bool working, bool live, bool notReady, bool hasLink, bool hasError);
    static std::optional<QString> tooltip(bool open, bool live, bool notReady);
    // The link without its scheme, for display only.
    static QString displayedLink(const QString &link);
    // What a failed publish says: a refusal with 409 means the notes aren't ready.
    static QString failureText(std::exception_ptr failure);

    // The button and the popover's "Try again": opens the link when there is one, else
    // publishes.
    Q_INVOKABLE void share();
    // The link field: copies the whole link.
    Q_INVOKABLE void copyLink();
    // "Copy as text": the meeting's name, a blank line, then the summary as text.
    Q_INVOKABLE void copySummary();
    // "Stop sharing": closes the popover and withdraws the link; a failure keeps it.
    Q_INVOKABLE void stopSharing();

signals:
    void changed();

private:
    void copy(const QString &text, Copied kind);
    void meetingsChanged();
    std::optional<Meeting> meeting() const;
    static QCoro::Task<> publish(QPointer<ShareButtonModel> self, std::function<QCoro::Task<QString>(QUuid)> publish,
                                 QUuid id, quint64 serial);
    static QCoro::Task<> unpublish(std::function<QCoro::Task<>(QUuid)> unpublish, QUuid id);

    QPointer<MeetingController> m_meetings;
    QUuid m_id;
    // Counts the meetings shown: a publish answers only the meeting it started for.
    quint64 m_serial = 0;
    QPointer<NotesSharing> m_sharing;
    Clock &m_clock;
    bool m_live = false;
    bool m_open = false;
    // Whether the meeting had a link at the last look: the open popover shows it until
    // it goes.
    bool m_hadLink = false;
    bool m_working = false;
    std::optional<QString> m_error;
    Copied m_copied = Copied::none;
    std::unique_ptr<Timer> m_clearCopied;
};
