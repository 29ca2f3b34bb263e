#include "app/AppModel.h"
#include "app/AppRename.h"
#include "app/AppUpdates.h"
#include "core/AppRenamePlan.h"

#include "app/AppLog.h"
#include "app/AppServices.h"
#include "platform/base/Clock.h"

// The camera's wiring: the preview window, and the part of the call check
// that needs to know whether a call app watches the virtual camera.

void AppModel::wireCamera()
{
    Compositor *compositor = m_compositor.get();
    PreviewWindow *preview = m_previewWindow.get();
    preview->setSources(compositor, m_overlay.get());
    const auto meetingOpen = [this, preview] { preview->setMeetingOpen(m_meetings->liveID().has_value()); };
    connect(m_meetings.get(), &MeetingController::liveIDChanged, preview, meetingOpen);
    meetingOpen();
    // An open preview is a practice preview.
    const auto practice = [this, preview] { preview->setPractice(previewing()); };
    connect(this, &AppModel::previewingChanged, preview, practice);
    practice();
    QPointer<AppModel> self(this);
    preview->onOpenChanged = [self](bool open) {
        if (self)
            self->setPreviewOpen(QStringLiteral("window"), open);
    };

    // A change of the watched answer, or of whether it is known, runs the check
    // once more after the change has landed.
    for (auto signal : {&Compositor::inUseChanged, &Compositor::inUseKnownChanged})
        connect(compositor, signal, this,
                [this] { QMetaObject::invokeMethod(this, &AppModel::checkCall, Qt::QueuedConnection); });
}

void AppModel::checkCallWithCamera(const QStringList &micApps, bool live)
{
    // Nothing is decided before the compositor knows whether the camera is watched.
    if (!m_compositor->inUseKnown())
        return;
    const bool inCall = m_callGate.update(m_compositor->inUse(), !micApps.isEmpty(), m_services.clock->uptime());
    const QString reason = callReason(m_compositor->inUse(), micApps, inCall, live, previewing());
    if (reason != m_lastCallReason) {
        m_lastCallReason = reason;
        qCInfo(lcCall, "%s", qUtf8Printable(reason));
    }
    // Still to come: a call's start reloads the connectors' tool lists, once those exist.
    // A call's end checks the camera extension again: a replacement held back
    // while the call used the camera can go ahead now.
    if (m_wasInCall && !inCall)
        m_installer->refresh();
    m_wasInCall = inCall;
    // The self-rename moves the app only while nothing is going on.
    m_rename->consider(AppRenamePlan::isIdle(live, previewing(), inCall, m_compositor->inUse(), m_installer->busy(),
                                             m_appUpdates->busy()));
}

QString AppModel::callReason(std::optional<bool> watched, const QStringList &micApps, bool inCall, bool live, bool previewing)
{
    const QString camera = !watched   ? QStringLiteral("unknown")
                           : *watched ? QStringLiteral("watched")
                                      : QStringLiteral("not watched");
    return QStringLiteral("camera ") + camera + QStringLiteral(", mic also used by ") +
           (micApps.isEmpty() ? QStringLiteral("nobody") : micApps.join(QStringLiteral(", "))) + QStringLiteral(" -> ") +
           (inCall ? QStringLiteral("in a call") : QStringLiteral("no call")) + QStringLiteral(", ") +
           (live ? QStringLiteral("a meeting on camera") : QStringLiteral("no meeting on camera")) +
           (previewing ? QStringLiteral(", a preview open") : QString());
}
