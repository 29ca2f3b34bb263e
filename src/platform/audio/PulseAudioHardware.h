#pragma once

#include "platform/audio/AudioHardware.h"

#include <memory>

class PulseConnection;

// The sound system through PulseAudio's client library (which PipeWire also
// serves), on one threaded main loop: that loop's thread is the audio I/O
// thread, where capture callbacks, lost() and the change signals come from.
// Its parts live in files of their own: the connection and the server's events
// (PulseConnection), the devices and processes (PulseAudioDevices.cpp), capture
// from a device (PulseInputCapture) and the tap (PulseTapCapture).
//
// - Devices are the server's sources without the monitors of its sinks; a
//   device's UID is the source's name.
// - A process is a process id that has a client on the server; it runs input
//   while one of its recording streams on a device is not corked. Its name is
//   the client's application id, else its binary's name.
// - A tap records the playback streams of its processes, each through a
//   monitor stream of that one stream, mixed to stereo float at 48 kHz; streams
//   the processes open later, or that move to another output, are followed.
// - A device capture is lost when its source is removed, when the server ends
//   it, or when the source's sample rate or channel layout changes.
//
// The connection is made on first use and made again after the server went
// away; then every capture is lost and defaultInputChanged() fires, so the
// inputs start over. A server that cannot be reached makes every call fail.
class PulseAudioHardware final : public AudioHardware
{
    Q_OBJECT

public:
    // The server to use; empty for the library's own choice (PULSE_SERVER, then
    // the user's own server).
    explicit PulseAudioHardware(const QString &server = {}, QObject *parent = nullptr);
    ~PulseAudioHardware() override;

    // Whether a server answers now, connecting when needed.
    bool isReachable();

    QList<AudioProcess> processes() const override;

    QList<InputDevice> inputDevices() override;
    std::optional<QString> defaultInputUID() override;
    std::optional<AudioFormat> inputFormat(const QString &uid) override;
    std::optional<QString> deviceName(const QString &uid) override;
    std::unique_ptr<AudioCapture> openInput(const QString &uid, const AudioFormat &format, IOCallback callback) override;

    bool supportsProcessTaps() override;
    AudioFormat tapFormat() override;
    std::unique_ptr<AudioCapture> openTap(const QList<std::uint32_t> &processes, IOCallback callback) override;

private:
    const std::unique_ptr<PulseConnection> d;
};
