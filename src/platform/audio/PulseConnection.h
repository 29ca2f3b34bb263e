#pragma once

// The connection to the PulseAudio server that PulseAudioHardware's parts share:
// one threaded main loop, whose thread is the audio I/O thread, and one context
// on it. Private to this folder.

#include <QByteArray>
#include <QString>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class FolderWatch;
class PulseInputCapture;
class PulseTapCapture;

namespace Pulse {

// Capture callbacks come about this often.
constexpr std::chrono::microseconds fragment{20000};

// Holds the main loop's lock for a call from outside the loop's thread.
class LoopLock
{
public:
    explicit LoopLock(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

struct SourceInfo
{
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    QString description;
    pa_sample_spec spec{};
    pa_channel_map map{};
    bool monitor = false;
};

SourceInfo toSource(const pa_source_info *info);

// The process id a client or stream names; 0 when it names none.
std::uint32_t processID(pa_proplist *props);

// Collects the answer of one list or by-index query; runs on the loop thread.
template <typename Info, typename Item>
struct Query
{
    pa_threaded_mainloop *loop;
    Item (*convert)(const Info *);
    std::vector<Item> items;
    bool failed = false;

    static void callback(pa_context *, const Info *info, int eol, void *userdata)
    {
        auto *self = static_cast<Query *>(userdata);
        if (eol < 0)
            self->failed = true;
        else if (eol == 0 && info)
            self->items.push_back(self->convert(info));
        if (eol != 0)
            pa_threaded_mainloop_signal(self->loop, 0);
    }
};

// Buffer attributes asking for a callback every fragment.
pa_buffer_attr recordAttributes(const pa_sample_spec &spec);

// Disconnects and drops a stream without calling back again.
void releaseStream(pa_stream *stream);

} // namespace Pulse

// Members marked "lock held" need the loop's lock (or the loop's thread).
class PulseConnection
{
public:
    // The server to use; empty for the library's own choice.
    explicit PulseConnection(const QString &server);
    // The captures are gone by now: the hardware outlives them.
    ~PulseConnection();

    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }
    bool isReady() const { return m_ready; }

    // Lock held. Connects when needed, waiting for the server; false when it
    // cannot be reached. A server that could not be reached is tried again only
    // after a wait that grows (1 s, 2, 4 … up to 30 s), or at once when its
    // socket's folder changed; until then the call fails without trying.
    bool connect();
    static constexpr std::chrono::seconds longestRetryWait{30};
    // Lock held. Waits for an operation; false when it failed or the connection broke.
    bool run(pa_operation *op);
    // Lock held. Waits until a stream is recording; false when it failed.
    bool waitReady(pa_stream *stream);
    // The last failure's error code.
    int error() const { return m_lastError != 0 ? m_lastError : PA_ERR_UNKNOWN; }
    void noteError() { m_lastError = m_context ? pa_context_errno(m_context) : PA_ERR_CONNECTIONTERMINATED; }

    // Lock held, connected.
    std::optional<std::string> defaultSourceName();
    std::optional<std::vector<Pulse::SourceInfo>> sources();
    std::optional<Pulse::SourceInfo> source(const std::string &name);

    // On the loop thread: what the facade turns into its signals.
    std::function<void()> onDefaultInputChanged;
    std::function<void()> onDevicesChanged;

    // The running captures, which the server's events reach (lock held).
    std::set<PulseInputCapture *> inputs;
    std::set<PulseTapCapture *> taps;

private:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // Whether an attempt may be made now: no wait is running, it is over, or
    // the socket's folder changed.
    bool retryDue();
    void attemptFailed();
    void dropContext();
    static void onContextState(pa_context *context, void *userdata);
    static void onEvent(pa_context *context, pa_subscription_event_type_t type, std::uint32_t index, void *userdata);
    static void onSourceChanged(pa_context *, const pa_source_info *info, int eol, void *userdata);
    static void onServerChanged(pa_context *, const pa_server_info *info, void *userdata);
    // The server went away: everything recorded from it has ended.
    void lost();

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    const std::string m_server;
    bool m_ready = false;
    int m_lastError = 0;
    std::string m_defaultSource;
    int m_failedInARow = 0;
    std::optional<SteadyTime> m_nextAttempt;
    std::unique_ptr<FolderWatch> m_watch; // made at the first failure
};
