#include "ask/AskSessions.h"

#include "ask/AskSession.h"

#include <QCoreApplication>
#include <QQmlEngine>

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

std::shared_ptr<AskSession> AskSessions::make(const QUuid &meetingID, const std::optional<QString> &step)
{
    if (!m_make)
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
