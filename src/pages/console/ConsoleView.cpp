#include "pages/console/ConsoleView.h"

#include "meetings/MeetingController.h"
#include "pages/console/MainWindow.h"

#include <algorithm>
#include <utility>

ConsoleView::ConsoleView(QObject *parent) : QObject(parent)
{
    setWindow(MainWindow::shared());
}

ConsoleView::~ConsoleView() = default;

void ConsoleView::setMeetings(MeetingController *meetings)
{
    if (m_meetings == meetings)
        return;
    disconnect(m_liveConnection);
    disconnect(m_nudgeConnection);
    disconnect(m_listConnection);
    m_meetings = meetings;
    if (meetings) {
        m_liveConnection = connect(meetings, &MeetingController::liveIDChanged, this, &ConsoleView::liveChanged);
        m_nudgeConnection = connect(meetings, &MeetingController::setupNudgesChanged, this, &ConsoleView::nudged);
        m_listConnection = connect(meetings, &MeetingController::meetingsChanged, this, &ConsoleView::updateShownPage);
        // The console is made while the store reads; a list already read is shown from
        // the start, instead of the page for no meetings, made and dropped a moment later.
        meetings->takeLoadIfDone();
    }
    emit meetingsChanged();
    updateShownPage();
}

void ConsoleView::setNavigation(ConsoleNavigation *navigation)
{
    if (m_navigation == navigation)
        return;
    disconnect(m_pageConnection);
    m_navigation = navigation;
    if (navigation)
        m_pageConnection = connect(navigation, &ConsoleNavigation::pageChanged, this, &ConsoleView::updateShownPage);
    emit navigationChanged();
    updateShownPage();
}

void ConsoleView::setWindow(MainWindow *window)
{
    if (m_window == window)
        return;
    disconnect(m_windowConnection);
    m_window = window;
    // A meeting prompt's continue, as the window's owner hands it on.
    if (window)
        m_windowConnection = connect(window, &MainWindow::continueRequested, this, &ConsoleView::continueNow);
    emit windowChanged();
}

void ConsoleView::setAccount(Account *account)
{
    if (m_account == account)
        return;
    disconnect(m_accountConnection);
    m_account = account;
    m_accountState = account ? account->state() : Account::State::SigningIn;
    if (account)
        m_accountConnection = connect(account, &Account::stateChanged, this, &ConsoleView::accountStateChanged);
    emit accountChanged();
}

void ConsoleView::setOnboardingDone(bool done)
{
    if (m_onboardingDone == done)
        return;
    m_onboardingDone = done;
    emit onboardingDoneChanged();
    if (m_appeared && m_window)
        m_window->applyLayout(!done);
}

void ConsoleView::componentComplete()
{
    m_appeared = true;
}

std::optional<ConsolePage> ConsoleView::shownPage(const std::optional<ConsolePage> &chosen, const MeetingController &meetings)
{
    if (chosen && chosen->kind != ConsolePage::Kind::meeting)
        return chosen;
    const QList<Meeting> &list = meetings.meetings();
    if (chosen && std::any_of(list.cbegin(), list.cend(), [&](const Meeting &m) { return m.id == chosen->meetingID; }))
        return chosen;
    if (const auto live = meetings.liveID();
        live && std::any_of(list.cbegin(), list.cend(), [&](const Meeting &m) { return m.id == *live; }))
        return ConsolePage::meeting(*live);
    if (!list.isEmpty())
        return ConsolePage::meeting(list.first().id);
    return std::nullopt;
}

QString ConsoleView::setupMessage(Account::State state, bool cameraAllowed, bool microphoneAllowed)
{
    if (state != Account::State::SignedIn)
        return QStringLiteral("Sign in with your invite code, then start the meeting again.");
    if (cameraAllowed && microphoneAllowed)
        return QStringLiteral("Turn on the Quillo camera in Quillo’s setup, so Zoom, Meet and Teams can use it.");
    return QStringLiteral("Quillo needs camera and microphone access before a meeting can go on camera.");
}

QString ConsoleView::shownName() const
{
    if (!m_meetings || !m_shown || m_shown->kind != ConsolePage::Kind::meeting)
        return {};
    for (const Meeting &meeting : m_meetings->meetings()) {
        if (meeting.id == m_shown->meetingID)
            return meeting.name;
    }
    return {};
}

QString ConsoleView::renameIDText() const
{
    return m_rename ? m_rename->id.toString(QUuid::WithoutBraces).toUpper() : QString();
}

ConsoleView::Place ConsoleView::renamePlace() const
{
    return m_rename && m_rename->place == MeetingRename::Place::header ? Header : Sidebar;
}

std::optional<QUuid> ConsoleView::editingInSidebar() const
{
    if (m_rename && m_rename->place == MeetingRename::Place::sidebar)
        return m_rename->id;
    return std::nullopt;
}

