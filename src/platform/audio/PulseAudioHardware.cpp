#include "platform/audio/PulseAudioHardware.h"

#include <QSet>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Per-stream monitoring came with protocol 13 (PulseAudio 0.9.11).
constexpr std::uint32_t tapProtocolVersion = 13;
// The tap's mix: what the server resamples every tapped stream to.
constexpr std::uint32_t tapRate = 48000;
constexpr int tapChannels = 2;
// A tapped stream that falls this far behind the others (a paused one) is
// mixed in as silence rather than holding the rest back.
constexpr std::size_t tapLagFrames = tapRate / 10;
// Capture callbacks come about this often.
constexpr pa_usec_t fragmentUsec = 20000;

// Holds the main loop's lock for a call from outside the loop's thread.
class LoopLock
{
public:
    explicit LoopLock(pa_threaded_mainloop *loop)
        : m_loop(loop)
    {
        pa_threaded_mainloop_lock(m_loop);
    }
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

std::uint32_t processID(pa_proplist *props)
{
    const char *text = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text)
        return 0;
    bool ok = false;
    const uint id = QByteArray(text).toUInt(&ok);
    return ok ? id : 0;
}

struct ClientInfo
{
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t pid = 0;
    QString name;
};

ClientInfo toClient(const pa_client_info *info)
{
    ClientInfo client;
    client.index = info->index;
    client.pid = processID(info->proplist);
    const char *id = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_ID);
    const char *binary = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    client.name = QString::fromUtf8(id && *id ? id : binary ? binary : "");
    return client;
}

struct RecordingInfo
{
    std::uint32_t client = PA_INVALID_INDEX;
    std::uint32_t source = PA_INVALID_INDEX;
    bool corked = false;
};

RecordingInfo toRecording(const pa_source_output_info *info)
{
    return {info->client, info->source, info->corked != 0};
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

// Collects the answer of one list or by-index query; runs on the loop thread.
template<typename Info, typename Item>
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

} // namespace

struct PulseAudioHardware::Impl
{
    struct ListenerEntry
    {
        enum Kind { Device, Default, Tap } kind;
        DeviceID device = 0;
        DeviceProperty property = DeviceProperty::Alive;
        TapID tap = 0;
        Listener call;
    };

    struct Input
    {
        Impl *impl;
        pa_stream *stream = nullptr;
        DeviceID device = 0;
        IOCallback callback;
        std::size_t frameBytes = 0;
        bool ready = false;
    };

    struct Tap;
    struct TapStream
    {
        Tap *tap;
        std::uint32_t sinkInput;
        pa_stream *stream = nullptr;
        std::vector<float> pending; // interleaved stereo, not yet mixed
        bool lost = false;
    };

    struct Tap
    {
        Impl *impl;
        TapID id;
        QSet<std::uint32_t> pids;
        IOCallback callback;
        bool started = false;
        std::map<std::uint32_t, std::unique_ptr<TapStream>> streams; // by sink input
        std::vector<float> mix;
    };

    explicit Impl(QString server)
        : server(server.toStdString())
    {
        loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_set_name(loop, "ai.brightloom.kestro.audio-io");
        pa_threaded_mainloop_start(loop);
    }

