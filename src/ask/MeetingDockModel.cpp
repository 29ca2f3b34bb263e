/*
 * Holds one conversation for the page's meeting and works out the dock's visible parts when they
 * are read. The getters look the meeting up each time, so the setters mainly store a value and
 * emit the signal of the properties that depend on it. Both send and askNextStep install a session
 * through setSession before asking, and closeSession cancels a session before dropping it. The
 * fold is read from the session, the compact flags or the stored choice, and a press on the header
 * records which of them its click will flip.
 */
#include "ask/MeetingDockModel.h"

#include "ask/AskSession.h"
#include "ask/AskSessions.h"
#include "ask/DockRules.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingInfo.h"
#include "platform/base/Preferences.h"

#include <utility>

namespace {

const QString foldedKey = QString::fromLatin1(Preferences::Key::kestroDidFolded);

} // namespace

// The derived properties have no signals of their own, so the changes are chained: folded depends
// on having a session, and canSend, which notifies through busyChanged, depends on both the
// session and the question.
MeetingDockModel::MeetingDockModel(QObject *parent) : QObject(parent), m_turns(new AskTurnsModel(this))
{
    connect(this, &MeetingDockModel::sessionChanged, this, &MeetingDockModel::foldedChanged);
    connect(this, &MeetingDockModel::sessionChanged, this, &MeetingDockModel::busyChanged);
    connect(this, &MeetingDockModel::questionChanged, this, &MeetingDockModel::busyChanged);
}

MeetingDockModel::~MeetingDockModel()
{
    // The page that held the dock went (Reconnect, Settings…): its conversation ends with
    // it, or its request would run on and a waiting card would keep the session forever.
    if (m_session) {
        // The views go too: the turns it publishes while it winds down reach nobody.
        disconnect(m_session.get(), nullptr, this, nullptr);
        disconnect(m_session.get(), nullptr, m_turns, nullptr);
        m_session->cancel();
    }
}

// Only the preferences connection moves over; a conversation already open stays. The fold is
// announced too, as other preferences may hold another value.
void MeetingDockModel::setSessions(AskSessions *sessions)
{
    if (sessions == m_sessions)
        return;
    if (m_sessions && m_sessions->preferences())
        disconnect(m_sessions->preferences(), nullptr, this, nullptr);
    m_sessions = sessions;
    if (sessions && sessions->preferences()) {
        connect(sessions->preferences(), &Preferences::changed, this, [this](const QString &key) {
            if (key == foldedKey)
                emit foldedChanged();
        });
    }
    emit sessionsChanged();
    emit foldedChanged();
}

void MeetingDockModel::setMeetings(MeetingController *meetings)
{
    if (meetings == m_meetings)
        return;
    if (m_meetings)
        disconnect(m_meetings, nullptr, this, nullptr);
    m_meetings = meetings;
    if (meetings)
        connect(meetings, &MeetingController::meetingsChanged, this, &MeetingDockModel::meetingsChanged);
    emit meetingChanged();
    meetingsChanged();
}

// Compares parsed IDs, so the same ID with or without braces is no change. Text that is not a UUID
// parses to null, which counts as having no meeting.
void MeetingDockModel::setMeetingIDText(const QString &id)
{
    const QUuid parsed(id);
    if (parsed == m_meetingID)
        return;
    // Going from no meeting to the first one keeps the question and any conversation, so text set
    // before the ID arrives is not lost.
    const bool firstAppearance = m_meetingID.isNull();
    m_meetingID = parsed;
    if (!firstAppearance) {
        // Another meeting: its conversation ends and the field starts empty.
        closeSession();
        setQuestion(QString());
    }
    emit meetingChanged();
    meetingsChanged();
}

// Runs for the controller's signal and for a new controller or ID. The cites get the new content
// before shownChanged; a meeting that is not found gives empty content.
void MeetingDockModel::meetingsChanged()
{
    const std::optional<Meeting> meeting = m_meetings ? m_meetings->meeting(m_meetingID) : std::nullopt;
    m_turns->setContent(meeting ? MeetingInfo::content(*meeting) : MeetingContent());
    emit shownChanged();
}

void MeetingDockModel::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    emit shownChanged();
}

void MeetingDockModel::setTab(int tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    emit shownChanged();
}

// m_openWhileCompact is left alone, so a list opened in the compact layout is open again when that
// layout returns.
void MeetingDockModel::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    emit foldedChanged();
}

void MeetingDockModel::setQuestion(const QString &question)
{
    if (question == m_question)
        return;
    m_question = question;
    emit questionChanged();
}

QString MeetingDockModel::sessionID() const
{
    return m_session ? m_session->id().toString(QUuid::WithoutBraces) : QString();
}

bool MeetingDockModel::busy() const
{
    return m_session && m_session->busy();
}

// Reads the question and the session, so a change of either must reach busyChanged.
bool MeetingDockModel::canSend() const
{
    return DockRules::canSend(m_question, busy());
}

bool MeetingDockModel::listShown() const
{
    if (!m_meetings)
        return false;
    const std::optional<Meeting> meeting = m_meetings->meeting(m_meetingID);
    return meeting && DockRules::listShows(DockRules::Tab(m_tab), MeetingInfo::didItems(*meeting, m_live).size());
}

bool MeetingDockModel::askShown() const
{
    if (!m_meetings)
        return false;
    const std::optional<Meeting> meeting = m_meetings->meeting(m_meetingID);
    return meeting && DockRules::askShows(m_live, meeting->state.has_value());
}

bool MeetingDockModel::fadeShown() const
{
    return DockRules::fade(listShown(), askShown(), m_live) != DockRules::Fade::none;
}

