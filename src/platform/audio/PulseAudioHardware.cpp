/*
 * Turns the calls of the audio interface into work on one shared PulseConnection, whose callbacks
 * also feed the change signals. A call that needs the server takes the loop's lock, has connect()
 * bring the connection up, and only then asks its question or starts a stream. Opening a capture
 * reports a missing connection by throwing AudioError with the failed step and the error code.
 */
#include "platform/audio/PulseAudioHardware.h"

#include "platform/audio/AudioError.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseInputCapture.h"
#include "platform/audio/PulseTapCapture.h"

using namespace Pulse;

namespace {

// Per-stream monitoring came with protocol 13 (PulseAudio 0.9.11).
constexpr std::uint32_t tapProtocolVersion = 13;

} // namespace

PulseAudioHardware::PulseAudioHardware(const QString &server, QObject *parent)
    : AudioHardware(parent), d(std::make_unique<PulseConnection>(server))
{
    // Both run on the loop's thread; receivers take them directly.
    d->onDefaultInputChanged = [this] { emit defaultInputChanged(); };
    d->onDevicesChanged = [this] { emit inputDevicesChanged(); };
}

// The lock keeps the loop's thread out of the callbacks while they are cleared. It ends with this
// body, before d is destroyed, because stopping the loop with the lock held could deadlock.
PulseAudioHardware::~PulseAudioHardware()
{
    LoopLock lock(d->loop());
    d->onDefaultInputChanged = nullptr;
    d->onDevicesChanged = nullptr;
}

bool PulseAudioHardware::isReachable()
{
    LoopLock lock(d->loop());
    return d->connect();
}

std::unique_ptr<AudioCapture> PulseAudioHardware::openInput(const QString &uid, const AudioFormat &format,
                                                            IOCallback callback)
{
    // Made before the lock, so that when a step below throws, the lock is released before the
    // capture is destroyed.
    auto capture = std::make_unique<PulseInputCapture>(*d, std::move(callback));
    LoopLock lock(d->loop());
    if (!d->connect())
        throw AudioError(QStringLiteral("start the microphone"), d->error());
    const auto source = uid.isEmpty() ? std::nullopt : d->source(uid.toStdString());
    if (!source || source->monitor)
        throw AudioError(QStringLiteral("start the microphone"), PA_ERR_NOENTITY);
    if (const int status = capture->start(*source, format); status != 0)
        throw AudioError(QStringLiteral("start the microphone"), status);
    return capture;
}

bool PulseAudioHardware::supportsProcessTaps()
{
    LoopLock lock(d->loop());
    // A server that cannot be reached now says nothing about the one that will
    // be: making the tap reports that failure instead.
    if (!d->connect())
        return true;
    // Protocol 12 gives false, 13 and later give true.
    return pa_context_get_server_protocol_version(d->context()) >= tapProtocolVersion;
}

AudioFormat PulseAudioHardware::tapFormat()
{
    return AudioFormat{static_cast<double>(PulseTapCapture::rate), PulseTapCapture::channels, SampleType::Float32};
}

// The ids are process ids, which is what processes() puts into object.
std::unique_ptr<AudioCapture> PulseAudioHardware::openTap(const QList<std::uint32_t> &processes, IOCallback callback)
{
    auto tap = std::make_unique<PulseTapCapture>(*d, processes, std::move(callback));
    LoopLock lock(d->loop());
    if (!d->connect())
        throw AudioError(QStringLiteral("create the tap"), d->error());
    tap->start();
    return tap;
}

#include "moc_AudioCapture.cpp"
#include "moc_AudioHardware.cpp"
#include "moc_PulseAudioHardware.cpp"
