/*
 * Keeps one connection to the sound server on a threaded main loop and turns the library's
 * asynchronous replies into calls that wait. Callers hold the loop's lock and call connect()
 * before they ask anything; the wait gives the lock up until a callback on the loop's thread
 * signals. Failed attempts are spaced out, and a change in the socket's folder cuts the wait
 * short. Server events run on the loop's thread and go to the registered captures and taps, or to
 * the two change callbacks; when a working connection breaks, the captures and taps are ended.
 */
#include "platform/audio/PulseConnection.h"

#include "platform/audio/PulseInputCapture.h"
#include "platform/audio/PulseTapCapture.h"
#include "platform/base/FolderWatch.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace Pulse {

// Copies everything, since the info is valid only during the library's callback. A source that
// belongs to a sink is that sink's monitor; real inputs carry PA_INVALID_INDEX there.
SourceInfo toSource(const pa_source_info *info)
{
    SourceInfo source;
    source.index = info->index;
    source.name = info->name ? info->name : "";
    source.description = QString::fromUtf8(info->description ? info->description : "");
    source.spec = info->sample_spec;
    source.map = info->channel_map;
    source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    return source;
}

// Gives 0 for a missing property and for text that is not a plain number, such as "12a", so
// callers need to check only for 0.
std::uint32_t processID(pa_proplist *props)
{
    const char *text = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text)
        return 0;
    bool ok = false;
    const uint id = QByteArray(text).toUInt(&ok);
    return ok ? id : 0;
}

pa_buffer_attr recordAttributes(const pa_sample_spec &spec)
{
    pa_buffer_attr attr;
    // All bits set is the library's mark for "choose the default", so every field but the fragment
    // size is left to it.
    std::memset(&attr, 0xff, sizeof attr);
    // The fragment length, taken as microseconds, becomes bytes of this format: 10 ms of stereo
    // float at 48 kHz would be 480 frames of 8 bytes, or 3840.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(fragment.count()), &spec));
    return attr;
}

// Drops a stream and the caller's reference to it; call it with the loop locked. The callbacks go
// first, so that disconnecting cannot call back into an owner that is being torn down. A stream
// that already failed or ended is not disconnected again, only released.
void releaseStream(pa_stream *stream)
{
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

// The folder of the server's socket, where a server that starts shows up:
// the server named, else the one PULSE_SERVER names, else the user's own. Empty
// for a server on the network, which shows up nowhere to watch.
QString socketFolder(const std::string &server)
{
    QString address = QString::fromStdString(server);
    if (address.isEmpty())
        address = qEnvironmentVariable("PULSE_SERVER");
    if (address.isEmpty()) {
        // This variable names the socket's folder itself, while XDG_RUNTIME_DIR names its parent.
        if (const QString runtime = qEnvironmentVariable("PULSE_RUNTIME_PATH"); !runtime.isEmpty())
            return runtime;
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/pulse");
    }
    // The first address of a list, without the machine it is meant for.
    QString first = address.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
    // For example "{box}unix:/tmp/pulse/native" loses "{box}" here and "unix:" below, and the
    // result is "/tmp/pulse". An address like "tcp:host" does not start with a slash and gives an
    // empty folder.
    if (first.startsWith(QLatin1Char('{')))
        first = first.mid(first.indexOf(QLatin1Char('}')) + 1);
    if (first.startsWith(QLatin1String("unix:")))
        first = first.mid(5);
    return first.startsWith(QLatin1Char('/')) ? QFileInfo(first).path() : QString();
}

} // namespace Pulse

using namespace Pulse;

// Starts only the loop's thread; the server is first contacted by connect().
PulseConnection::PulseConnection(const QString &server) : m_server(server.toStdString())
{
    m_loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_loop, "ai.brightloom.kestro.audio-io");
    pa_threaded_mainloop_start(m_loop);
}

