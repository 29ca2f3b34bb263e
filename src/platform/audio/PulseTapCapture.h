#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PulseConnection.h"

#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// PulseAudioHardware's tap: the playback streams of chosen processes, each
// recorded through a monitor stream of that one stream and mixed to stereo
// float at 48 kHz. Streams the processes open later, or that move to another
// output, are followed. Private to this folder.
class PulseTapCapture final : public AudioCapture
{
    Q_OBJECT

public:
    using IOCallback = std::function<void(AudioBufferView buffer)>;

    // What the server resamples every tapped stream to.
    static constexpr std::uint32_t rate = 48000;
    static constexpr int channels = 2;

    PulseTapCapture(PulseConnection &pulse, const QList<std::uint32_t> &pids, IOCallback callback);
    // Takes the loop's lock: once it returns, nothing calls back.
    ~PulseTapCapture() override;

    // Lock held, connected. Records every playback stream of the processes;
    // throws AudioError.
    void start();

    // On the loop thread: a playback stream appeared or changed, or went away.
    void follow(std::uint32_t sinkInput);
    void dropStream(std::uint32_t sinkInput);
    // The server was lost: the tap must be made again.
    void end();

private:
    struct Stream
    {
        PulseTapCapture *tap;
        std::uint32_t sinkInput;
        pa_stream *stream = nullptr;
        std::vector<float> pending; // interleaved stereo, not yet mixed
        bool lost = false;
    };

    bool addStream(std::uint32_t sinkInput);
    bool connectStream(Stream &entry);
    void mix();
    static void onRead(pa_stream *stream, std::size_t, void *userdata);
    static void onState(pa_stream *stream, void *userdata);

    PulseConnection &m_pulse;
    const std::uint64_t m_id;
    QSet<std::uint32_t> m_pids;
    const IOCallback m_callback;
    bool m_started = false;
    bool m_ended = false;
    std::map<std::uint32_t, std::unique_ptr<Stream>> m_streams; // by sink input
    std::vector<float> m_mix;
};
