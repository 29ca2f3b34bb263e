#include "platform/audio/PulseTapCapture.h"

#include "platform/audio/AudioError.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace Pulse;

namespace {

// A tapped stream that falls this far behind the others (a paused one) is
// mixed in as silence rather than holding the rest back: 0.1 s.
constexpr std::size_t lagFrames = PulseTapCapture::rate / 10;

pa_sample_spec tapSpec()
{
    return {PA_SAMPLE_FLOAT32LE, PulseTapCapture::rate, PulseTapCapture::channels};
}

struct PlaybackInfo
{
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t pid = 0;
};

PlaybackInfo toPlayback(const pa_sink_input_info *info)
{
    return {info->index, processID(info->proplist)};
}

std::uint64_t nextTapID()
{
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

} // namespace

PulseTapCapture::PulseTapCapture(PulseConnection &pulse, const QList<std::uint32_t> &pids, IOCallback callback)
    : m_pulse(pulse), m_id(nextTapID()), m_pids(pids.cbegin(), pids.cend()), m_callback(std::move(callback))
{
}

PulseTapCapture::~PulseTapCapture()
{
    LoopLock lock(m_pulse.loop());
    m_pulse.taps.erase(this);
    for (auto &[index, entry] : m_streams)
        releaseStream(entry->stream);
    m_streams.clear();
}

void PulseTapCapture::start()
{
    Query<pa_sink_input_info, PlaybackInfo> playback{m_pulse.loop(), &toPlayback};
    if (!m_pulse.run(pa_context_get_sink_input_info_list(m_pulse.context(), &decltype(playback)::callback, &playback)) ||
        playback.failed)
        throw AudioError(QStringLiteral("create the tap"), m_pulse.error());
    for (const PlaybackInfo &stream : playback.items) {
        if (stream.pid != 0 && m_pids.contains(stream.pid) && !addStream(stream.index))
            throw AudioError(QStringLiteral("create the tap"), m_pulse.error());
    }
    std::vector<std::uint32_t> indexes;
    for (const auto &[index, entry] : m_streams)
        indexes.push_back(index);
    for (std::uint32_t index : indexes) {
        Stream &entry = *m_streams[index];
        if (!connectStream(entry))
            throw AudioError(QStringLiteral("start the tap"), m_pulse.error());
        if (!m_pulse.waitReady(entry.stream)) {
            // A playback stream that ended meanwhile is simply not heard.
            if (!m_pulse.isReady())
                throw AudioError(QStringLiteral("start the tap"), m_pulse.error());
            dropStream(index);
        }
    }
    m_started = true;
    m_pulse.taps.insert(this);
}

// A monitor stream of one playback stream; false when it cannot be made.
bool PulseTapCapture::addStream(std::uint32_t sinkInput)
{
    const pa_sample_spec spec = tapSpec();
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_stream *stream = pa_stream_new(m_pulse.context(), "Quillo call audio", &spec, &map);
    if (!stream) {
        m_pulse.noteError();
        return false;
    }
    if (pa_stream_set_monitor_stream(stream, sinkInput) < 0) {
        m_pulse.noteError();
        pa_stream_unref(stream);
        return false;
    }
    auto entry = std::make_unique<Stream>();
    entry->tap = this;
    entry->sinkInput = sinkInput;
    entry->stream = stream;
    pa_stream_set_read_callback(stream, &PulseTapCapture::onRead, entry.get());
    pa_stream_set_state_callback(stream, &PulseTapCapture::onState, entry.get());
    if (auto old = m_streams.find(sinkInput); old != m_streams.end())
        releaseStream(old->second->stream);
    m_streams[sinkInput] = std::move(entry);
    return true;
}

// Starts recording one tapped stream. Without a device the server records from
// the monitor of whichever output the playback stream is on.
bool PulseTapCapture::connectStream(Stream &entry)
{
    const pa_buffer_attr attr = recordAttributes(tapSpec());
    if (pa_stream_connect_record(entry.stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        m_pulse.noteError();
        return false;
    }
    return true;
}

void PulseTapCapture::dropStream(std::uint32_t sinkInput)
{
    const auto found = m_streams.find(sinkInput);
    if (found == m_streams.end())
        return;
    releaseStream(found->second->stream);
    m_streams.erase(found);
}

void PulseTapCapture::end()
{
    if (m_ended)
        return;
    m_ended = true;
    emit lost();
}

// A playback stream appeared or changed: tap it when it belongs to a tapped
// process and is not recorded yet (a move to another output ends the monitor
// stream, so it is made again).
void PulseTapCapture::follow(std::uint32_t sinkInput)
{
    struct Ask
    {
        PulseConnection *pulse;
        std::uint64_t tap;
    };
    auto callback = [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
        auto *ask = static_cast<Ask *>(userdata);
        if (eol != 0 || !info) {
            if (eol != 0)
                delete ask;
            return;
        }
        // The tap may be gone by the time the server answers.
        for (PulseTapCapture *tap : ask->pulse->taps) {
            if (tap->m_id != ask->tap)
                continue;
            const std::uint32_t pid = processID(info->proplist);
            if (!tap->m_started || pid == 0 || !tap->m_pids.contains(pid))
                break;
            const auto found = tap->m_streams.find(info->index);
            if (found != tap->m_streams.end() && !found->second->lost)
                break;
            if (tap->addStream(info->index) && !tap->connectStream(*tap->m_streams[info->index]))
                tap->dropStream(info->index);
            break;
        }
    };
    auto *ask = new Ask{&m_pulse, m_id};
    if (pa_operation *op = pa_context_get_sink_input_info(m_pulse.context(), sinkInput, callback, ask))
        pa_operation_unref(op);
    else
        delete ask;
}

void PulseTapCapture::onState(pa_stream *stream, void *userdata)
{
    auto *entry = static_cast<Stream *>(userdata);
    PulseTapCapture *tap = entry->tap;
    PulseConnection &pulse = tap->m_pulse;
    pa_threaded_mainloop_signal(pulse.loop(), 0);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || entry->lost || !pulse.context())
        return;
    // Ended by the server: the playback stream went away or moved. Look at it
    // again once this callback is over, and follow it if it is still there.
    entry->lost = true;
    struct Later
    {
        PulseConnection *pulse;
        std::uint64_t tap;
        std::uint32_t sinkInput;
    };
    auto *later = new Later{&pulse, tap->m_id, entry->sinkInput};
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(pulse.loop()),
        [](pa_mainloop_api *, void *userdata) {
            auto *later = static_cast<Later *>(userdata);
            for (PulseTapCapture *tap : later->pulse->taps) {
                if (tap->m_id != later->tap)
                    continue;
                auto found = tap->m_streams.find(later->sinkInput);
                if (found != tap->m_streams.end() && found->second->lost) {
                    tap->dropStream(later->sinkInput);
                    if (later->pulse->context() && later->pulse->isReady())
                        tap->follow(later->sinkInput);
                }
                break;
            }
            delete later;
        },
        later);
}

