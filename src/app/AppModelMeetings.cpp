/*
 * Connects the callbacks of the meeting controller and the prompts to the backend, the ask
 * sessions and the main window. They hold weak pointers taken when wireMeetings runs, so those
 * objects must exist by then; once one is destroyed, its callback does nothing or reports a
 * refusal or failure. Publish, unpublish and share link calls go straight to the backend and need
 * it alive.
 */
#include "app/AppModel.h"

#include "ask/AskSessions.h"
#include "meetings/MeetingBackend.h"
#include "meetings/MeetingPrompts.h"
#include "meetings/MeetingsLog.h"
#include "platform/base/Clock.h"
#include "platform/base/Detached.h"

// The meeting controller's hooks, through the meeting backend: wrap-up, close,
// publish and withdraw; a delete also ends the ask sessions about the meeting.

void AppModel::wireMeetings()
{
    QPointer<MeetingBackend> backend(m_backend.get());
    m_meetings->mayGoLive = [self = QPointer<AppModel>(this)] { return self && self->mayGoLive(); };
    m_meetings->onDelete = [backend, asks = QPointer<AskSessions>(m_askSessions.get())](const Meeting &meeting) {
        if (asks)
            asks->endFor(meeting.id);
        if (backend)
            backend->meetingDeleted(meeting);
    };
    m_meetings->wrapUp = [backend](QUuid id, QJsonObject state, QString name,
                                   QString userNotes) -> QCoro::Task<MeetingController::WrapResult> {
        // This lambda isn't a coroutine: it hands back the failure task or the backend's own, so
        // its captures needn't live while that task runs.
        if (!backend)
            return failedWrapUp();
        return backend->wrapUp(id, std::move(state), std::move(name), std::move(userNotes));
    };
    m_meetings->onWrapped = [backend](const QUuid &id) {
        if (backend)
            backend->closeMeeting(id);
    };

    QPointer<AppModel> self(this);
    m_prompts->showMainWindow = [self] {
        if (self)
            emit self->mainWindowRequested();
    };
}

QCoro::Task<MeetingController::WrapResult> AppModel::failedWrapUp()
{
    co_return MeetingController::WrapResult{std::nullopt, std::nullopt, MeetingController::WrapFailure::other};
}

QCoro::Task<QString> AppModel::publishNotes(QUuid id)
{
    return m_backend->publish(id);
}

QCoro::Task<> AppModel::unpublishNotes(QUuid id)
{
    return m_backend->unpublish(id);
}

std::optional<QString> AppModel::shareLink(const Meeting &meeting) const
{
    return m_backend->shareLink(meeting);
}

// Uses no member, so the caller passes the account and clock; the clock is dereferenced at once
// and can't be null.
QCoro::Task<> AppModel::closePracticeRequest(QPointer<Account> account, Clock *clock, QUuid id)
{
    return MeetingBackend::closePractice(account, *clock, id);
}
