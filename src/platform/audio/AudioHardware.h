#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioProcess.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The sound system as the inputs, the device list and the microphone users see
// it: input devices, capture from one of them, and capture of what chosen
// processes play (a "tap"). PulseAudioHardware implements it on this platform;
// tests use a fake, so the restart, back-off and tap-list rules run on a manual
// clock.
//
// The rule for every stand-in in src/platform (the camera and the virtual camera
// that come next follow it too): it takes the shape that suits Qt and C++, not
// an imitation of the service it stands in for. Objects whose lifetime is the
// resource (a capture runs while its object lives), signals for changes,
// coroutines for waits. No ids to look up, no listener tokens to hand back.
//
// Thread model: the queries and the opens are synchronous, may wait on the
// sound server and may come from any thread except the sound system's own: call
// them off the main thread. The sound system speaks on its own I/O thread:
// capture callbacks with audio, a capture's lost() and the signals below, which
// receivers take with a direct connection to queue work elsewhere and never call
// back in from there.
class AudioHardware : public QObject, public AudioProcessSource
{
    Q_OBJECT

public:
    // One interleaved buffer in the format the capture was opened with; a call
    // may bring no buffer (an empty view), which still says the device is alive.
    // It runs on the I/O thread and must not block.
    using IOCallback = std::function<void(AudioBufferView buffer)>;

    struct InputDevice
    {
        QString uid;  // stable across runs; what the preference keeps
        QString name; // what people read; empty when it has none
    };

    using QObject::QObject;

    // Devices that can record, in the system's order; empty on failure.
    virtual QList<InputDevice> inputDevices() = 0;
    // The default input's UID; none when it cannot be read or there is none.
    virtual std::optional<QString> defaultInputUID() = 0;
    // The capture format of a usable input device; none when the device is gone,
    // has no input or an unusable format.
    virtual std::optional<AudioFormat> inputFormat(const QString &uid) = 0;
    // None when the device is gone or has no name.
    virtual std::optional<QString> deviceName(const QString &uid) = 0;
    // Starts capture from the device in the given format (from inputFormat);
    // throws AudioError. The capture's lost() fires when the device goes away,
    // its format changes or the server ends the capture.
    virtual std::unique_ptr<AudioCapture> openInput(const QString &uid, const AudioFormat &format, IOCallback callback) = 0;

    // Whether the sound system can capture what chosen processes play.
    virtual bool supportsProcessTaps() = 0;
    // The format a tap delivers: what the processes play, mixed; throws AudioError.
    virtual AudioFormat tapFormat() = 0;
    // Starts capture of what the given processes (object ids of processes())
    // play, in tapFormat(); throws AudioError naming the failed step. The
    // capture's lost() fires when its format changed or its capture was lost,
    // either way asking for a new tap.
    virtual std::unique_ptr<AudioCapture> openTap(const QList<std::uint32_t> &processes, IOCallback callback) = 0;

signals:
    // A device came or went (for device lists).
    void inputDevicesChanged();
    // The default input changed, or the server was lost and found again.
    void defaultInputChanged();
};
