/*
 * Records one PulseAudio source as float samples and passes each piece to the callback on the loop
 * thread. start() builds the stream, waits until it records and only then joins the connection's
 * set of inputs. A changed source format and a stream ended by the server both lead to end(),
 * which emits lost() at most once.
 */
#include "platform/audio/PulseInputCapture.h"

using namespace Pulse;

PulseInputCapture::PulseInputCapture(PulseConnection &pulse, IOCallback callback)
    : m_pulse(pulse), m_callback(std::move(callback))
{
}

PulseInputCapture::~PulseInputCapture()
{
    // Must not run on the loop thread, which may not take this lock. A read callback in progress
    // finishes before the members go away.
    LoopLock lock(m_pulse.loop());
    m_pulse.inputs.erase(this);
    releaseStream(m_stream);
    m_stream = nullptr;
}

int PulseInputCapture::start(const SourceInfo &source, const AudioFormat &format)
{
    // The channel count must match because the source's own channel map is used below; a different
    // rate is resampled by the server.
    if (format.sampleType != SampleType::Float32 || format.channelCount != source.spec.channels)
        return PA_ERR_INVALID;
    m_source = source;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format.sampleRate),
                              static_cast<std::uint8_t>(format.channelCount)};
    m_stream = pa_stream_new(m_pulse.context(), "Quillo microphone", &spec, &source.map);
    if (!m_stream)
        return pa_context_errno(m_pulse.context());
    // Four bytes per channel: stereo gives 8, so a piece of 3840 bytes holds 480 frames.
    m_frameBytes = pa_frame_size(&spec);
    pa_stream_set_read_callback(m_stream, &PulseInputCapture::onRead, this);
    pa_stream_set_state_callback(m_stream, &PulseInputCapture::onState, this);

    const pa_buffer_attr attr = recordAttributes(spec);
    // Not moved elsewhere when the device goes: its end restarts the input.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(m_stream, source.name.c_str(), &attr, flags) < 0 || !m_pulse.waitReady(m_stream)) {
        // Read before the release, whose calls could replace the context's error code.
        m_pulse.noteError();
        const int status = m_pulse.error();
        releaseStream(m_stream);
        m_stream = nullptr;
        return status;
    }
    m_pulse.inputs.insert(this);
    return 0;
}

void PulseInputCapture::sourceChanged(const SourceInfo &now)
{
    if (now.spec.rate != m_source.spec.rate || now.spec.channels != m_source.spec.channels ||
        !pa_channel_map_equal(&now.map, &m_source.map))
        end();
}

void PulseInputCapture::end()
{
    if (m_ended)
        return;
    m_ended = true;
    emit lost();
}

void PulseInputCapture::onRead(pa_stream *stream, std::size_t, void *userdata)
{
    auto *self = static_cast<PulseInputCapture *>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means an empty buffer, which must not be dropped; a hole has a length and
        // must be.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data) still says that the device is alive.
        self->m_callback(data ? AudioBufferView{data, bytes / self->m_frameBytes} : AudioBufferView{});
        pa_stream_drop(stream);
    }
}

void PulseInputCapture::onState(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseInputCapture *>(userdata);
    pa_threaded_mainloop_signal(self->m_pulse.loop(), 0);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // A stream that fails before it was ever ready is reported by start()'s return value, not by
    // lost().
    if (state == PA_STREAM_READY) {
        self->m_ready = true;
    } else if (self->m_ready && !PA_STREAM_IS_GOOD(state)) {
        // The server ended the capture: the device is no longer usable.
        self->m_ready = false;
        self->end();
    }
}

#include "moc_PulseInputCapture.cpp"
