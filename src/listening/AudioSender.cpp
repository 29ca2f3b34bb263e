/*
 * Buffers one speaker's audio until a stream is attached, then forwards it in messages of fixed
 * size. Public calls that change state queue an item, and the methods ending in Now do the work
 * there. pushNow updates the gate and then either sends the chunk or adds it to the backlog;
 * attachNow passes the chosen end of that backlog through the same send, so live audio continues
 * right behind it. Burst start and backlog end are kept as uptimes, from which attachNow computes
 * how many bytes to take.
 */
#include "listening/AudioSender.h"

#include "listening/AudioStream.h"
#include "platform/base/Clock.h"

#include <QByteArrayView>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Subtracting this from any uptime gives infinity, so the first voice passes the notify interval
// and sinceLoud needs no special case.
constexpr double never = -std::numeric_limits<double>::infinity();
}

AudioSender::AudioSender(Clock *clock)
    : m_clock(clock ? *clock : Clock::system())
    , m_lastNotified(never)
    , m_lastLoud(never)
    , m_queue(QStringLiteral("ai.brightloom.kestro.audio"))
{
    // Emptying with resize(0) elsewhere keeps this capacity, and a remainder is always shorter
    // than one message.
    m_pending.reserve(messageSize);
    m_gate.recentLoud.reserve(16);
}

AudioSender::~AudioSender() = default;

void AudioSender::setOnVoice(std::function<void()> onVoice)
{
    m_queue.async([this, onVoice = std::move(onVoice)]() mutable { m_onVoice = std::move(onVoice); });
}

void AudioSender::push(QByteArray chunk, float level)
{
#ifdef __linux__
    m_captureProcessor.store(sched_getcpu(), std::memory_order_relaxed);
#endif
    m_queue.async([this, chunk = std::move(chunk), level] { pushNow(chunk, level); });
}

void AudioSender::attach(std::shared_ptr<AudioStream> stream)
{
    m_queue.async([this, stream = std::move(stream)]() mutable { attachNow(std::move(stream)); });
}

void AudioSender::detach(bool sendAll)
{
    m_queue.async([this, sendAll] { detachNow(sendAll); });
}

void AudioSender::reset()
{
    m_queue.async([this] { resetNow(); });
}

AudioSender::Seconds AudioSender::sinceLoud() const
{
    double lastLoud;
    {
        std::lock_guard lock(m_lastLoudLock);
        lastLoud = m_lastLoud;
    }
    return Seconds(m_clock.uptime() - lastLoud);
}

void AudioSender::drain()
{
    m_queue.drain();
}

void AudioSender::keepToCaptureProcessor()
{
#ifdef __linux__
    const int processor = m_captureProcessor.load(std::memory_order_relaxed);
    if (processor < 0 || processor == m_keptTo || processor >= CPU_SETSIZE)
        return;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(processor, &only);
    // Where that is refused (a processor this thread may not use), the thread
    // stays where it may run; it is not tried again until the capture moves.
    pthread_setaffinity_np(pthread_self(), sizeof only, &only);
    m_keptTo = processor;
#endif
}

void AudioSender::pushNow(const QByteArray &chunk, float level)
{
    keepToCaptureProcessor();

    // Times are taken when the item runs, not when it was queued.
    const double now = m_clock.uptime();
    const double duration = double(chunk.size()) / PCM16k::bytesPerSecond;

    // Read before update, which may overwrite it; the burst test below needs the earlier time.
    const double previousLoud = m_gate.lastLoud;
    const bool voice = m_gate.update(level, Seconds(duration), now);
    const bool loud = m_gate.lastLoud == now;
    if (loud) {
        std::lock_guard lock(m_lastLoudLock);
        m_lastLoud = now;
    }

    // The gate has already run, so sinceLoud stays current while streaming, but the backlog and
    // the burst are left alone.
    if (m_stream) {
        send(chunk);
        return;
    }

    // A chunk's time marks its end, so the burst starts one duration earlier. Loud chunks closer
    // together than burstGap extend the same burst.
    if (loud && (Seconds(now - previousLoud) > burstGap || !m_burstStart))
        m_burstStart = now - duration;

    m_backlog.append(chunk);
    m_backlogEnd = now;

    if (voice && Seconds(now - m_lastNotified) > notifyInterval) {
        m_lastNotified = now;
        if (m_onVoice)
            m_onVoice();
    }
}

void AudioSender::attachNow(std::shared_ptr<AudioStream> stream)
{
    m_stream = std::move(stream);
    m_pending.resize(0);
    const double now = m_clock.uptime();

    qsizetype count;
    if (m_sendAll) {
        count = m_backlog.size();
    } else {
        // A burst start of 19.5 and a backlog end of 20.5 give a start of 18.5, so 2 s, 32000
        // samples or 64000 bytes at 16 kHz. Truncating to samples before doubling avoids cutting
        // one in half.
        const double start = m_burstStart.value_or(now) - preRoll.count();
        const double samples = std::trunc((m_backlogEnd - start) * PCM16k::sampleRate);
        // Clamp in double first: a window that ends before it begins is negative.
        count = static_cast<qsizetype>(std::clamp(2.0 * samples, 0.0, static_cast<double>(m_backlog.size())));
    }
    const QByteArray tail = m_backlog.last(count);
    m_backlog.clear();
    m_burstStart.reset();
    m_sendAll = false;
    send(tail);
}

void AudioSender::detachNow(bool sendAll)
{
    // The backlog is empty at this point, as attachNow cleared it and pushNow skips it while
    // streaming; sending all of it later means the audio since this detach. A second detach leaves
    // the first one's choice in force.
    if (m_stream)
        m_sendAll = sendAll;
    m_stream.reset();
    m_pending.resize(0);
    m_burstStart.reset();
}

void AudioSender::resetNow()
{
    m_stream.reset();
    m_pending.resize(0);
    m_backlog.clear();
    m_burstStart.reset();
    m_sendAll = false;
    m_gate = VoiceGate{};
    // The fresh gate does not have the room reserved in the constructor.
    m_gate.recentLoud.reserve(16);
    std::lock_guard lock(m_lastLoudLock);
    m_lastLoud = never;
}

void AudioSender::send(QByteArrayView data)
{
    if (!m_stream)
        return;
    // Every message is exactly messageSize bytes; a remainder waits for the audio
    // that completes it. Each message owns its bytes, as it may be sent from
    // another thread after this returns.
    if (!m_pending.isEmpty()) {
        // With a quarter message pending and one and a half arriving, three quarters complete the
        // first message and the other three quarters become the new remainder.
        const qsizetype fill = std::min(messageSize - m_pending.size(), data.size());
        m_pending.append(data.first(fill));
        data = data.sliced(fill);
        if (m_pending.size() < messageSize)
            return;
        m_stream->sendBinary(QByteArray(m_pending.constData(), messageSize));
        m_pending.resize(0);
    }
    while (data.size() >= messageSize) {
        m_stream->sendBinary(QByteArray(data.constData(), messageSize));
        data = data.sliced(messageSize);
    }
    m_pending.append(data);
}