    ~Impl()
    {
        {
            LoopLock lock(loop);
            for (auto &[id, input] : inputs)
                releaseStream(input->stream);
            inputs.clear();
            for (auto &[id, tap] : taps)
                releaseTap(*tap);
            taps.clear();
            listeners.clear();
            dropContext();
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // --- the connection (loop lock held) ---

    bool connect()
    {
        if (context) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                dropContext();
        }
        if (!context) {
            pa_proplist *props = pa_proplist_new();
            pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quillo");
            pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ai.brightloom.kestro");
            context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Quillo", props);
            pa_proplist_free(props);
            if (!context) {
                lastError = PA_ERR_INTERNAL;
                return false;
            }
            pa_context_set_state_callback(context, &Impl::onContextState, this);
            pa_context_set_subscribe_callback(context, &Impl::onEvent, this);
            if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                   nullptr) < 0) {
                lastError = pa_context_errno(context);
                dropContext();
                return false;
            }
        }
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                lastError = pa_context_errno(context);
                dropContext();
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        ready = true;
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER
                                                              | PA_SUBSCRIPTION_MASK_SINK_INPUT);
        if (pa_operation *op = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(op);
        defaultSource = defaultSourceName().value_or(std::string());
        return true;
    }

    void dropContext()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        ready = false;
    }

    static void onContextState(pa_context *context, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        pa_threaded_mainloop_signal(self->loop, 0);
        if (context != self->context || !self->ready)
            return;
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            // The server went away: everything recorded from it has ended.
            self->ready = false;
            self->fireAll();
        }
    }

    // Waits for an operation; false when it failed or the connection broke.
    bool run(pa_operation *op)
    {
        if (!op) {
            lastError = context ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED;
            return false;
        }
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop);
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        if (!done)
            lastError = context ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED;
        return done;
    }

    int error() const { return lastError != 0 ? lastError : PA_ERR_UNKNOWN; }

    // --- synchronous queries (loop lock held, connected) ---

    std::optional<std::string> defaultSourceName()
    {
        struct Answer
        {
            pa_threaded_mainloop *loop;
            std::optional<std::string> name;
        } answer{loop, std::nullopt};
        auto callback = [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *answer = static_cast<Answer *>(userdata);
            if (info && info->default_source_name)
                answer->name = info->default_source_name;
            pa_threaded_mainloop_signal(answer->loop, 0);
        };
        if (!run(pa_context_get_server_info(context, callback, &answer)))
            return std::nullopt;
        return answer.name;
    }

    std::optional<std::vector<SourceInfo>> sources()
    {
        Query<pa_source_info, SourceInfo> query{loop, &toSource};
        if (!run(pa_context_get_source_info_list(context, &decltype(query)::callback, &query)) || query.failed)
            return std::nullopt;
        return std::move(query.items);
    }

    std::optional<SourceInfo> source(DeviceID device)
    {
        if (device == 0)
            return std::nullopt;
        Query<pa_source_info, SourceInfo> query{loop, &toSource};
        if (!run(pa_context_get_source_info_by_index(context, device - 1, &decltype(query)::callback, &query))
            || query.failed || query.items.empty())
            return std::nullopt;
        return query.items.front();
    }

    std::optional<SourceInfo> source(const std::string &name)
    {
        Query<pa_source_info, SourceInfo> query{loop, &toSource};
        if (!run(pa_context_get_source_info_by_name(context, name.c_str(), &decltype(query)::callback, &query))
            || query.failed || query.items.empty())
            return std::nullopt;
        return query.items.front();
    }

    // --- listeners (loop lock held) ---

    ListenerID addListener(ListenerEntry entry)
    {
        const ListenerID id = nextID++;
        listeners.emplace(id, std::move(entry));
        return id;
    }

    template<typename Match>
    void fire(Match match)
    {
        // Copied first: a listener only queues work, but the map must not
        // change under the loop.
        std::vector<Listener> due;
        for (const auto &[id, entry] : listeners) {
            if (match(entry))
                due.push_back(entry.call);
        }
        for (const Listener &call : due)
            call();
    }

    void fireDevice(DeviceID device, DeviceProperty property)
    {
        fire([&](const ListenerEntry &entry) {
            return entry.kind == ListenerEntry::Device && entry.device == device && entry.property == property;
        });
    }

    void fireAll()
    {
        fire([](const ListenerEntry &entry) {
            return entry.kind != ListenerEntry::Device || entry.property == DeviceProperty::Alive;
        });
    }

    static void onEvent(pa_context *context, pa_subscription_event_type_t type, std::uint32_t index, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        switch (facility) {
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                self->baselines.erase(index + 1);
                self->fireDevice(index + 1, DeviceProperty::Alive);
            } else if (kind == PA_SUBSCRIPTION_EVENT_CHANGE && self->baselines.count(index + 1)) {
                if (pa_operation *op = pa_context_get_source_info_by_index(context, index, &Impl::onSourceChanged, self))
                    pa_operation_unref(op);
            }
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            if (pa_operation *op = pa_context_get_server_info(context, &Impl::onServerChanged, self))
                pa_operation_unref(op);
            break;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                for (auto &[id, tap] : self->taps)
                    self->dropTapStream(*tap, index);
            } else if (!self->taps.empty()) {
                self->followPlayback(index);
            }
            break;
        default:
            break;
        }
    }

    static void onSourceChanged(pa_context *, const pa_source_info *info, int eol, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        if (eol != 0 || !info)
            return;
        const auto found = self->baselines.find(info->index + 1);
        if (found == self->baselines.end())
            return;
        // Volume and state changes come as changes too; only the format counts.
        const SourceInfo before = found->second;
        found->second = toSource(info);
        if (before.spec.rate != info->sample_spec.rate)
            self->fireDevice(info->index + 1, DeviceProperty::NominalSampleRate);
        if (before.spec.channels != info->sample_spec.channels
            || !pa_channel_map_equal(&before.map, &info->channel_map))
            self->fireDevice(info->index + 1, DeviceProperty::StreamConfiguration);
    }

    static void onServerChanged(pa_context *, const pa_server_info *info, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        if (!info)
            return;
        const std::string name = info->default_source_name ? info->default_source_name : "";
        if (name == self->defaultSource)
            return;
        self->defaultSource = name;
        self->fire([](const ListenerEntry &entry) { return entry.kind == ListenerEntry::Default; });
    }

    // --- capture from a device (loop thread) ---

    static void onInputRead(pa_stream *stream, std::size_t, void *userdata)
    {
        auto *input = static_cast<Input *>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void *data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // A hole (no data) still says that the device is alive.
            input->callback(data ? AudioBufferView{data, bytes / input->frameBytes} : AudioBufferView{});
            pa_stream_drop(stream);
        }
    }

    static void onInputState(pa_stream *stream, void *userdata)
    {
        auto *input = static_cast<Input *>(userdata);
        pa_threaded_mainloop_signal(input->impl->loop, 0);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            input->ready = true;
        } else if (input->ready && !PA_STREAM_IS_GOOD(state)) {
            // The server ended the capture: the device is no longer usable.
            input->ready = false;
            input->impl->fireDevice(input->device, DeviceProperty::Alive);
        }
    }

    static void releaseStream(pa_stream *stream)
    {
        if (!stream)
            return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    // Waits until a stream is recording; false when it failed.
    bool waitReady(pa_stream *stream)
    {
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state)) {
                lastError = context ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED;
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
    }

    // --- taps (loop thread, or loop lock held) ---

    static pa_sample_spec tapSpec() { return {PA_SAMPLE_FLOAT32LE, tapRate, tapChannels}; }

    // A monitor stream of one playback stream; false when it cannot be made.
    bool addTapStream(Tap &tap, std::uint32_t sinkInput)
    {
        const pa_sample_spec spec = tapSpec();
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_stream *stream = pa_stream_new(context, "Quillo call audio", &spec, &map);
        if (!stream) {
            lastError = pa_context_errno(context);
            return false;
        }
        if (pa_stream_set_monitor_stream(stream, sinkInput) < 0) {
            lastError = pa_context_errno(context);
            pa_stream_unref(stream);
            return false;
        }
        auto entry = std::make_unique<TapStream>();
        entry->tap = &tap;
        entry->sinkInput = sinkInput;
        entry->stream = stream;
        pa_stream_set_read_callback(stream, &Impl::onTapRead, entry.get());
        pa_stream_set_state_callback(stream, &Impl::onTapState, entry.get());
        if (auto old = tap.streams.find(sinkInput); old != tap.streams.end())
            releaseStream(old->second->stream);
        tap.streams[sinkInput] = std::move(entry);
        return true;
    }

    // Starts recording one tapped stream. Without a device the server records
    // from the monitor of whichever output the playback stream is on.
    bool connectTapStream(TapStream &entry)
    {
        const pa_sample_spec spec = tapSpec();
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentUsec, &spec));
        if (pa_stream_connect_record(entry.stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            lastError = pa_context_errno(context);
            return false;
        }
        return true;
    }

    void dropTapStream(Tap &tap, std::uint32_t sinkInput)
    {
        const auto found = tap.streams.find(sinkInput);
        if (found == tap.streams.end())
            return;
        releaseStream(found->second->stream);
        tap.streams.erase(found);
    }

    void releaseTap(Tap &tap)
    {
        for (auto &[index, entry] : tap.streams)
            releaseStream(entry->stream);
        tap.streams.clear();
    }

    // A playback stream appeared or changed: tap it when it belongs to a tapped
    // process and is not recorded yet (a move to another output ends the monitor
    // stream, so it is made again).
    void followPlayback(std::uint32_t sinkInput)
    {
        auto callback = [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
            auto *self = static_cast<Impl *>(userdata);
            if (eol != 0 || !info)
                return;
            const std::uint32_t pid = processID(info->proplist);
            for (auto &[id, tap] : self->taps) {
                if (!tap->started || pid == 0 || !tap->pids.contains(pid))
                    continue;
                const auto found = tap->streams.find(info->index);
                if (found != tap->streams.end() && !found->second->lost)
                    continue;
                if (self->addTapStream(*tap, info->index) && !self->connectTapStream(*tap->streams[info->index]))
                    self->dropTapStream(*tap, info->index);
            }
        };
        if (pa_operation *op = pa_context_get_sink_input_info(context, sinkInput, callback, this))
            pa_operation_unref(op);
    }

    static void onTapState(pa_stream *stream, void *userdata)
    {
        auto *entry = static_cast<TapStream *>(userdata);
        Impl *self = entry->tap->impl;
        pa_threaded_mainloop_signal(self->loop, 0);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || entry->lost || !self->context)
            return;
        // Ended by the server: the playback stream went away or moved. Look at it
        // again once this callback is over, and follow it if it is still there.
        entry->lost = true;
        struct Later
        {
            Impl *impl;
            TapID tap;
            std::uint32_t sinkInput;
        };
        auto *later = new Later{self, entry->tap->id, entry->sinkInput};
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(self->loop),
            [](pa_mainloop_api *, void *userdata) {
                auto *later = static_cast<Later *>(userdata);
                Impl *self = later->impl;
                if (auto tap = self->taps.find(later->tap); tap != self->taps.end()) {
                    auto found = tap->second->streams.find(later->sinkInput);
                    if (found != tap->second->streams.end() && found->second->lost) {
                        self->dropTapStream(*tap->second, later->sinkInput);
                        if (self->context && self->ready)
                            self->followPlayback(later->sinkInput);
                    }
                }
                delete later;
            },
            later);
    }

    static void onTapRead(pa_stream *stream, std::size_t, void *userdata)
    {
        auto *entry = static_cast<TapStream *>(userdata);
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
        mixTap(*entry->tap);
    }

    // Hands on what every tapped stream has delivered, summed; a stream that
    // lags far behind the fullest one counts as silent for the difference.
    static void mixTap(Tap &tap)
    {
        std::size_t fewest = SIZE_MAX;
        std::size_t most = 0;
        for (const auto &[index, entry] : tap.streams) {
            const std::size_t frames = entry->pending.size() / tapChannels;
            fewest = std::min(fewest, frames);
            most = std::max(most, frames);
        }
        if (tap.streams.empty())
            return;
        std::size_t frames = fewest;
        if (most > fewest + tapLagFrames)
            frames = most - tapLagFrames;
        if (frames == 0)
            return;
        tap.mix.assign(frames * tapChannels, 0.0f);
        for (auto &[index, entry] : tap.streams) {
            const std::size_t samples = std::min(frames * tapChannels, entry->pending.size());
            for (std::size_t i = 0; i < samples; ++i)
                tap.mix[i] += entry->pending[i];
            entry->pending.erase(entry->pending.begin(), entry->pending.begin() + static_cast<std::ptrdiff_t>(samples));
        }
        if (tap.callback)
            tap.callback(AudioBufferView{tap.mix.data(), frames});
    }

    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    const std::string server;
    bool ready = false;
    int lastError = 0;
    std::string defaultSource;
    std::uint64_t nextID = 1;
    std::map<ListenerID, ListenerEntry> listeners;
    std::map<DeviceID, SourceInfo> baselines; // the format each watched device had
    std::map<StreamID, std::unique_ptr<Input>> inputs;
    std::map<TapID, std::unique_ptr<Tap>> taps;
};

