#pragma once

#include "platform/audio/AudioHardware.h"
#include "listening/AudioInput.h"
#include "listening/AudioSink.h"
#include "platform/base/SerialQueue.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class Clock;
class Preferences;
class Timer;

// The presenter's microphone ("me"): the chosen device, or the default input,
// converted to PCM16k and handed on in chunks. Most of it keeps the microphone
// alive: it restarts when the device changes or goes away, when another
// microphone is chosen, when the default input changes and when no audio came
// for more than 3 s, retrying failed restarts after 1, 2, 4, then 5 s.
//
// Threads: start(), stop() and the 1 s watchdog run on the main thread; every
// sound-system call runs on the queue "ai.brightloom.kestro.mic", so a call that
// hangs blocks only that queue (start() waits for it at most 2 s); audio arrives
// on the sound system's I/O thread and touches only what the open device's
// callback captured. Lives for the whole process; its timers, observer and
// listeners do nothing once it is gone.
class MicInput : public QObject, public AudioInput
{
    Q_OBJECT

public:
    // The hardware and the preferences outlive the input.
    MicInput(AudioHardware &hardware, Preferences &prefs, Clock &clock, QObject *parent = nullptr);
    ~MicInput() override;

    // Linux asks no microphone permission: always granted.
    void requestAccess(std::function<void(bool granted)> completion) override;
    void start(AudioSink::Callback handler) override;
    void stop() override;

    // Waits until every sound-system call queued so far has run (for tests).
    void drain() { m_queue.drain(); }

private:
    struct LastBuffer;
    struct Capture;

    // On the queue.
    void open();
    void close();
    void addDeviceListeners(AudioHardware::DeviceID device);
    void scheduleRestart(const QString &reason, double delay);
    void rebuild();
    AudioHardware::Listener restartOn(const QString &reason);
    // On the main thread.
    void tick();
    void readChoice();

    AudioHardware &m_hardware;
    Preferences &m_prefs;
    Clock &m_clock;
    AudioSink m_sink;
    const std::shared_ptr<LastBuffer> m_lastBuffer;
    std::atomic<bool> m_watchdogAsked{false};

    // Main thread.
    std::unique_ptr<Timer> m_watchdog;
    std::unique_ptr<Timer> m_restartTimer;
    QMetaObject::Connection m_choice;

    // The chosen device's UID, read from the preferences on the main thread (at
    // start and when a microphone is chosen) for the queue to use.
    std::mutex m_choiceLock;
    std::optional<QString> m_chosenUID;

    // The queue.
    bool m_active = false;
    AudioHardware::DeviceID m_device = 0;
    std::optional<AudioHardware::StreamID> m_stream;
    QList<AudioHardware::ListenerID> m_deviceListeners;
    std::optional<AudioHardware::ListenerID> m_defaultListener;
    bool m_rebuildPending = false;
    int m_failedRebuilds = 0;

    // Last, so that it goes first: jobs still queued run while the rest lives.
    SerialQueue m_queue{QStringLiteral("ai.brightloom.kestro.mic")};
};
