#include "app/AppModel.h"

#include "app/AppLog.h"
#include "app/AppRename.h"
#include "app/AppServices.h"
#include "app/AppUpdates.h"
#include "core/AppRenamePlan.h"
#include "listening/ListeningRule.h"
#include "listening/MicUsersReader.h"
#include "meetings/MeetingPrompts.h"
#include "platform/base/Clock.h"

// Capture and the call check, which decides every 2 s, and whenever one of its
// inputs changes, who listens, whether a call is on, and what a call's start
// and end set off.

void AppModel::wireCallCheck()
{
    // A change of the watched answer, or of whether it is known, runs the check
    // once more after the change has landed.
    for (auto signal : {&Compositor::inUseChanged, &Compositor::inUseKnownChanged})
        connect(m_compositor.get(), signal, this, &AppModel::queueCallCheck);
    // A meeting that starts or ends switches the streamers now, not on the next
    // tick: the first words of a meeting reach the page, and the other side
    // stops being heard when it ends. The controller announces only real
    // changes of the live id.
    connect(m_meetings.get(), &MeetingController::liveIDChanged, this, &AppModel::queueCallCheck);
}

void AppModel::startCallTimer()
{
    // Every 2 s, for the life of the process; the timer goes with the root object.
    m_callTimer = m_services.clock->createTimer(this);
    connect(m_callTimer.get(), &Timer::timeout, this, &AppModel::checkCall);
    m_callTimer->start(std::chrono::seconds(2));
}

void AppModel::queueCallCheck()
{
    // Each cause runs its own check, after the change has been stored; runs are
    // not merged.
    QMetaObject::invokeMethod(this, &AppModel::checkCall, Qt::QueuedConnection);
}

void AppModel::startCapturing()
{
    if (m_capturing)
        return;
    m_capturing = true;
    m_compositor->start();
    for (SpeechStreamer *streamer : streamers())
        streamer->start();
}

void AppModel::checkCall()
{
    // The other apps that hold the microphone (this app and the system's speech
    // services left out), as the sound server last answered. The next answer is
    // asked for now and serves the next run, so a sound server that stalls never
    // holds up the window.
    QStringList names;
    if (m_micUsers) {
        names = m_micUsers->names();
        m_micUsers->ask();
    }
    const bool live = m_meetings->liveID().has_value();
    m_mic->setInCall(ListeningRule::mic(live, previewing()));
    m_callAudio->setInCall(ListeningRule::callAudio(live, m_systemAudioOn));
    m_prompts->tick(m_compositor->inUse(), names, m_services.clock->now());
    checkCallWithCamera(names, live);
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
    if (inCall && !m_wasInCall) {
        // A call starts: the connectors load their tools again, refreshing tokens
        // about to run out, so the page's tools work through the call.
        m_connectors->start();
    } else if (m_wasInCall && !inCall) {
        // A call ends: the camera extension is checked again; a replacement held
        // back while the call used the camera can go ahead now.
        m_installer->refresh();
    }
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
