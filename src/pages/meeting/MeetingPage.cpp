/*
 * Turns the shown meeting, looked up by id on each read, into values and signals for a page to
 * bind to. Changes in the controller arrive through the connections made in setMeetings, and
 * meetingsChanged announces them before it searches again. Changes of tab, query or meeting also
 * lead to refreshMatches, which finds hits only on the transcript tab. m_current is an index into
 * m_matches and has to be kept in step with it. The tint and the subtitle timer both hang on
 * m_clock, so they are made again when setMeetings swaps the clock.
 */
#include "pages/meeting/MeetingPage.h"

#include "design/Tokens.h"
#include "meetings/LiveMinutes.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingInfo.h"
#include "pages/layout/WideLayout.h"
#include "pages/meeting/SummaryTab.h"
#include "pages/meeting/TranscriptTab.h"
#include "pages/meeting/TranscriptTint.h"
#include "platform/base/Clock.h"

MeetingPage::MeetingPage(MeetingController *meetings, const QUuid &id, bool live, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_clock(&clock)
    , m_clockGiven(true)
    , m_live(live)
    , m_tab(live ? MeetingTab::notes : MeetingTab::summary)
{
    makeParts();
    setMeetings(meetings);
}

MeetingPage::MeetingPage(QObject *parent) : QObject(parent), m_clock(&Clock::system())
{
    makeParts();
}

// Overwrites m_tint without deleting the old one, so a caller that replaces it deletes it first.
void MeetingPage::makeTint()
{
    // Its pending waits go with it.
    m_tint = new TranscriptTint(*m_clock, this);
    connect(m_tint, &TranscriptTint::scrollTo, this, &MeetingPage::scrollToLine);
    connect(m_tint, &TranscriptTint::tintedChanged, this, &MeetingPage::tintedChanged);
}

void MeetingPage::makeParts()
{
    makeTint();
    // On a second call the assignment destroys the earlier timer, and its connection goes with it.
    m_subtitleTimer = m_clock->createTimer();
    connect(m_subtitleTimer.get(), &Timer::timeout, this, &MeetingPage::subtitleChanged);
    scheduleSubtitle();
}

void MeetingPage::scheduleSubtitle()
{
    // Stopped before the test, so a page that turns live also drops the wait it had running.
    m_subtitleTimer->stop();
    // A live meeting's minutes turn with the controller's one clock, for the sidebar's
    // row at the same moment.
    if (!m_live)
        m_subtitleTimer->start(pastRefresh);
}

QString MeetingPage::subtitle() const
{
    const auto shown = meeting();
    return shown ? MeetingInfo::headerSubtitle(*shown, m_live, m_clock->now()) : QString();
}

int MeetingPage::summaryView() const
{
    const auto shown = meeting();
    if (!shown)
        return int(SummaryTab::View::empty);
    return int(SummaryTab::view(MeetingInfo::content(*shown), writing(), failure().has_value()));
}

QVariantMap MeetingPage::summaryRows() const
{
    const auto shown = meeting();
    if (!shown)
        return {};
    return SummaryTab::rows(*shown, MeetingInfo::content(*shown));
}

int MeetingPage::tintedLine() const
{
    return m_tint->tinted().value_or(-1);
}

void MeetingPage::setMeetings(MeetingController *meetings)
{
    if (meetings == m_meetings)
        return;
    // Another controller's meeting could carry the same revision number, and the old folded lines
    // would then be searched.
    m_foldedRevision.reset();
    if (m_meetings) {
        disconnect(m_meetings, nullptr, this, nullptr);
        // The live minutes are a sender of their own, so disconnecting the controller alone would
        // leave their connection standing.
        disconnect(m_meetings->liveMinutes(), nullptr, this, nullptr);
    }
    m_meetings = meetings;
    if (meetings && !m_clockGiven && &meetings->clock() != m_clock) {
        // A page made in QML reads the time where the meetings do, so its header and
        // the sidebar show one time; nothing waits on the old clock yet.
        m_clock = &meetings->clock();
        // The clock is swapped at most once: a later controller with another clock leaves this one
        // in place.
        m_clockGiven = true;
        delete m_tint;
        makeParts();
    }
    if (meetings) {
        // m_live is read when the minute turns, not when connecting, so setLive needs no new
        // connection.
        connect(meetings->liveMinutes(), &LiveMinutes::turned, this, [this] {
            if (m_live)
                emit subtitleChanged();
        });
        connect(meetings, &MeetingController::wrappingChanged, this, &MeetingPage::progressChanged);
        connect(meetings, &MeetingController::wrapFailuresChanged, this, &MeetingPage::progressChanged);
        connect(meetings, &MeetingController::meetingsChanged, this, &MeetingPage::meetingsChanged);
    }
    emit meetingChanged();
    meetingsChanged();
}

void MeetingPage::setMeetingIDText(const QString &id)
{
    // Text that isn't a UUID gives the null id, so going from one such text to another counts as
    // no change.
    const QUuid parsed(id);
    if (parsed == m_id)
        return;
    m_id = parsed;
    m_foldedRevision.reset();
    // The page state belongs to the meeting shown: another one opens as a new page would.
    const bool hadJump = m_jump.has_value();
    m_jump.reset();
    m_tab = m_live ? MeetingTab::notes : MeetingTab::summary;
    m_query.clear();
    m_current = 0;
    m_matches.clear();
    delete m_tint;
    makeTint();
    // The signals wait until all the state above is reset, so a handler that reads the page back
    // doesn't meet the old meeting's query or hits.
    emit meetingChanged();
    emit tabChanged();
    emit queryChanged();
    emit currentChanged();
    emit matchesChanged();
    emit tintedChanged();
    if (hadJump)
        emit jumpChanged();
    meetingsChanged();
}

void MeetingPage::meetingsChanged()
{
    emit contentChanged();
    emit subtitleChanged();
    emit progressChanged();
    refreshMatches();
}

bool MeetingPage::hasLines() const
{
    const auto shown = meeting();
    return shown && !MeetingInfo::content(*shown).lines.isEmpty();
}

QVariantList MeetingPage::lineRows() const
{
    QVariantList rows;
    const auto shown = meeting();
    if (!shown)
        return rows;
    const MeetingContent content = MeetingInfo::content(*shown);
    rows.reserve(content.lines.size());
    for (const TranscriptLine &line : content.lines)
        rows.append(QVariantMap{{QStringLiteral("id"), line.id},
                                {QStringLiteral("time"), clockTime(line.date())},
                                {QStringLiteral("text"), line.text}});
    return rows;
}

QString MeetingPage::summaryText() const
{
    const auto shown = meeting();
    if (!shown)
        return {};
    return MeetingInfo::content(*shown).summaryText().value_or(QString());
}

QString MeetingPage::notes() const
{
    const auto shown = meeting();
    return shown ? shown->userNotes : QString();
}

QVariantList MeetingPage::highlights(int lineId, const QString &text) const
{
    QVariantList result;
    const auto ranges = TranscriptTab::highlight(text, lineId, m_matches, m_current);
    for (const TranscriptTab::Highlight &range : ranges)
        result.append(QVariantMap{{QStringLiteral("hit"), true},
                                  {QStringLiteral("location"), range.range.location},
                                  {QStringLiteral("length"), range.range.length},
                                  {QStringLiteral("current"), range.current}});
    return result;
}

// Starting moves the page to the notes, the one tab enabled while live, and ending moves it to the
// summary. m_live changes first because scheduleSubtitle reads it.
void MeetingPage::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    emit liveChanged();
    emit subtitleChanged();
    scheduleSubtitle();
    setTab(live ? MeetingTab::notes : MeetingTab::summary);
}