PulseAudioHardware::PulseAudioHardware(const QString &server)
    : d(std::make_unique<Impl>(server))
{
}

PulseAudioHardware::~PulseAudioHardware() = default;

bool PulseAudioHardware::isReachable()
{
    LoopLock lock(d->loop);
    return d->connect();
}

QList<AudioProcess> PulseAudioHardware::processes() const
{
    LoopLock lock(d->loop);
    if (!d->connect())
        return {};
    Query<pa_client_info, ClientInfo> clients{d->loop, &toClient};
    Query<pa_source_output_info, RecordingInfo> recordings{d->loop, &toRecording};
    if (!d->run(pa_context_get_client_info_list(d->context, &decltype(clients)::callback, &clients)) || clients.failed)
        return {};
    if (!d->run(pa_context_get_source_output_info_list(d->context, &decltype(recordings)::callback, &recordings))
        || recordings.failed)
        return {};
    const auto sources = d->sources();
    if (!sources)
        return {};

    QSet<std::uint32_t> monitors;
    for (const SourceInfo &source : *sources) {
        if (source.monitor)
            monitors.insert(source.index);
    }
    std::map<std::uint32_t, std::uint32_t> pidOfClient;
    QList<AudioProcess> list;
    for (const ClientInfo &client : clients.items) {
        // Clients without a process id are not processes on this machine.
        if (client.pid == 0)
            continue;
        pidOfClient[client.index] = client.pid;
        const bool known = std::any_of(list.cbegin(), list.cend(),
                                       [&](const AudioProcess &process) { return process.object == client.pid; });
        if (!known) {
            AudioProcess process;
            process.object = client.pid;
            process.pid = static_cast<std::int32_t>(client.pid);
            process.bundleID = client.name;
            list.append(process);
        }
    }
    for (const RecordingInfo &recording : recordings.items) {
        // Recording what an output plays is not using the microphone.
        if (recording.corked || monitors.contains(recording.source))
            continue;
        const auto client = pidOfClient.find(recording.client);
        if (client == pidOfClient.end())
            continue;
        for (AudioProcess &process : list) {
            if (process.object == client->second)
                process.runningInput = true;
        }
    }
    return list;
}