bool MeetingDockModel::fadeSolid() const
{
    return DockRules::fade(listShown(), askShown(), m_live) == DockRules::Fade::solid;
}

double MeetingDockModel::opacity() const
{
    return DockRules::opacity(listShown(), askShown());
}

QVariantList MeetingDockModel::didItems() const
{
    QVariantList rows;
    const std::optional<Meeting> meeting = m_meetings ? m_meetings->meeting(m_meetingID) : std::nullopt;
    if (!meeting)
        return rows;
    for (const DidItem &item : MeetingInfo::didItems(*meeting, m_live)) {
        rows.append(QVariantMap{{QStringLiteral("text"), item.text},
                                {QStringLiteral("time"), clockTime(item.ts / 1000)},
                                {QStringLiteral("failed"), item.status == DidItem::Status::failed},
                                {QStringLiteral("reason"), item.reason.value_or(QString())},
                                {QStringLiteral("reconnect"), item.reconnect.value_or(QString())},
                                {QStringLiteral("detail"), DockRules::showsDetail(item)}});
    }
    return rows;
}

// The stored choice, or the one for this run when there are no preferences. A key never set reads
// as unfolded.
bool MeetingDockModel::storedFolded() const
{
    Preferences *preferences = m_sessions ? m_sessions->preferences() : nullptr;
    if (!preferences)
        return m_foldedForRun;
    return preferences->boolean(foldedKey).value_or(false);
}

bool MeetingDockModel::folded() const
{
    return DockRules::folded(hasSession(), m_compact, m_openWhileCompact, storedFolded());
}

// Records the target of the flip while the session is still as the press found it. Letting go
// without a click clears the record, so it can't leak into a later click.
void MeetingDockModel::pressFold(bool down)
{
    m_pressedToggle = down ? std::optional(DockRules::toggle(hasSession(), m_compact)) : std::nullopt;
}

void MeetingDockModel::toggleFold()
{
    // Taking the record also empties it, so one press serves one click. Say a conversation is
    // open: the press records nothing, the press outside closes the conversation, and the click
    // then returns below, though toggle asked now would flip the stored fold. A click with no
    // press on record uses the present state.
    const std::optional<DockRules::Toggle> pressed = std::exchange(m_pressedToggle, std::nullopt);
    switch (pressed.value_or(DockRules::toggle(hasSession(), m_compact))) {
    case DockRules::Toggle::nothing:
        return;
    case DockRules::Toggle::openWhileCompact:
        m_openWhileCompact = !m_openWhileCompact;
        break;
    case DockRules::Toggle::stored:
        if (Preferences *preferences = m_sessions ? m_sessions->preferences() : nullptr) {
            // The preferences say it changed.
            preferences->setValue(foldedKey, !storedFolded());
            return;
        }
        m_foldedForRun = !m_foldedForRun;
        break;
    }
    emit foldedChanged();
}

// With a conversation open, the record is nothing, so only the close has an effect. Without one,
// closeSession does nothing and the fold flips.
void MeetingDockModel::keyFold()
{
    // The press as the pointer's: what the header offers is taken before the
    // conversation closes, as a press outside the ask area closes it.
    pressFold(true);
    closeSession();
    toggleFold();
}

// A blank question or a busy session returns before the field is cleared, so the text stays. An
// open conversation is reused, and the question becomes its next one.
void MeetingDockModel::send()
{
    const QString text = DockRules::trimmed(m_question);
    if (text.isEmpty())
        return;
    if (m_session && m_session->busy())
        return;
    if (!m_session)
        setSession(m_sessions ? m_sessions->make(m_meetingID, std::nullopt) : nullptr);
    if (m_session)
        m_session->ask(text);
    setQuestion(QString());
}

// Replaces the conversation in one step, so sessionChanged is emitted once and the views never see
// a gap without a session. The question field is not touched, and an empty step is passed on as no
// step.
void MeetingDockModel::askNextStep(const QString &question, const QString &step)
{
    if (m_session)
        m_session->cancel();
    setSession(m_sessions ? m_sessions->make(m_meetingID, step.isEmpty() ? std::nullopt : std::optional(step)) : nullptr);
    if (m_session)
        m_session->ask(question);
}

void MeetingDockModel::dismiss()
{
    closeSession();
}

void MeetingDockModel::dismissSession(const QString &sessionID)
{
    // The ID must still match: if the press found conversation A and the click opened B, A's ID no
    // longer fits and B stays. The empty check stops a press made with no conversation from
    // matching the empty ID.
    if (!sessionID.isEmpty() && sessionID == this->sessionID())
        closeSession();
}

void MeetingDockModel::openCitedLine(int line)
{
    closeSession();
    emit openLine(line);
}

// Cancels first, since dropping this pointer doesn't end a session that is also held elsewhere.
// With no session it does nothing and emits nothing.
void MeetingDockModel::closeSession()
{
    if (m_session)
        m_session->cancel();
    setSession(nullptr);
}

// The order matters. The old session is disconnected while m_session still points at it, the turns
// model is switched next, and sessionChanged comes last, so a view that reacts to it finds rows
// and session in step.
void MeetingDockModel::setSession(std::shared_ptr<AskSession> session)
{
    if (session == m_session)
        return;
    if (m_session)
        disconnect(m_session.get(), nullptr, this, nullptr);
    m_session = std::move(session);
    // Tests the member, as the parameter is empty after the move.
    if (m_session)
        connect(m_session.get(), &AskSession::turnsChanged, this, &MeetingDockModel::busyChanged);
    m_turns->setSession(m_session.get());
    emit sessionChanged();
}

#include "moc_MeetingDockModel.cpp"
