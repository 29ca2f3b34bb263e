// PulseAudioHardware's questions about devices and processes: the server's
// sources, its default source, and its clients with their recording streams.

#include "platform/audio/PulseAudioHardware.h"

#include "platform/audio/PulseConnection.h"

#include <QSet>

#include <algorithm>
#include <map>

using namespace Pulse;

namespace {

// What processes() keeps of a client, copied out because the library's own record is valid only
// while its callback runs.
struct ClientInfo
{
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t pid = 0;
    QString name;
};

// Prefers a non-empty application id and falls back to the binary's name, so an id of "" with the
// binary "recorder" gives "recorder"; with neither, the name is empty.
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

// A recording stream reduced to what decides whether its client uses a microphone.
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

} // namespace

// Builds one entry per process id from three server queries, then marks the ones that record. If a
// query fails the result is empty, not a partial list. The lock is given up while a query waits,
// so the lists are not one snapshot and a stream may name a client the first list lacks.
QList<AudioProcess> PulseAudioHardware::processes() const
{
    LoopLock lock(d->loop());
    if (!d->connect())
        return {};
    // Both collectors sit on the stack and are handed to the library by address; that works
    // because run() returns only once the operation is over.
    Query<pa_client_info, ClientInfo> clients{d->loop(), &toClient};
    Query<pa_source_output_info, RecordingInfo> recordings{d->loop(), &toRecording};
    if (!d->run(pa_context_get_client_info_list(d->context(), &decltype(clients)::callback, &clients)) || clients.failed)
        return {};
    if (!d->run(pa_context_get_source_output_info_list(d->context(), &decltype(recordings)::callback, &recordings)) ||
        recordings.failed)
        return {};
    const auto sources = d->sources();
    if (!sources)
        return {};

    QSet<std::uint32_t> monitors;
    for (const SourceInfo &source : *sources) {
        if (source.monitor)
            monitors.insert(source.index);
    }
    // Recording streams name their client by index while the list is keyed by process id; this
    // links the two.
    std::map<std::uint32_t, std::uint32_t> pidOfClient;
    QList<AudioProcess> list;
    for (const ClientInfo &client : clients.items) {
        // Clients without a process id are not processes on this machine.
        if (client.pid == 0)
            continue;
        pidOfClient[client.index] = client.pid;
        // A process may hold several clients: 5 and 9, both with pid 1200, give one entry with
        // object 1200 that keeps the first one's name, and both indexes lead to it.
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
        // A stream without a client, or of a client skipped above, matches nothing here.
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

// A failed query and a server without microphones both give an empty list.
QList<AudioHardware::InputDevice> PulseAudioHardware::inputDevices()
{
    LoopLock lock(d->loop());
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

std::optional<QString> PulseAudioHardware::defaultInputUID()
{
    LoopLock lock(d->loop());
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
    return QString::fromStdString(source->name);
}

// An empty UID is turned down before the server is asked, and a source reporting no rate or no
// channels counts as unusable.
std::optional<AudioFormat> PulseAudioHardware::inputFormat(const QString &uid)
{
    LoopLock lock(d->loop());
    if (uid.isEmpty() || !d->connect())
        return std::nullopt;
    const auto source = d->source(uid.toStdString());
    if (!source || source->monitor || source->spec.rate == 0 || source->spec.channels == 0)
        return std::nullopt;
    // Float samples at the device's own rate and channels: the server converts
    // only the encoding, the resampling is ours.
    return AudioFormat{static_cast<double>(source->spec.rate), source->spec.channels, SampleType::Float32};
}

// A source with an empty description gives none, so a caller does not get an empty name.
std::optional<QString> PulseAudioHardware::deviceName(const QString &uid)
{
    LoopLock lock(d->loop());
    if (uid.isEmpty() || !d->connect())
        return std::nullopt;
    const auto source = d->source(uid.toStdString());
    if (!source || source->monitor || source->description.isEmpty())
        return std::nullopt;
    return source->description;
}