QList<AudioHardware::InputDevice> PulseAudioHardware::inputDevices()
{
    LoopLock lock(d->loop);
    if (!d->connect())
        return {};
    const auto sources = d->sources();
    QList<InputDevice> devices;
    if (!sources)
        return devices;
    for (const SourceInfo &source : *sources) {
        if (!source.monitor)
            devices.append({QString::fromStdString(source.name), source.description});
    }
    return devices;
}

std::optional<AudioHardware::DeviceID> PulseAudioHardware::defaultInputDevice()
{
    LoopLock lock(d->loop);
    if (!d->connect())
        return std::nullopt;
    const auto name = d->defaultSourceName();
    if (!name || name->empty())
        return std::nullopt;
    // With no microphone the server falls back to an output's monitor, which is
    // not an input for us.
    const auto source = d->source(*name);
    if (!source || source->monitor)
        return std::nullopt;
    return source->index + 1;
}

std::optional<AudioHardware::DeviceID> PulseAudioHardware::deviceForUID(const QString &uid)
{
    LoopLock lock(d->loop);
    if (uid.isEmpty() || !d->connect())
        return std::nullopt;
    const auto source = d->source(uid.toStdString());
    if (!source || source->monitor)
        return std::nullopt;
    return source->index + 1;
}

std::optional<AudioFormat> PulseAudioHardware::inputFormat(DeviceID device)
{
    LoopLock lock(d->loop);
    if (!d->connect())
        return std::nullopt;
    const auto source = d->source(device);
    if (!source || source->monitor || source->spec.rate == 0 || source->spec.channels == 0)
        return std::nullopt;
    // Float samples at the device's own rate and channels: the server converts
    // only the encoding, the resampling is ours.
    return AudioFormat{static_cast<double>(source->spec.rate), source->spec.channels, SampleType::Float32};
}

