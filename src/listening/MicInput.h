#pragma once

#include "listening/AudioInput.h"
#include "listening/AudioSink.h"
#include "platform/audio/AudioHardware.h"
#include "platform/base/SerialQueue.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class Clock;
class MicDevices;
class Timer;

// The presenter's microphone ("me"): the chosen device, or the default input,
// converted to PCM16k and handed on in chunks. Most of it keeps the microphone
// alive: it restarts when the device changes or goes away, when another
// microphone is chosen, when the default input changes and when no audio came
// for more than 3 s, retrying failed restarts after 1, 2, 4, then 5 s.
//
// Threads: start(), stop() and the 1 s watchdog run on the main thread; every
// sound-system call runs on the queue "ai.brightloom.kestro.mic", so a call that
// hangs blocks only that queue (start() waits for it at most 2 s, suspended, the
// main thread running on); audio and the sound system's change notices arrive
// on its I/O thread, where the audio touches only what the open capture's
// callback captured and the notices only queue work. Lives for the whole
// process; its timers, connections and capture do nothing once it is gone.
class MicInput : public QObject, public AudioInput
{
    Q_OBJECT

public:
    using Seconds = std::chrono::duration<double>;

    // The hardware and the device choice outlive the input.
    MicInput(AudioHardware &hardware, MicDevices &devices, Clock &clock, QObject *parent = nullptr);
    ~MicInput() override;

    // Linux asks no microphone permission: always granted.
    void requestAccess(std::function<void(bool granted)> completion) override;
    QCoro::Task<> start(AudioSink::Callback handler) override;
    void stop() override;

    // Waits until every sound-system call queued so far has run (for tests).
    void drain() { m_queue.drain(); }

signals:
    // The queue's answer to one start (attempt), or the end of waiting for it:
    // failure is null when the device opened, timedOut when nobody answered.
    void startSettled(quint64 attempt, const QString &failure, bool timedOut);

private:
    struct LastBuffer;
    struct Render;

    // On the queue.
    void open();
    void close();
    void scheduleRestart(const QString &reason, Seconds delay);
    void rebuild();
    void restartOn(const QString &reason);
    // On the main thread.
    void tick();
    void readChoice();
    Seconds uptime() const;

    AudioHardware &m_hardware;
    MicDevices &m_devices;
    Clock &m_clock;
    AudioSink m_sink;
    const std::shared_ptr<LastBuffer> m_lastBuffer;
    std::atomic<bool> m_watchdogAsked{false};

    // Main thread.
    std::unique_ptr<Timer> m_watchdog;
    std::unique_ptr<Timer> m_restartTimer;
    std::unique_ptr<Timer> m_startTimer;
    QMetaObject::Connection m_choice;
    quint64 m_startAttempt = 0;

    // The chosen device's UID, read from the preferences on the main thread (at
    // start and when a microphone is chosen) for the queue to use.
    std::mutex m_choiceLock;
    std::optional<QString> m_chosenUID;

    // The queue.
    bool m_active = false;
    std::unique_ptr<AudioCapture> m_capture;
    QMetaObject::Connection m_defaultListener;
    bool m_rebuildPending = false;
    int m_failedRebuilds = 0;

    // Last, so that it goes first: jobs still queued run while the rest lives.
    SerialQueue m_queue{QStringLiteral("ai.brightloom.kestro.mic")};
};
