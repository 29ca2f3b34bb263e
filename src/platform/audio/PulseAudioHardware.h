#pragma once

#include "platform/audio/AudioHardware.h"

#include <memory>

// The sound system through PulseAudio's client library (which PipeWire also
// serves), on one threaded main loop: that loop's thread is the audio I/O
// thread, where capture and listener callbacks run.
//
// - Devices are the server's sources without the monitors of its sinks; a
//   device id is the source's index plus one, its UID the source's name.
// - A process is a process id that has a client on the server; it runs input
//   while one of its recording streams on a device is not corked. Its name is
//   the client's application id, else its binary's name.
// - A tap records the playback streams of its processes, each through a
//   monitor stream of that one stream, mixed to stereo float at 48 kHz; streams
//   the processes open later, or that move to another output, are followed.
// - Listeners follow the server's events: a device's removal (or the end of
//   the capture on it) is "alive", a new sample rate or channel layout the
//   other two; a new default source is the default-input listener.
//
// The connection is made on first use and made again after the server went
// away; then every "alive", default-input and tap listener fires, so the
// inputs start over. A server that cannot be reached makes every call fail.
class PulseAudioHardware final : public AudioHardware
{
public:
    // The server to use; empty for the library's own choice (PULSE_SERVER, then
    // the user's own server).
    explicit PulseAudioHardware(const QString &server = {});
    ~PulseAudioHardware() override;

    // Whether a server answers now, connecting when needed.
    bool isReachable();

    QList<AudioProcess> processes() const override;

    QList<InputDevice> inputDevices() override;
    std::optional<DeviceID> defaultInputDevice() override;
    std::optional<DeviceID> deviceForUID(const QString &uid) override;
    std::optional<AudioFormat> inputFormat(DeviceID device) override;
    std::optional<QString> deviceName(DeviceID device) override;

    int startInput(DeviceID device, const AudioFormat &format, IOCallback callback, StreamID *stream) override;
    void stopInput(StreamID stream) override;

    std::optional<ListenerID> addDeviceListener(DeviceID device, DeviceProperty property,
                                                Listener listener) override;
    std::optional<ListenerID> addDefaultInputListener(Listener listener) override;
    void removeListener(ListenerID listener) override;

    bool supportsProcessTaps() override;
    int createProcessTap(const QList<std::uint32_t> &processes, TapID *tap) override;
    int tapFormat(TapID tap, AudioFormat *format) override;
    int addTapIOProc(TapID tap, IOCallback callback) override;
    int startTap(TapID tap) override;
    std::optional<ListenerID> addTapFormatListener(TapID tap, Listener listener) override;
    void destroyTap(TapID tap) override;

private:
    struct Impl;
    const std::unique_ptr<Impl> d;
};