PulseConnection::~PulseConnection()
{
    {
        // The context must go under the lock, but the lock must be released before the loop is
        // stopped: stopping waits for the loop's thread, which may itself need the lock to finish.
        LoopLock lock(m_loop);
        dropContext();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

// Returns true at once when the context is ready, waits for one still being set up, and replaces
// one that failed. Needs the loop's lock and must not run on the loop's thread, where waiting
// would block the very thread that delivers the answer.
bool PulseConnection::connect()
{
    if (m_context) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            dropContext();
    }
    if (!m_context) {
        // Until the next attempt is due, calls fail at once without touching the server. The
        // earlier error code stays, and a zero is replaced so that the failure does not read as
        // success.
        if (!retryDue()) {
            if (m_lastError == 0)
                m_lastError = PA_ERR_CONNECTIONREFUSED;
            return false;
        }
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quillo");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ai.brightloom.kestro");
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Quillo", props);
        pa_proplist_free(props);
        if (!m_context) {
            m_lastError = PA_ERR_INTERNAL;
            attemptFailed();
            return false;
        }
        // Set before connecting, so that no state change goes by without waking the wait below.
        pa_context_set_state_callback(m_context, &PulseConnection::onContextState, this);
        pa_context_set_subscribe_callback(m_context, &PulseConnection::onEvent, this);
        if (pa_context_connect(m_context, m_server.empty() ? nullptr : m_server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0) {
            // The error belongs to the context, so it is read before the context is dropped.
            m_lastError = pa_context_errno(m_context);
            dropContext();
            attemptFailed();
            return false;
        }
    }
    // The state is checked before each wait and again after it, because a signal may have been
    // meant for another waiter.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            m_lastError = pa_context_errno(m_context);
            dropContext();
            attemptFailed();
            return false;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    // From here on onContextState treats a failure as a lost connection; before this, the loop
    // above handles it.
    m_ready = true;
    m_failedInARow = 0;
    m_nextAttempt.reset();
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
                                                          PA_SUBSCRIPTION_MASK_SINK_INPUT);
    if (pa_operation *op = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(op);
    // The baseline onServerChanged compares with, so that only a different default source is
    // reported.
    m_defaultSource = defaultSourceName().value_or(std::string());
    return true;
}

// The first attempt is always due, as no time has been set yet.
bool PulseConnection::retryDue()
{
    // Taken in every time, so that only a change after this attempt counts. A
    // server that came back starts the waits over.
    if (m_watch && m_watch->changed()) {
        m_failedInARow = 0;
        return true;
    }
    return !m_nextAttempt || std::chrono::steady_clock::now() >= *m_nextAttempt;
}

// Doubles the wait with each failure in a row: 1 s, 2 s, 4 s and so on, up to longestRetryWait.
// The count stops at 16, which keeps the shift at 15 or less and so within an int.
void PulseConnection::attemptFailed()
{
    if (!m_watch) {
        if (const QString folder = socketFolder(m_server); !folder.isEmpty())
            m_watch = std::make_unique<FolderWatch>(folder);
    }
    m_failedInARow = std::min(m_failedInARow + 1, 16);
    const std::chrono::milliseconds wait = std::min<std::chrono::milliseconds>(
        std::chrono::seconds(1) * (1 << (m_failedInARow - 1)), longestRetryWait);
    m_nextAttempt = std::chrono::steady_clock::now() + wait;
}

// Clears the callbacks before disconnecting, so a deliberate drop does not reach onContextState
// and is not announced as a loss.
void PulseConnection::dropContext()
{
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    m_ready = false;
}

// Runs on the loop's thread. The signal comes first because connect(), run() and waitReady() may
// all be waiting for this change. Clearing m_ready before lost() makes one broken connection count
// once; the dead context stays until connect() replaces it.
void PulseConnection::onContextState(pa_context *context, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    pa_threaded_mainloop_signal(self->m_loop, 0);
    if (context != self->m_context || !self->m_ready)
        return;
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        self->m_ready = false;
        self->lost();
    }
}

void PulseConnection::lost()
{
    // Copied first: a receiver only queues work, but the sets must not change
    // under the loop.
    const std::vector<PulseInputCapture *> ended(inputs.begin(), inputs.end());
    for (PulseInputCapture *input : ended)
        input->end();
    const std::vector<PulseTapCapture *> tapsEnded(taps.begin(), taps.end());
    for (PulseTapCapture *tap : tapsEnded)
        tap->end();
    if (onDefaultInputChanged)
        onDefaultInputChanged();
}

// Waits for an operation and releases it, so the caller must not use it afterwards. True means
// only that the operation completed; whether the server had an answer shows in what the callback
// stored. The callback has to signal the loop, or the wait would not wake.
bool PulseConnection::run(pa_operation *op)
{
    if (!op) {
        noteError();
        return false;
    }
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_loop);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    if (!done)
        noteError();
    return done;
}

