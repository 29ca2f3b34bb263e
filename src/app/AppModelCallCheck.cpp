#include "app/AppModel.h"

#include "app/AppServices.h"
#include "listening/ListeningRule.h"
#include "listening/MicUsersReader.h"
#include "meetings/MeetingPrompts.h"
#include "platform/base/Clock.h"

// Capture and the call check, which decides every 2 s, and whenever one of its
// inputs changes, who listens.

void AppModel::wireCallCheck()
{
    // A meeting that starts or ends switches the streamers now, not on the next
    // tick: the first seconds of a meeting are heard, and the other side stops
    // being heard when it ends. Queued, so the run reads the stored change.
    connect(m_meetings.get(), &MeetingController::liveIDChanged, this, &AppModel::checkCall, Qt::QueuedConnection);

    // Every 2 s, for the life of the process.
    m_callTimer = m_services.clock->createTimer(this);
    connect(m_callTimer.get(), &Timer::timeout, this, &AppModel::checkCall);
    m_callTimer->start(std::chrono::seconds(2));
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
