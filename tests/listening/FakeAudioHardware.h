#pragma once

#include "platform/audio/AudioHardware.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

// A sound system in memory. The test sets up devices and processes, plays the
// I/O thread by calling render()/renderTap() and fires listeners; the inputs
// call in from their queues, so every member is behind one lock.
class FakeAudioHardware final : public AudioHardware
{
public:
    struct Device
    {
        DeviceID id = 0;
        QString uid;
        QString name;
        std::optional<AudioFormat> format; // none: no usable input
    };

    struct Tap
    {
        QList<std::uint32_t> processes;
        IOCallback callback;
        std::optional<ListenerID> formatListener;
    };

    // --- set up (any time) ---
    void setDevices(QList<Device> devices);
    void setDefaultDevice(std::optional<DeviceID> device);
    void setStartStatus(int status, bool giveStream = true);
    void setProcesses(QList<AudioProcess> processes);
    void setTapsSupported(bool supported);
    // A step of making a tap ("create", "format", "ioproc", "start") fails with the status.
    void failTapStep(const QString &step, int status);
    // While hung, the default-device read blocks (a sound-system call that hangs).
    void hang();
    void release();

    // --- drive (the test plays the sound system's thread) ---
    void fireDevice(DeviceID device, DeviceProperty property);
    void fireDefault();
    void fireTapFormat();
    // Delivers one buffer to the open input, if any; false when none is open.
    bool render(AudioBufferView buffer);
    bool renderTap(AudioBufferView buffer);

    // --- look ---
    QList<DeviceID> started() const;      // every startInput that succeeded, in order
    int openStreams() const;              // started and not stopped
    int listenerCount() const;
    QList<QList<std::uint32_t>> tapsMade() const; // every createProcessTap, in order
    int liveTaps() const;                 // made and not destroyed

    // --- AudioHardware ---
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
    struct ListenerEntry
    {
        enum Kind { Device, Default, TapFormat } kind;
        DeviceID device = 0;
        DeviceProperty property = DeviceProperty::Alive;
        Listener call;
    };

    const Device *findDevice(DeviceID device) const;
    template<typename Match>
    void fire(Match match);

    mutable std::mutex m_lock;
    std::condition_variable m_released;
    bool m_hung = false;
    QList<Device> m_devices;
    std::optional<DeviceID> m_default;
    int m_startStatus = 0;
    bool m_giveStream = true;
    QList<AudioProcess> m_processes;
    bool m_tapsSupported = true;
    std::map<QString, int> m_tapFailures;
    std::uint64_t m_nextID = 1;
    std::map<StreamID, IOCallback> m_streams;
    QList<DeviceID> m_started;
    std::map<ListenerID, ListenerEntry> m_listeners;
    std::map<TapID, Tap> m_taps;
    QList<QList<std::uint32_t>> m_tapsMade;
};
