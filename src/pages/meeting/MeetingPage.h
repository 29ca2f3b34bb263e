// The meeting page's state and rules apart from its view: which tab shows, the reading
// column, the transcript search state and the hits, the summary's progress and the
// actions the page hands its parts. The page keeps only view state; everything else is
// read from the meeting controller each time.
#pragma once

#include "pages/layout/MeetingColumn.h"
#include "pages/meeting/TranscriptSearch.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class Clock;
class MeetingController;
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

class MeetingPage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(MeetingTab tab READ tab NOTIFY tabChanged)
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY liveChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(bool compact READ compact NOTIFY widthChanged)
    Q_PROPERTY(MeetingColumn::Frame column READ column NOTIFY widthChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(int total READ total NOTIFY matchesChanged)
    Q_PROPERTY(bool writing READ writing NOTIFY progressChanged)
    Q_PROPERTY(int failure READ failureCode NOTIFY progressChanged)

public:
    // What the tab items say while a tab can't be picked.
    static inline const QString disabledHint = QStringLiteral("Ready when the meeting ends");

    // The page for the meeting `id`; `live` as it is when the page is made.
    MeetingPage(MeetingController *meetings, const QUuid &id, bool live, Clock &clock, QObject *parent = nullptr);

    MeetingTab tab() const { return m_tab; }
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

    // Actions.
    Q_INVOKABLE void openLine(int lineId);
    Q_INVOKABLE void openTranscript();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void notesChanged(const QString &text);
    Q_INVOKABLE void commitRename(const QString &name);
    Q_INVOKABLE void endMeeting();

    // Reopens setup where the presenter signs in again; the app sets it.
    std::function<void()> resumeOnboarding = [] {};

signals:
    void tabChanged();
    void liveChanged();
    void widthChanged();
    void queryChanged();
    void currentChanged();
    void matchesChanged();
    void jumpChanged();
    void progressChanged();

private:
    void setTab(MeetingTab tab);
    void refreshMatches();
    std::optional<Meeting> meeting() const;

    QPointer<MeetingController> m_meetings;
    QUuid m_id;
    Clock &m_clock;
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
};