std::optional<QString> PulseAudioHardware::deviceName(DeviceID device)
{
    LoopLock lock(d->loop);
    if (!d->connect())
        return std::nullopt;
    const auto source = d->source(device);
    if (!source || source->description.isEmpty())
        return std::nullopt;
    return source->description;
}

int PulseAudioHardware::startInput(DeviceID device, const AudioFormat &format, IOCallback callback,
                                   StreamID *stream)
{
    LoopLock lock(d->loop);
    if (!d->connect())
        return d->error();
    const auto source = d->source(device);
    if (!source)
        return PA_ERR_NOENTITY;
    if (format.sampleType != SampleType::Float32 || format.channelCount != source->spec.channels)
        return PA_ERR_INVALID;

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format.sampleRate),
                              static_cast<std::uint8_t>(format.channelCount)};
    pa_stream *record = pa_stream_new(d->context, "Quillo microphone", &spec, &source->map);
    if (!record)
        return pa_context_errno(d->context);
    auto input = std::make_unique<Impl::Input>();
    input->impl = d.get();
    input->stream = record;
    input->device = device;
    input->callback = std::move(callback);
    input->frameBytes = pa_frame_size(&spec);
    pa_stream_set_read_callback(record, &Impl::onInputRead, input.get());
    pa_stream_set_state_callback(record, &Impl::onInputState, input.get());

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentUsec, &spec));
    // Not moved elsewhere when the device goes: its end restarts the input.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(record, source->name.c_str(), &attr, flags) < 0 || !d->waitReady(record)) {
        const int status = d->error();
        Impl::releaseStream(record);
        return status;
    }
    const StreamID id = d->nextID++;
    d->inputs.emplace(id, std::move(input));
    *stream = id;
    return 0;
}