void ConsoleView::openPage(const std::optional<ConsolePage> &page)
{
    setRename(std::nullopt);
    if (m_navigation)
        m_navigation->setPage(page);
}

void ConsoleView::beginRename(const MeetingRename &rename)
{
    setRename(rename);
}

namespace {
MeetingRename renameOf(const QString &id, ConsoleView::Place place)
{
    return {QUuid(id), place == ConsoleView::Header ? MeetingRename::Place::header : MeetingRename::Place::sidebar};
}
} // namespace

void ConsoleView::beginRename(const QString &id, Place place)
{
    if (!QUuid(id).isNull())
        setRename(renameOf(id, place));
}

void ConsoleView::commitRename(const QString &id, Place place, const QString &text)
{
    const MeetingRename edit = renameOf(id, place);
    if (m_rename != edit)
        return;
    setRename(std::nullopt);
    if (m_meetings)
        m_meetings->rename(edit.id, text);
}

void ConsoleView::cancelRename(const QString &id, Place place)
{
    if (m_rename == renameOf(id, place))
        setRename(std::nullopt);
}

void ConsoleView::clearRenameOf(const QUuid &id)
{
    if (m_rename && m_rename->id == id)
        setRename(std::nullopt);
}

void ConsoleView::continueMeeting(const QUuid &id)
{
    if (!m_window) {
        continueNow(id);
        return;
    }
    // Asked for before the app knows whether setup is done, it waits for that, as
    // a new meeting does, rather than meet the setup alert.
    QPointer<ConsoleView> self(this);
    m_window->startWhenSetupKnown([self, id] {
        if (self)
            self->continueNow(id);
    });
}

void ConsoleView::continueNow(const QUuid &id)
{
    // Set before the switch, which may finish later (the live meeting's card page is
    // asked for its state first) or never (setup isn't done).
    setContinued(id);
    if (m_meetings)
        m_meetings->continueMeeting(id);
}

QString ConsoleView::continuedIDText() const
{
    return m_continued ? m_continued->toString(QUuid::WithoutBraces).toUpper() : QString();
}

void ConsoleView::setContinued(const std::optional<QUuid> &id)
{
    if (m_continued == id)
        return;
    m_continued = id;
    emit continuedChanged();
}

void ConsoleView::answerAlert(bool finishSetup)
{
    if (m_refused) {
        m_refused = false;
        emit refusedChanged();
    }
    if (finishSetup)
        resumeOnboarding();
}

void ConsoleView::resumeOnboarding()
{
    if (m_window)
        m_window->resumeOnboarding();
}

void ConsoleView::setRename(const std::optional<MeetingRename> &rename)
{
    if (m_rename == rename)
        return;
    m_rename = rename;
    emit renameChanged();
}

void ConsoleView::updateShownPage()
{
    const std::optional<ConsolePage> shown = m_meetings && m_navigation ? shownPage(m_navigation->page(), *m_meetings)
                                                                        : std::nullopt;
    if (shown == m_shown) {
        emit shownNameChanged(); // the list changed: a rename, perhaps
        return;
    }
    m_shown = shown;
    emit shownPageChanged();
    emit shownNameChanged();
    // An edit follows its meeting's page: another page closes it, wherever it was.
    if (inConsole() && m_rename && !(m_shown && m_shown->isMeeting(m_rename->id)))
        setRename(std::nullopt);
}

void ConsoleView::liveChanged()
{
    // Only the continued meeting's own going live keeps its mark; any other switch,
    // or its end, is no continue.
    const auto live = m_meetings ? m_meetings->liveID() : std::nullopt;
    if (m_continued != live)
        setContinued(std::nullopt);
    if (!inConsole())
        return;
    setRename(std::nullopt);
    if (live && m_navigation)
        m_navigation->setPage(ConsolePage::meeting(*live));
}

void ConsoleView::nudged()
{
    // A refused continue leaves the meeting where it was.
    if (m_continued && (!m_meetings || m_meetings->liveID() != m_continued))
        setContinued(std::nullopt);
    if (!inConsole())
        return;
    m_alertMessage = setupMessage(m_account ? m_account->state() : Account::State::SignedOut, m_cameraAllowed,
                                  m_microphoneAllowed);
    m_refused = true;
    emit refusedChanged();
}

void ConsoleView::accountStateChanged()
{
    if (!m_account)
        return;
    const Account::State was = std::exchange(m_accountState, m_account->state());
    if (!m_appeared || !m_onboardingDone)
        return;
    // The launch's read of the stored token only tells the state the app starts
    // in: a start without a token is no sign-out, and the console stays until
    // the presenter asks to finish setup.
    if (was == Account::State::SigningIn)
        return;
    const Account::State state = m_accountState;
    if (state != Account::State::SignedIn && state != Account::State::Redeeming && state != Account::State::SigningIn)
        resumeOnboarding();
}

#include "moc_ConsoleView.cpp"
