#include "app/AppModel.h"

#include "app/AppServices.h"
#include "listening/ListeningRule.h"
#include "listening/MicUsers.h"
#include "platform/audio/AudioHardware.h"
#include "meetings/MeetingPrompts.h"
#include "platform/base/Clock.h"

// Capture and the call check, which decides every 2 s who listens.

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
    // The other apps that hold the microphone; this app and the system's speech
    // services are left out.
    const QStringList names = m_services.audio ? MicUsers::names(*m_services.audio) : QStringList();
    const bool live = m_meetings->liveID().has_value();
    m_mic->setInCall(ListeningRule::mic(live, previewing()));
    m_callAudio->setInCall(ListeningRule::callAudio(live, m_systemAudioOn));
    m_prompts->tick(m_compositor->inUse(), names, m_services.clock->now());
    checkCallWithCamera(names, live);
}
