#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioProcess.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The sound system as the inputs, the device list and the microphone users see
// it: input devices, their capture, change listeners, and per-process capture of
// what apps play ("taps"). The sound server implements it on this platform;
// tests use a fake, so the restart, back-off and tap-list rules run on a manual
// clock.
//
// Thread model: every call is synchronous and may come from any thread except
// the sound system's own; an input makes its calls from its serial queue. The
// sound system calls back on its own I/O thread: capture callbacks with audio,
// and listeners, which only queue work elsewhere and never call back in.
// A status is 0 on success, else the sound system's error code.
class AudioHardware : public AudioProcessSource
{
public:
    // 0 is never a device.
    using DeviceID = std::uint32_t;
    using StreamID = std::uint64_t;
    using TapID = std::uint64_t;
    using ListenerID = std::uint64_t;

    // One interleaved buffer in the format the capture was started with; a call
    // may bring no buffer (an empty view), which still says the device is alive.
    // It runs on the I/O thread and must not block.
    using IOCallback = std::function<void(AudioBufferView buffer)>;
    using Listener = std::function<void()>;

    enum class DeviceProperty {
        Alive,               // the device went away or its capture broke
        StreamConfiguration, // its channel layout changed
        NominalSampleRate,   // its sample rate changed
    };

    struct InputDevice
    {
        QString uid;  // stable across runs; what the preference keeps
        QString name; // what people read; empty when it has none
    };

    // Devices that can record, in the system's order; empty on failure.
    virtual QList<InputDevice> inputDevices() = 0;
    // None when it cannot be read or there is no input device.
    virtual std::optional<DeviceID> defaultInputDevice() = 0;
    virtual std::optional<DeviceID> deviceForUID(const QString &uid) = 0;
    // The capture format of a usable input device; none when the device is gone,
    // has no input or an unusable format.
    virtual std::optional<AudioFormat> inputFormat(DeviceID device) = 0;
    virtual std::optional<QString> deviceName(DeviceID device) = 0;

    // Starts capture from the device in the given format (from inputFormat).
    virtual int startInput(DeviceID device, const AudioFormat &format, IOCallback callback,
                           StreamID *stream) = 0;
    // Once it returns, the stream's callback does not run again.
    virtual void stopInput(StreamID stream) = 0;

    // None when the listener could not be registered.
    virtual std::optional<ListenerID> addDeviceListener(DeviceID device, DeviceProperty property,
                                                        Listener listener) = 0;
    virtual std::optional<ListenerID> addDefaultInputListener(Listener listener) = 0;
    // Once it returns, the listener does not run again.
    virtual void removeListener(ListenerID listener) = 0;

    // Whether the sound system can capture what chosen processes play.
    virtual bool supportsProcessTaps() = 0;
    // A tap of what the given processes (object ids of processes()) play, mixed
    // to stereo; nothing is captured before startTap.
    virtual int createProcessTap(const QList<std::uint32_t> &processes, TapID *tap) = 0;
    virtual int tapFormat(TapID tap, AudioFormat *format) = 0;
    virtual int addTapIOProc(TapID tap, IOCallback callback) = 0;
    virtual int startTap(TapID tap) = 0;
    // Fires when the tap's format changed or its capture was lost, either way
    // asking for a new tap.
    virtual std::optional<ListenerID> addTapFormatListener(TapID tap, Listener listener) = 0;
    // Stops and forgets the tap; once it returns, its callback does not run again.
    virtual void destroyTap(TapID tap) = 0;
};
