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

std::shared_ptr<AskSession> AskSessions::make(const QUuid &meetingID, const std::optional<QString> &step) const
{
    return m_make ? m_make(meetingID, step) : nullptr;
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
