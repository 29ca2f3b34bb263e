#pragma once

// When each speaker's streamer should listen; the call check asks on every tick.
namespace ListeningRule {

// The presenter ("me") is heard while a meeting is live or a preview is open.
constexpr bool mic(bool meetingLive, bool previewOpen)
{
    return meetingLive || previewOpen;
}

// The call ("them") is heard only in a live meeting, and only when the presenter
// turned call audio on ("systemAudioOn").
constexpr bool callAudio(bool meetingLive, bool systemAudioOn)
{
    return meetingLive && systemAudioOn;
}

} // namespace ListeningRule
