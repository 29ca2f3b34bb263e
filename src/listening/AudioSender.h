#pragma once

#include "listening/ByteRing.h"
#include "listening/PCM16k.h"
#include "platform/base/SerialQueue.h"
#include "listening/VoiceGate.h"

#include <QByteArray>

#include <atomic>
#include <chrono>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AudioStream;
class Clock;

// Decides what of one speaker's audio reaches the speech service.
//
// While no stream is attached it keeps the newest 10 s in a backlog and runs a
// voice gate over the chunk levels; voice calls `onVoice` (at most every 0.5 s)
// so the owner can open a stream. An attached stream first gets the backlog from
// 1 s before the burst began (or, without a burst, from 1 s before the attach;
// everything after a detach with sendAll), then every live chunk, cut into
// messages of exactly PCM16k::chunkBytes.
//
// Thread model: every call may come from any thread and only queues a work item
// on the sender's serial queue "ai.brightloom.kestro.audio"; all state lives on
// that queue, so items run in call order and need no lock. The one exception is
// the time of the last loud chunk, which sinceLoud() reads synchronously under a
// lock held for a single read or write. push() is what the capture thread calls:
// it never waits for the sender's work.
//
// The sender's thread keeps to the processor the audio last came from. It
// sleeps between chunks; woken where the capture thread has just run, it costs
// a fraction of a wake on a processor that has gone idle (on a virtual machine
// that wake can cost more than the chunk's whole work), and the chunk is still
// in that processor's cache. It follows when the capture thread moves.
class AudioSender
{
public:
    static constexpr qsizetype messageSize = PCM16k::chunkBytes;
    static constexpr qsizetype backlogBytes = 10 * PCM16k::bytesPerSecond;
    using Seconds = std::chrono::duration<double>;
    static constexpr Seconds preRoll{1.0};
    static constexpr Seconds burstGap{1.0};
    static constexpr Seconds notifyInterval{0.5};

    explicit AudioSender(Clock *clock = nullptr);
    // Runs the work still queued, then stops the queue.
    ~AudioSender();

    AudioSender(const AudioSender &) = delete;
    AudioSender &operator=(const AudioSender &) = delete;

    // Called on the sender's queue when voice is heard and no stream is attached;
    // the owner hops to its own thread. Set once, before the first push.
    void setOnVoice(std::function<void()> onVoice);

    // One chunk of PCM16k and its level in dB.
    void push(QByteArray chunk, float level);
    // A stream that is open and configured. Replaces (never closes) one attached
    // before.
    void attach(std::shared_ptr<AudioStream> stream);
    // Forgets the attached stream. sendAll: the next attach sends the whole
    // backlog (the stream broke and everything since should reach the next one).
    // Ignored when nothing is attached.
    void detach(bool sendAll);
    // Forgets everything buffered and the gate's history.
    void reset();

    // The time since the last loud chunk; infinity before the first one and
    // after a reset. Answers at once, on the caller's thread.
    Seconds sinceLoud() const;

    // Waits until every work item queued so far has run.
    void drain();

private:
    void pushNow(const QByteArray &chunk, float level);
    void keepToCaptureProcessor();
    void attachNow(std::shared_ptr<AudioStream> stream);
    void detachNow(bool sendAll);
    void resetNow();
    void send(QByteArrayView data);

    Clock &m_clock;

    // Owned by the queue.
    std::function<void()> m_onVoice;
    std::shared_ptr<AudioStream> m_stream;
    QByteArray m_pending;
    ByteRing m_backlog{backlogBytes};
    VoiceGate m_gate;
    double m_lastNotified;
    std::optional<double> m_burstStart;
    double m_backlogEnd = 0;
    bool m_sendAll = false;

    mutable std::mutex m_lastLoudLock;
    double m_lastLoud;

    // The processor push() last ran on, -1 before the first; and, owned by the
    // queue, the one its thread was last kept to.
    std::atomic<int> m_captureProcessor{-1};
    int m_keptTo = -1;

    SerialQueue m_queue; // last: stops, running what is queued, before the state above goes
};
