#pragma once

#include "platform/audio/AudioHardware.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

// A sound system in memory. The test sets up devices and processes, plays the
// I/O thread by calling render()/renderTap() and fires the changes; the inputs
// call in from their queues, so every member is behind one lock.
class FakeAudioHardware final : public AudioHardware
{
    Q_OBJECT

public:
    struct Device
    {
        QString uid;
        QString name;
        std::optional<AudioFormat> format; // none: no usable input
    };

    FakeAudioHardware();
    ~FakeAudioHardware() override;

    // --- set up (any time) ---
    void setDevices(QList<Device> devices);
    void setDefaultDevice(std::optional<QString> uid);
    // Opening an input fails with the status (0: opens, or gives no capture
    // without giveCapture).
    void setStartStatus(int status, bool giveCapture = true);
    void setProcesses(QList<AudioProcess> processes);
    void setTapsSupported(bool supported);
    // A step of making a tap ("create", "format", "start") fails with the status.
    void failTapStep(const QString &step, int status);
    // While hung, reading the default input and the processes blocks (a sound
    // server that does not answer).
    void hang();
    void release();

    // --- drive (the test plays the sound system's thread) ---
    // Every open capture of the device is lost (it went away or changed format).
    void loseDevice(const QString &uid);
    void fireDefault();
    // Every open tap is lost (its format changed).
    void fireTapFormat();
    // Delivers one buffer to the newest open input, if any; false when none is open.
    bool render(AudioBufferView buffer);
    bool renderTap(AudioBufferView buffer);

    // --- look ---
    QStringList started() const;                  // every openInput that succeeded, in order
    int openStreams() const;                      // open input captures
    int listenerCount() const;                    // receivers of the changes and of the open captures
    QList<QList<std::uint32_t>> tapsMade() const; // every openTap, in order
    int liveTaps() const;                         // open taps
    int processReads() const;                     // calls of processes()

    // --- AudioHardware ---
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
    class Capture;
    struct Open
    {
        Capture *capture;
        bool tap;
        QString uid;
        IOCallback callback;
    };

    void waitWhileHung(std::unique_lock<std::mutex> &lock) const;
    const Device *findDevice(const QString &uid) const;
    void forget(std::uint64_t id);
    bool deliver(bool tap, AudioBufferView buffer);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_released;
    bool m_hung = false;
    QList<Device> m_devices;
    std::optional<QString> m_default;
    int m_startStatus = 0;
    bool m_giveCapture = true;
    QList<AudioProcess> m_processes;
    mutable int m_processReads = 0;
    bool m_tapsSupported = true;
    std::map<QString, int> m_tapFailures;
    std::uint64_t m_nextID = 1;
    std::map<std::uint64_t, Open> m_open;
    QStringList m_started;
    QList<QList<std::uint32_t>> m_tapsMade;
};
