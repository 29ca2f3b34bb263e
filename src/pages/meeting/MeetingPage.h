// The meeting page's state and rules apart from its view: which tab shows, the reading
// column, the transcript search state and the hits, the summary's progress and the
// actions the page hands its parts. The page keeps only view state; everything else is
// read from the meeting controller each time.
#pragma once

#include "pages/layout/MeetingColumn.h"
#include "pages/meeting/TranscriptTab.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QUuid>

#include <optional>

#include "meetings/MeetingController.h"

#include <QVariantMap>

#include <chrono>
#include <memory>

#include "platform/base/Clock.h"

struct Meeting;

// The page's tabs, in the tab row's order.
namespace MeetingTabs {
Q_NAMESPACE
enum class MeetingTab { summary, transcript, notes };
Q_ENUM_NS(MeetingTab)
} // namespace MeetingTabs
using MeetingTab = MeetingTabs::MeetingTab;

// A request to bring one transcript line into view; `at` (seconds since 1970) makes two
// requests for one line differ, so the tab follows both.
struct TranscriptJump
{
    int line = 0;
    double at = 0;
    bool operator==(const TranscriptJump &) const = default;
};

class TranscriptTint;

class MeetingPage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MeetingController *meetings READ meetings WRITE setMeetings NOTIFY meetingChanged)
    Q_PROPERTY(QString meetingID READ meetingIDText WRITE setMeetingIDText NOTIFY meetingChanged)
    // 0 summary, 1 transcript, 2 notes.
    Q_PROPERTY(int tab READ tabIndex NOTIFY tabChanged)
    Q_PROPERTY(bool hasLines READ hasLines NOTIFY contentChanged)
    Q_PROPERTY(QVariantList lines READ lineRows NOTIFY contentChanged)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY contentChanged)
    Q_PROPERTY(QString notes READ notes NOTIFY contentChanged)
    // The line a jump tints for a moment, or -1.
    Q_PROPERTY(int tintedLine READ tintedLine NOTIFY tintedChanged)
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY liveChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(bool compact READ compact NOTIFY widthChanged)
    Q_PROPERTY(MeetingColumn::Frame column READ column NOTIFY widthChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(int total READ total NOTIFY matchesChanged)
    Q_PROPERTY(bool writing READ writing NOTIFY progressChanged)
    Q_PROPERTY(int failure READ failureCode NOTIFY progressChanged)
    // Which summary view shows: 0 summary, 1 older notes, 2 writing, 3 empty, 4 failed.
    Q_PROPERTY(int summaryView READ summaryView NOTIFY progressChanged)
    // The rows of the summary and the older notes (SummaryTab::rows).
    Q_PROPERTY(QVariantMap summary READ summaryRows NOTIFY contentChanged)
    // "Live now · 5 min" or "Today · 3:05 PM · 42 min", read again on a schedule.
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY subtitleChanged)

public:
    // What the tab items say while a tab can't be picked.
    static inline const QString disabledHint = QStringLiteral("Ready when the meeting ends");
    // How often a past meeting's subtitle is read again: its day label changes only at
    // midnight. A live one's is read again as its minutes turn (LiveMinutes).
    static constexpr std::chrono::seconds pastRefresh{3600};

    // The page for the meeting `id`; `live` as it is when the page is made.
    MeetingPage(MeetingController *meetings, const QUuid &id, bool live, Clock &clock, QObject *parent = nullptr);

    // For QML: no meeting until `meetings` and `meetingID` are set, on the clock of the
    // meetings once they are.
    explicit MeetingPage(QObject *parent = nullptr);

    MeetingController *meetings() const { return m_meetings; }
    void setMeetings(MeetingController *meetings);
    QString meetingIDText() const { return m_id.toString(QUuid::WithoutBraces); }
    void setMeetingIDText(const QString &id);

    MeetingTab tab() const { return m_tab; }
    int tabIndex() const { return int(m_tab); }
    Q_INVOKABLE bool tabEnabled(int tab) const { return enabled(MeetingTab(tab)); }
    Q_INVOKABLE void pickTab(int tab) { pick(MeetingTab(tab)); }

    bool hasLines() const;
    // The transcript as rows: {id, time, text}.
    QVariantList lineRows() const;
    // The written summary as plain text, or empty.
    QString summaryText() const;
    // The presenter's notes.
    QString notes() const;
    // A line's hits as {location, length, current}.
    Q_INVOKABLE QVariantList highlights(int lineId, const QString &text) const;
    // The line of the current hit, or -1.
    Q_INVOKABLE int currentLine() const
    {
        const auto match = TranscriptTab::currentMatch(m_matches, m_current);
        return match ? match->line : -1;
    }
    Q_INVOKABLE void next() { setCurrent(TranscriptTab::next(m_current, total())); }
    Q_INVOKABLE void previous() { setCurrent(TranscriptTab::previous(m_current, total())); }
    bool live() const { return m_live; }
    void setLive(bool live);
    double width() const { return m_width; }
    void setWidth(double width);
    bool compact() const;
    MeetingColumn::Frame column() const;

    // Whether the tab bar may pick `tab` now.
    Q_INVOKABLE bool enabled(MeetingTab tab) const;
    // The presenter picked a tab; a disabled one can't be picked.
    Q_INVOKABLE void pick(MeetingTab tab);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    int current() const { return m_current; }
    void setCurrent(int current);
    // The hits of the query in the transcript, only while the transcript tab shows.
    const QList<TranscriptMatch> &matches() const { return m_matches; }
    int total() const { return int(m_matches.size()); }
    std::optional<TranscriptJump> jump() const { return m_jump; }

    bool writing() const;
    std::optional<int> failure() const;
    int failureCode() const { return failure().value_or(-1); }
    int summaryView() const;
    QVariantMap summaryRows() const;
    QString subtitle() const;

    // Actions.
    Q_INVOKABLE void openLine(int lineId);
    Q_INVOKABLE void openTranscript();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void notesChanged(const QString &text);
    Q_INVOKABLE void commitRename(const QString &name);
    Q_INVOKABLE void endMeeting();

    int tintedLine() const;

signals:
    // "Sign in again": setup should reopen where the presenter signs in again.
    void resumeOnboarding();
    // The transcript should centre this line's row, without animation.
    void scrollToLine(int line);
    void tintedChanged();
    void meetingChanged();
    void contentChanged();
    void tabChanged();
    void liveChanged();
    void widthChanged();
    void queryChanged();
    void currentChanged();
    void matchesChanged();
    void jumpChanged();
    void progressChanged();
    void subtitleChanged();

private:
    void setTab(MeetingTab tab);
    void meetingsChanged();
    void makeParts();
    void makeTint();
    void scheduleSubtitle();
    void refreshMatches();
    std::optional<Meeting> meeting() const;

    QPointer<MeetingController> m_meetings;
    QUuid m_id;
    Clock *m_clock;
    bool m_clockGiven = false;
    bool m_live = false;
    MeetingTab m_tab = MeetingTab::summary;
    double m_width = 0;
    QString m_query;
    int m_current = 0;
    QList<TranscriptMatch> m_matches;
    std::optional<TranscriptJump> m_jump;
    // The folded transcript, kept while the meeting's revision stays.
    FoldedTranscript m_folded;
    std::optional<qint64> m_foldedRevision;
    TranscriptTint *m_tint = nullptr;
    std::unique_ptr<Timer> m_subtitleTimer;
};