void PulseTapCapture::onRead(pa_stream *stream, std::size_t, void *userdata)
{
    auto *entry = static_cast<Stream *>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const std::size_t samples = bytes / sizeof(float);
        const std::size_t at = entry->pending.size();
        entry->pending.resize(at + samples);
        if (data)
            std::memcpy(entry->pending.data() + at, data, samples * sizeof(float));
        else
            std::fill(entry->pending.begin() + static_cast<std::ptrdiff_t>(at), entry->pending.end(), 0.0f);
        pa_stream_drop(stream);
    }
    entry->tap->mix();
}

// Hands on what every tapped stream has delivered, summed; a stream that lags
// far behind the fullest one counts as silent for the difference.
void PulseTapCapture::mix()
{
    std::size_t fewest = SIZE_MAX;
    std::size_t most = 0;
    for (const auto &[index, entry] : m_streams) {
        const std::size_t frames = entry->pending.size() / channels;
        fewest = std::min(fewest, frames);
        most = std::max(most, frames);
    }
    if (m_streams.empty())
        return;
    std::size_t frames = fewest;
    if (most > fewest + lagFrames)
        frames = most - lagFrames;
    if (frames == 0)
        return;
    m_mix.assign(frames * channels, 0.0f);
    for (auto &[index, entry] : m_streams) {
        const std::size_t samples = std::min(frames * channels, entry->pending.size());
        for (std::size_t i = 0; i < samples; ++i)
            m_mix[i] += entry->pending[i];
        entry->pending.erase(entry->pending.begin(), entry->pending.begin() + static_cast<std::ptrdiff_t>(samples));
    }
    m_callback(AudioBufferView{m_mix.data(), frames});
}

#include "moc_PulseTapCapture.cpp"