void MeetingPage::setWidth(double width)
{
    if (width == m_width)
        return;
    m_width = width;
    emit widthChanged();
}

bool MeetingPage::compact() const
{
    // The sidebar and its one-point divider stand beside the page.
    return m_width + Tokens::scaled(248) + 1 < Tokens::scaled(1280);
}

MeetingColumn::Frame MeetingPage::column() const
{
    return WideLayout::column(m_width, MeetingColumn::readingWidth(), Tokens::Page::leading(), Tokens::Page::trailing());
}

bool MeetingPage::enabled(MeetingTab tab) const
{
    return tab == MeetingTab::notes || !m_live;
}

// The enabled test is made here and not in setTab, which the page's own moves call directly.
void MeetingPage::pick(MeetingTab tab)
{
    if (enabled(tab))
        setTab(tab);
}

void MeetingPage::setTab(MeetingTab tab)
{
    if (tab == m_tab)
        return;
    // Set before refreshMatches, which reads m_tab to decide whether to search or to clear the
    // hits.
    m_tab = tab;
    // The hits come before the tab shows: the transcript arrives with its current hit
    // as it is, and only a later change of it slides the list.
    refreshMatches();
    emit tabChanged();
}

void MeetingPage::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    // Back to the first hit before the new search, so keptIndex starts from 0 and not from a place
    // in the old query's hits.
    setCurrent(0);
    refreshMatches();
}

