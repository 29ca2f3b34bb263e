#include "ask/AskSessions.h"

#include "ask/AskLog.h"
#include "ask/AskSession.h"

#include <QCoreApplication>
#include <QQmlEngine>

#include <algorithm>

namespace {

QPointer<AskSessions> &sharedSessions()
{
    static QPointer<AskSessions> sessions;
    return sessions;
}

} // namespace

AskSessions::AskSessions(Make make, Preferences *preferences, QObject *parent)
    : QObject(parent), m_make(std::move(make)), m_preferences(preferences)
{
}

AskSessions::~AskSessions()
{
    // A dock or a running turn may keep a session past this point; its work ends
    // here, before the services it reaches go.
    for (const std::weak_ptr<AskSession> &made : m_made) {
        if (const std::shared_ptr<AskSession> session = made.lock())
            session->end();
    }
}

void AskSessions::quit(std::chrono::milliseconds wait)
{
    if (m_quitting)
        return;
    closeSessions();
    if (!actionsRunning()) {
        settleQuit();
        return;
    }
    for (const std::weak_ptr<AskSession> &made : m_made) {
        const std::shared_ptr<AskSession> session = made.lock();
        if (!session || !session->actionsRunning())
            continue;
        connect(session.get(), &AskSession::actionsSettled, this, [this] {
            if (!actionsRunning())
                settleQuit();
        });
    }
    qCInfo(lcAsk, "quit: waiting up to %lld ms for the write actions sent", qlonglong(wait.count()));
    m_quitWait.setSingleShot(true);
    connect(&m_quitWait, &QTimer::timeout, this, &AskSessions::settleQuit);
    m_quitWait.start(wait);
}

void AskSessions::quitNow()
{
    if (!m_quitting)
        closeSessions();
    settleQuit();
}

bool AskSessions::actionsRunning() const
{
    return std::any_of(m_made.cbegin(), m_made.cend(), [](const std::weak_ptr<AskSession> &made) {
        const std::shared_ptr<AskSession> session = made.lock();
        return session && session->actionsRunning();
    });
}

void AskSessions::closeSessions()
{
    m_quitting = true;
    for (const std::weak_ptr<AskSession> &made : m_made) {
        if (const std::shared_ptr<AskSession> session = made.lock())
            session->close();
    }
}

void AskSessions::settleQuit()
{
    if (m_quitSettled)
        return;
    m_quitSettled = true;
    m_quitWait.stop();
    for (const std::weak_ptr<AskSession> &made : m_made) {
        const std::shared_ptr<AskSession> session = made.lock();
        if (session && session->actionsRunning())
            session->endUnanswered();
    }
    emit quitSettled();
}

std::shared_ptr<AskSession> AskSessions::make(const QUuid &meetingID, const std::optional<QString> &step)
{
    if (!m_make || m_quitting)
        return nullptr;
    std::shared_ptr<AskSession> session = m_make(meetingID, step);
    std::erase_if(m_made, [](const std::weak_ptr<AskSession> &made) { return made.expired(); });
    if (session)
        m_made.push_back(session);
    return session;
}

void AskSessions::endFor(const QUuid &meetingID)
{
    for (const std::weak_ptr<AskSession> &made : m_made) {
        const std::shared_ptr<AskSession> session = made.lock();
        if (session && session->meetingID() == meetingID)
            session->end();
    }
    // An ended session's actions record nothing: a quit that waited for them is over
    // when they were the last out.
    if (m_quitWait.isActive() && !actionsRunning())
        settleQuit();
}

void AskSessions::setShared(AskSessions *sessions)
{
    sharedSessions() = sessions;
}

AskSessions *AskSessions::shared()
{
    return sharedSessions();
}

AskSessions *AskSessions::create(QQmlEngine *, QJSEngine *)
{
    // A window loaded without the app (a test of another page) gets one that makes no
    // sessions, so the dock shows its bare field and stays quiet. It is never shared,
    // so the app's own still takes its place when it comes.
    static QPointer<AskSessions> none;
    AskSessions *sessions = sharedSessions();
    if (!sessions) {
        if (!none)
            none = new AskSessions({}, nullptr, QCoreApplication::instance());
        sessions = none;
    }
    QJSEngine::setObjectOwnership(sessions, QJSEngine::CppOwnership);
    return sessions;
}

#include "moc_AskSessions.cpp"
