#include "app/AppModel.h"

#include "core/WorkerAPI.h"
#include "meetings/MeetingPrompts.h"
#include "platform/base/Clock.h"
#include "meetings/MeetingsLog.h"

// The meeting controller's hooks and the backend requests behind them:
// wrap-up, close, publish and unpublish.

namespace {
// A backend request whose answer nobody waits for; failures are only logged.
QCoro::Task<> sendUnheeded(QPointer<Account> account, QString path, QJsonObject body)
{
    if (!account)
        co_return;
    try {
        co_await account->send(path, body, WorkerAPI::defaultTimeout);
    } catch (const std::exception &error) {
        qCInfo(lcMeeting, "%s failed: %s", qUtf8Printable(path), error.what());
    }
}
} // namespace

void AppModel::wireMeetings()
{
    // The meeting controller's hooks, then the prompts.
    QPointer<AppModel> self(this);
    QPointer<Account> account(m_account.get());
    m_meetings->mayGoLive = [self] { return self && self->mayGoLive(); };
    m_meetings->onDelete = [self](const Meeting &meeting) {
        if (!self)
            return;
        self->closeMeetingRequest(meeting.id);
        if (const auto slug = meeting.slug())
            self->unpublishOnDelete(*slug);
    };
    m_meetings->wrapUp = [account](QUuid id, QJsonObject state, QString name, QString userNotes) {
        return wrapUpRequest(account, id, std::move(state), std::move(name), std::move(userNotes));
    };
    m_meetings->onWrapped = [self](const QUuid &id) {
        if (self)
            self->closeMeetingRequest(id);
    };

    m_prompts->showMainWindow = [self] {
        if (self)
            emit self->mainWindowRequested();
    };
    m_prompts->start(*m_meetings);
}

QCoro::Task<MeetingController::WrapResult> AppModel::wrapUpRequest(QPointer<Account> account, QUuid id,
                                                                   QJsonObject state, QString name,
                                                                   QString userNotes)
{
    using WrapResult = MeetingController::WrapResult;
    using WrapFailure = MeetingController::WrapFailure;
    constexpr int timeout = 120;
    if (!account)
        co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
    try {
        std::optional<QJsonObject> answer;
        try {
            answer = co_await account->send(WorkerAPI::meetingPath(id, QStringLiteral("wrapup")),
                                            WorkerAPI::meetingWrapBody(name, userNotes), timeout);
        } catch (const AccountError &error) {
            // A backend that doesn't know the meeting wraps up from the state we send.
            if (error.kind() != AccountError::Kind::Server || error.code() != 404)
                throw;
        }
        if (!answer) {
            if (!account)
                co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
            answer = co_await account->send(QStringLiteral("v1/wrapup"),
                                            WorkerAPI::wrapupBody(state, name, userNotes), timeout);
        }
        const WorkerAPI::WrapupAnswer read = WorkerAPI::wrapupAnswer(*answer);
        co_return WrapResult{read.title, read.state,
                             read.state ? std::nullopt : std::optional<WrapFailure>(WrapFailure::other)};
    } catch (const AccountError &error) {
        const bool signedOut = error.kind() == AccountError::Kind::SignedOut;
        qCInfo(lcMeeting, "wrap-up failed: %s", error.what());
        co_return WrapResult{std::nullopt, std::nullopt, signedOut ? WrapFailure::signIn : WrapFailure::other};
    } catch (const std::exception &error) {
        qCInfo(lcMeeting, "wrap-up failed: %s", error.what());
        co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
    }
}

void AppModel::closeMeetingRequest(const QUuid &id)
{
    sendUnheeded(m_account.get(), WorkerAPI::meetingPath(id, QStringLiteral("done")), QJsonObject());
}

void AppModel::unpublishOnDelete(const QString &slug)
{
    sendUnheeded(m_account.get(), QStringLiteral("v1/notes/delete"), WorkerAPI::deleteNotesBody(slug));
}

QCoro::Task<QString> AppModel::publishNotes(QUuid id)
{
    const std::optional<Meeting> meeting = m_meetings->meeting(id);
    if (!meeting || !meeting->state)
        throw AccountError::server(0, QStringLiteral("nothing to share"));
    QPointer<AppModel> self(this);
    const QJsonObject answer = co_await m_account->send(
        QStringLiteral("v1/notes/publish"), WorkerAPI::publishBody(*meeting->state, meeting->userNotes, meeting->name), 30);
    const auto link = WorkerAPI::publishAnswer(answer);
    if (!link)
        throw AccountError::server(200, QStringLiteral("no link in the answer"));
    if (self)
        self->m_meetings->setLink(link->url, link->slug, id);
    co_return link->url;
}

QCoro::Task<> AppModel::unpublishNotes(QUuid id)
{
    const std::optional<Meeting> meeting = m_meetings->meeting(id);
    if (!meeting)
        co_return;
    QPointer<AppModel> self(this);
    if (const auto slug = meeting->slug())
        co_await m_account->send(QStringLiteral("v1/notes/delete"), WorkerAPI::deleteNotesBody(*slug));
    if (self)
        self->m_meetings->setLink(std::nullopt, QString(), id);
}

std::optional<QString> AppModel::shareLink(const Meeting &meeting) const
{
    const auto slug = meeting.slug();
    if (!slug)
        return std::nullopt;
    if (meeting.shareURL)
        return meeting.shareURL;
    return WorkerAPI::appendPath(m_account->apiBase(), QStringLiteral("n/") + *slug).toString(QUrl::FullyEncoded);
}

QCoro::Task<> AppModel::closePracticeRequest(QPointer<Account> account, Clock *clock, QUuid id)
{
    const QString path = WorkerAPI::meetingPath(id, QStringLiteral("done"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            co_await clock->sleep(std::chrono::seconds(attempt == 1 ? 3 : 10));
        if (!account)
            co_return;
        try {
            co_await account->send(path, QJsonObject(), WorkerAPI::defaultTimeout);
            co_return;
        } catch (const AccountError &error) {
            // The backend may still be closing the practice session: ask again.
            if (error.kind() != AccountError::Kind::Server || error.code() != 409)
                co_return;
        } catch (const std::exception &) {
            co_return;
        }
    }
}
