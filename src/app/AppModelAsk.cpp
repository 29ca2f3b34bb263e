// The ask agent's wiring: the ask step through the account, and the sessions the
// meeting pages open.
#include "app/AppModel.h"

#include "app/AppServices.h"
#include "ask/AskConnectors.h"
#include "ask/AskSession.h"
#include "ask/AskSessions.h"
#include "core/Account.h"
#include "core/AccountError.h"
#include "core/WorkerAPI.h"
#include "meetings/MeetingController.h"

#include <QNetworkAccessManager>

#include <chrono>

// The arguments are taken by value because the coroutine suspends at the send: its own copies stay
// valid after the caller's have gone.
QCoro::Task<std::optional<AskStep>> AppModel::askStep(QPointer<Account> account, QJsonObject state, QString userNotes,
                                                      QJsonArray messages, QList<OfferedTool> tools, Http::Abort abort)
{
    // Covers an account already destroyed when the step starts; the error reaches whoever awaits
    // the task.
    if (!account)
        throw AccountError::signedOut();
    QJsonArray toolList;
    for (const OfferedTool &tool : tools)
        toolList.append(tool.json());
    const QJsonObject body = WorkerAPI::askBody(state, messages, toolList, userNotes);
    const QJsonObject answer = co_await account->send(QStringLiteral("v1/ask"), body, std::chrono::seconds(60), abort);
    co_return WorkerAPI::askAnswer(answer);
}

std::shared_ptr<AskSession> AppModel::makeAskSession(const QUuid &meetingID, const std::optional<QString> &step)
{
    const std::optional<Meeting> meeting = m_meetings->meeting(meetingID);
    // An id with no meeting gives a null session, which the caller has to expect.
    if (!meeting)
        return nullptr;
    // Made for the first session and reused for later ones; the model keeps ownership, and the
    // sessions get a plain pointer.
    if (!m_askConnectors)
        m_askConnectors = std::make_unique<StoreConnectors>(*m_connectors);
    AskSession::Services services;
    const QPointer<Account> account = m_account.get();
    // Cancelling the session's turn drops the step's request.
    services.askStep = [account](QJsonObject state, QString notes, QJsonArray messages, QList<OfferedTool> tools,
                                 std::shared_ptr<std::function<void()>> abort) {
        // Each step gets its own abort handle, and the shared slot is overwritten before the
        // request goes out, so calling it reaches the latest step rather than a finished one.
        const Http::Abort request = Http::Abort::make();
        *abort = [request] { request.abort(); };
        return askStep(account, state, notes, messages, tools, request);
    };
    services.connectors = m_askConnectors.get();
    services.meetings = m_meetings.get();
    services.clock = m_services.clock;
    services.network = m_services.network.get();
    return AskSession::make(services, meeting->id, meeting->state, meeting->userNotes, step);
}

void AppModel::createAskSessions()
{
    m_askSessions = std::make_unique<AskSessions>(
        [this](const QUuid &meetingID, const std::optional<QString> &step) { return makeAskSession(meetingID, step); },
        m_services.prefs.get());
    // The first model to get here keeps the shared place; a later one leaves it alone while it is
    // set.
    if (!AskSessions::shared())
        AskSessions::setShared(m_askSessions.get());
}