// The same kind of wait for a stream, which stays the caller's even on failure. Its state callback
// must signal the loop.
bool PulseConnection::waitReady(pa_stream *stream)
{
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state)) {
            noteError();
            return false;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
}

// None covers both a failed request and a server that names no default.
std::optional<std::string> PulseConnection::defaultSourceName()
{
    struct Answer
    {
        pa_threaded_mainloop *loop;
        std::optional<std::string> name;
    } answer{m_loop, std::nullopt};
    auto callback = [](pa_context *, const pa_server_info *info, void *userdata) {
        auto *answer = static_cast<Answer *>(userdata);
        if (info && info->default_source_name)
            answer->name = info->default_source_name;
        pa_threaded_mainloop_signal(answer->loop, 0);
    };
    if (!run(pa_context_get_server_info(m_context, callback, &answer)))
        return std::nullopt;
    return answer.name;
}

// None means the query failed; an empty list means the server has no sources.
std::optional<std::vector<SourceInfo>> PulseConnection::sources()
{
    Query<pa_source_info, SourceInfo> query{m_loop, &toSource};
    if (!run(pa_context_get_source_info_list(m_context, &decltype(query)::callback, &query)) || query.failed)
        return std::nullopt;
    return std::move(query.items);
}

std::optional<SourceInfo> PulseConnection::source(const std::string &name)
{
    Query<pa_source_info, SourceInfo> query{m_loop, &toSource};
    if (!run(pa_context_get_source_info_by_name(m_context, name.c_str(), &decltype(query)::callback, &query)) ||
        query.failed || query.items.empty())
        return std::nullopt;
    return query.items.front();
}

// Runs on the loop's thread, so it must not use run(): the follow-up questions are sent without
// waiting and answered in onSourceChanged and onServerChanged. The type packs what changed and how
// into one number, hence the two masks.
void PulseConnection::onEvent(pa_context *context, pa_subscription_event_type_t type, std::uint32_t index, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            // A copy, so that a capture may leave the set while it is being ended.
            const std::vector<PulseInputCapture *> inputs(self->inputs.begin(), self->inputs.end());
            for (PulseInputCapture *input : inputs) {
                if (input->sourceIndex() == index)
                    input->end();
            }
        } else if (kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
            // Details are requested only for a source that a capture uses; other changes cost no
            // round trip.
            const bool watched = std::any_of(self->inputs.begin(), self->inputs.end(),
                                             [&](PulseInputCapture *input) { return input->sourceIndex() == index; });
            if (watched) {
                if (pa_operation *op = pa_context_get_source_info_by_index(context, index,
                                                                           &PulseConnection::onSourceChanged, self))
                    pa_operation_unref(op);
            }
        }
        // Only a source that came or went alters the device list.
        if (kind != PA_SUBSCRIPTION_EVENT_CHANGE && self->onDevicesChanged)
            self->onDevicesChanged();
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        if (pa_operation *op = pa_context_get_server_info(context, &PulseConnection::onServerChanged, self))
            pa_operation_unref(op);
        break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT: {
        const std::vector<PulseTapCapture *> taps(self->taps.begin(), self->taps.end());
        for (PulseTapCapture *tap : taps) {
            // New and changed streams are both handed to follow(), as a change may be a move to
            // another output.
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
                tap->dropStream(index);
            else
                tap->follow(index);
        }
        break;
    }
    default:
        break;
    }
}

// The library calls this once with the source and once more to mark the end, without one. Captures
// are matched again by index, since they may have changed while the answer was under way.
void PulseConnection::onSourceChanged(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    if (eol != 0 || !info)
        return;
    const SourceInfo now = toSource(info);
    const std::vector<PulseInputCapture *> inputs(self->inputs.begin(), self->inputs.end());
    for (PulseInputCapture *input : inputs) {
        if (input->sourceIndex() == now.index)
            input->sourceChanged(now);
    }
}

// The server also sends this event for other changes, such as a new default output, so the name is
// compared before anyone is told.
void PulseConnection::onServerChanged(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    if (!info)
        return;
    const std::string name = info->default_source_name ? info->default_source_name : "";
    if (name == self->m_defaultSource)
        return;
    self->m_defaultSource = name;
    if (self->onDefaultInputChanged)
        self->onDefaultInputChanged();
}
