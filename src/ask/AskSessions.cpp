#include "ask/AskSessions.h"

#include "ask/AskLog.h"
#include "ask/AskSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlEngine>
#include <QTimer>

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
    m_quitting = true;
    std::vector<std::shared_ptr<AskSession>> sessions;
    for (const std::weak_ptr<AskSession> &made : m_made) {
        if (const std::shared_ptr<AskSession> session = made.lock()) {
            session->close();
            sessions.push_back(session);
        }
    }
    const auto running = [&sessions] {
        return std::count_if(sessions.cbegin(), sessions.cend(),
                             [](const std::shared_ptr<AskSession> &session) { return session->actionsRunning(); });
    };
    if (running() == 0)
        return;
    qCInfo(lcAsk, "quit: waiting up to %lld ms for %d sent actions", qlonglong(wait.count()), int(running()));
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (const std::shared_ptr<AskSession> &session : sessions) {
        connect(session.get(), &AskSession::actionsSettled, &loop, [&loop, &running] {
            if (running() == 0)
                loop.quit();
        });
    }
    deadline.start(wait);
    // The presenter's clicks wait: the window is going, and they would start nothing.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    for (const std::shared_ptr<AskSession> &session : sessions) {
        if (session->actionsRunning())
            session->endUnanswered();
    }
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