void MeetingPage::setCurrent(int current)
{
    if (current == m_current)
        return;
    m_current = current;
    emit currentChanged();
}

// Gives a copy, or nothing without a controller. m_meetings turns null when the controller is
// destroyed, so readers fall back to their empty values.
std::optional<Meeting> MeetingPage::meeting() const
{
    if (!m_meetings)
        return std::nullopt;
    return m_meetings->meeting(m_id);
}

void MeetingPage::refreshMatches()
{
    QList<TranscriptMatch> matches;
    if (m_tab == MeetingTab::transcript) {
        if (const auto shown = meeting()) {
            // Folding is repeated only for a new revision: with 7 cached and the meeting still at
            // 7, another typed letter just searches. An empty m_foldedRevision differs from any
            // revision, which is how the resets force a new fold.
            if (m_foldedRevision != shown->revision) {
                m_folded = FoldedTranscript(MeetingInfo::content(*shown).lines);
                m_foldedRevision = shown->revision;
            }
            matches = m_folded.search(m_query);
        }
    }
    // The same hits again send no signal and leave the index alone, so a meeting change that
    // doesn't touch them won't move the reader.
    if (matches == m_matches)
        return;
    m_matches = matches;
    emit matchesChanged();
    // The search field keeps the index pointing at a hit; it shows only on the transcript
    // tab, so leaving the tab keeps the index for the return.
    if (m_tab == MeetingTab::transcript)
        setCurrent(TranscriptTab::keptIndex(m_current, total()));
}

bool MeetingPage::writing() const
{
    return m_meetings && m_meetings->wrapping().contains(m_id);
}

std::optional<int> MeetingPage::failure() const
{
    if (!m_meetings)
        return std::nullopt;
    const auto found = m_meetings->wrapFailures().constFind(m_id);
    if (found == m_meetings->wrapFailures().constEnd())
        return std::nullopt;
    return int(*found);
}

void MeetingPage::openLine(int lineId)
{
    // The time makes a second request for the same line a new jump.
    m_jump = TranscriptJump{lineId, m_clock->now()};
    emit jumpChanged();
    setTab(MeetingTab::transcript);
    // Follows last, so a scrollToLine it causes comes after the tab change has been announced.
    m_tint->follow(m_jump);
}

void MeetingPage::openTranscript()
{
    setTab(MeetingTab::transcript);
}

void MeetingPage::retry()
{
    // With no failure the optional is empty and equals no code, so the call goes on to
    // retryWrapUp. A sign-in failure asks for setup instead and retries nothing here.
    if (failure() == int(MeetingController::WrapFailure::signIn)) {
        emit resumeOnboarding();
        return;
    }
    if (m_meetings)
        m_meetings->retryWrapUp(m_id);
}

void MeetingPage::notesChanged(const QString &text)
{
    if (m_meetings)
        m_meetings->setNotes(text, m_id);
}

void MeetingPage::commitRename(const QString &name)
{
    if (m_meetings)
        m_meetings->rename(m_id, name);
}

void MeetingPage::endMeeting()
{
    // Passes no id, unlike the calls above, so the controller settles which meeting ends.
    if (m_meetings)
        m_meetings->endMeeting();
}

#include "moc_MeetingPage.cpp"
