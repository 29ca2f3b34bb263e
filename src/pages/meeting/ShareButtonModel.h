// The share button's view state and rules: publishing, the popover, the link as shown,
// copying with its short-lived check mark, and stopping. A meeting is shared exactly when
// it has a link, which the meeting itself stores, so only view state lives here; what is
// still out about its page (a Share unanswered, a withdrawal owed) the app tells.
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
    Q_PROPERTY(bool takingDown READ takingDown NOTIFY changed)
    Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
    Q_PROPERTY(bool showsLink READ showsLink NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool canTryNow READ canTryNow NOTIFY changed)
    Q_PROPERTY(bool canTryAgain READ canTryAgain NOTIFY changed)

public:
    // Which copy was just made; none is shown as no mark.
    enum class Copied { none, link, text };
    Q_ENUM(Copied)
    // What the presenter sees, the first that holds.
    enum class State { publishing, live, notReady, shared, failed, waiting, ready };
    Q_ENUM(State)

    static inline const QString notReadyError = QStringLiteral("Notes aren\u2019t ready yet.");
    static inline const QString failedError = QStringLiteral(
        "Couldn\u2019t make the link. Check your connection and try again.");
    // The Share's request ran out of time with no answer: the backend may have made
    // the page all the same.
    static inline const QString stoppedWaitingError = QStringLiteral(
        "Quillo stopped waiting for an answer. The page may have been made anyway.");
    // The window gave up on the Share, and its request is still out.
    static inline const QString waitingNotice = QStringLiteral(
        "No answer yet. The link shows here if the server answers.");
    static inline const QString makingNotice = QStringLiteral("Making the link\u2026");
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
    // What is still out about the meeting's page, as the app tells it.
    SharingStatus status() const;
    // Stop sharing got no answer, or is out: the link is on its way down and is no
    // longer offered.
    bool takingDown() const { return shared() && status().takingDown; }
    // A Share the window gave up on is still out, or its end not yet heard: its link
    // may still come.
    bool waiting() const;
    bool showsLink() const { return shared() && !takingDown(); }
    // The popover's line on what is under way; empty when nothing is.
    QString notice() const;
    bool canTryNow() const { return takingDown() && status().retryIn.has_value(); }
    bool canTryAgain() const { return !shared() && !m_working && (m_error || waiting()); }

    // The rules, apart from any meeting.
    static State state(bool working, bool live, bool notReady, bool hasLink, bool hasError, bool waiting = false);
    // The line while a withdrawal is owed, with when it goes again.
    static QString takingDownNotice(std::optional<std::chrono::milliseconds> retryIn);
    static std::optional<QString> tooltip(bool open, bool live, bool notReady);
    // The link without its scheme, for display only.
    static QString displayedLink(const QString &link);
    // What a failed publish says: a refusal with 409 means the notes aren't ready.
    static QString failureText(std::exception_ptr failure);
    // Whether the failure is a request that ran out of time without an answer.
    static bool isTimeout(std::exception_ptr failure);

    // The button and the popover's "Try again": opens the link when there is one, else
    // publishes.
    Q_INVOKABLE void share();
    // The link field: copies the whole link.
    Q_INVOKABLE void copyLink();
    // "Copy as text": the meeting's name, a blank line, then the summary as text.
    Q_INVOKABLE void copySummary();
    // "Stop sharing": closes the popover and withdraws the link; a failure keeps it.
    Q_INVOKABLE void stopSharing();
    // "Try now", while the link is being taken down: what is owed goes at once.
    Q_INVOKABLE void tryNow();

signals:
    void changed();

private:
    void copy(const QString &text, Copied kind);
    void meetingsChanged();
    void statusChanged();
    // The popover opened: a withdrawal owed goes now, while the person looks at it.
    void opened();
    // Hears the end of a Share still out that no publish of this button awaits.
    void followShare();
    // The retry line counts down while the popover shows it.
    void followTick();
    std::optional<Meeting> meeting() const;
    static QCoro::Task<> publish(QPointer<ShareButtonModel> self, std::function<QCoro::Task<QString>(QUuid)> publish,
                                 QUuid id, quint64 serial);
    static QCoro::Task<> awaitShare(QPointer<ShareButtonModel> self,
                                    std::function<QCoro::Task<QString>(QUuid)> awaitShare, QUuid id, quint64 serial);
    // status: what is still out afterwards, to say whether the link stays.
    static QCoro::Task<> unpublish(std::function<QCoro::Task<>(QUuid)> unpublish,
                                   std::function<SharingStatus(QUuid)> status, QUuid id);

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
    // Whether this button awaits the end of the meeting's Share still out.
    bool m_awaiting = false;
    std::unique_ptr<Timer> m_tick;
};