void PulseAudioHardware::stopInput(StreamID stream)
{
    LoopLock lock(d->loop);
    const auto found = d->inputs.find(stream);
    if (found == d->inputs.end())
        return;
    Impl::releaseStream(found->second->stream);
    d->inputs.erase(found);
}

std::optional<AudioHardware::ListenerID> PulseAudioHardware::addDeviceListener(DeviceID device,
                                                                              DeviceProperty property,
                                                                              Listener listener)
{
    LoopLock lock(d->loop);
    if (!d->connect())
        return std::nullopt;
    if (!d->baselines.count(device)) {
        const auto source = d->source(device);
        if (!source)
            return std::nullopt;
        d->baselines[device] = *source;
    }
    return d->addListener({Impl::ListenerEntry::Device, device, property, 0, std::move(listener)});
}

std::optional<AudioHardware::ListenerID> PulseAudioHardware::addDefaultInputListener(Listener listener)
{
    LoopLock lock(d->loop);
    if (!d->connect())
        return std::nullopt;
    return d->addListener({Impl::ListenerEntry::Default, 0, DeviceProperty::Alive, 0, std::move(listener)});
}

void PulseAudioHardware::removeListener(ListenerID listener)
{
    LoopLock lock(d->loop);
    const auto found = d->listeners.find(listener);
    if (found == d->listeners.end())
        return;
    const DeviceID device = found->second.device;
    const bool watched = found->second.kind == Impl::ListenerEntry::Device;
    d->listeners.erase(found);
    if (watched) {
        const bool stillWatched = std::any_of(d->listeners.cbegin(), d->listeners.cend(), [&](const auto &entry) {
            return entry.second.kind == Impl::ListenerEntry::Device && entry.second.device == device;
        });
        if (!stillWatched)
            d->baselines.erase(device);
    }
}

