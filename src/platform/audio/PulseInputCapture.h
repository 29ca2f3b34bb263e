#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PulseConnection.h"

#include <functional>

// A record stream on one of the server's sources: PulseAudioHardware's capture
// from an input device. Private to this folder.
class PulseInputCapture final : public AudioCapture
{
    Q_OBJECT

public:
    using IOCallback = std::function<void(AudioBufferView buffer)>;

    PulseInputCapture(PulseConnection &pulse, IOCallback callback);
    // Takes the loop's lock: once it returns, nothing calls back.
    ~PulseInputCapture() override;

    // Lock held, connected. Starts recording the source in the format; the
    // server's error code on failure, else 0.
    int start(const Pulse::SourceInfo &source, const AudioFormat &format);

    // On the loop thread.
    std::uint32_t sourceIndex() const { return m_source.index; }
    // The source changed: only a new format ends the capture (volume and state
    // changes come as changes too).
    void sourceChanged(const Pulse::SourceInfo &now);
    // The source went away or the server ended the capture.
    void end();

private:
    static void onRead(pa_stream *stream, std::size_t, void *userdata);
    static void onState(pa_stream *stream, void *userdata);

    PulseConnection &m_pulse;
    const IOCallback m_callback;
    Pulse::SourceInfo m_source; // as it was when the capture started
    pa_stream *m_stream = nullptr;
    std::size_t m_frameBytes = 0;
    bool m_ready = false;
    bool m_ended = false;
};