bool PulseAudioHardware::supportsProcessTaps()
{
    LoopLock lock(d->loop);
    // A server that cannot be reached now says nothing about the one that will
    // be: making the tap reports that failure instead.
    if (!d->connect())
        return true;
    return pa_context_get_server_protocol_version(d->context) >= tapProtocolVersion;
}

int PulseAudioHardware::createProcessTap(const QList<std::uint32_t> &processes, TapID *tap)
{
    LoopLock lock(d->loop);
    if (!d->connect())
        return d->error();
    auto made = std::make_unique<Impl::Tap>();
    made->impl = d.get();
    made->id = d->nextID++;
    for (std::uint32_t pid : processes)
        made->pids.insert(pid);
    *tap = made->id;
    d->taps.emplace(made->id, std::move(made));
    return 0;
}

int PulseAudioHardware::tapFormat(TapID tap, AudioFormat *format)
{
    LoopLock lock(d->loop);
    if (!d->taps.count(tap))
        return PA_ERR_NOENTITY;
    *format = AudioFormat{static_cast<double>(tapRate), tapChannels, SampleType::Float32};
    return 0;
}

int PulseAudioHardware::addTapIOProc(TapID tap, IOCallback callback)
{
    LoopLock lock(d->loop);
    const auto found = d->taps.find(tap);
    if (found == d->taps.end())
        return PA_ERR_NOENTITY;
    if (!d->connect())
        return d->error();
    Impl::Tap &made = *found->second;
    made.callback = std::move(callback);
    Query<pa_sink_input_info, PlaybackInfo> playback{d->loop, &toPlayback};
    if (!d->run(pa_context_get_sink_input_info_list(d->context, &decltype(playback)::callback, &playback))
        || playback.failed)
        return d->error();
    for (const PlaybackInfo &stream : playback.items) {
        if (stream.pid != 0 && made.pids.contains(stream.pid) && !d->addTapStream(made, stream.index))
            return d->error();
    }
    return 0;
}

int PulseAudioHardware::startTap(TapID tap)
{
    LoopLock lock(d->loop);
    const auto found = d->taps.find(tap);
    if (found == d->taps.end())
        return PA_ERR_NOENTITY;
    Impl::Tap &made = *found->second;
    std::vector<std::uint32_t> indexes;
    for (const auto &[index, entry] : made.streams)
        indexes.push_back(index);
    for (std::uint32_t index : indexes) {
        Impl::TapStream &entry = *made.streams[index];
        if (!d->connectTapStream(entry))
            return d->error();
        if (!d->waitReady(entry.stream)) {
            // A playback stream that ended meanwhile is simply not heard.
            if (!d->ready)
                return d->error();
            d->dropTapStream(made, index);
        }
    }
    made.started = true;
    return 0;
}

std::optional<AudioHardware::ListenerID> PulseAudioHardware::addTapFormatListener(TapID tap, Listener listener)
{
    LoopLock lock(d->loop);
    if (!d->taps.count(tap))
        return std::nullopt;
    return d->addListener({Impl::ListenerEntry::Tap, 0, DeviceProperty::Alive, tap, std::move(listener)});
}

void PulseAudioHardware::destroyTap(TapID tap)
{
    LoopLock lock(d->loop);
    const auto found = d->taps.find(tap);
    if (found == d->taps.end())
        return;
    d->releaseTap(*found->second);
    d->taps.erase(found);
}
