#pragma once

#include "platform/audio/AudioHardware.h"
#include "listening/AudioInput.h"
#include "listening/AudioSink.h"
#include "listening/MicUsers.h"
#include "platform/base/SerialQueue.h"

#include <QList>
#include <QObject>

#include <memory>

class Clock;
class Timer;

// What the others in the call say ("them"): the audio that the apps holding the
// microphone play, which during a call are the call apps. Every 2 s it decides
// which processes to tap: those tapped before while they still exist, plus
// every process now using the microphone. When that list changes, the one tap
// over it is replaced. An app that lets go of the microphone but keeps running
// is still heard; one that quits is dropped.
//
// Threads: start(), stop() and the 2 s timer run on the main thread; whether
// taps work is asked on the queue, start() waiting for it suspended; the
// refresh and the tap's making and teardown run on the queue
// "ai.brightloom.kestro.call-audio"; audio arrives on the sound system's I/O
// thread. Lives for the whole process.
class CallAudioInput : public QObject, public AudioInput
{
    Q_OBJECT

public:
    // The hardware outlives the input.
    CallAudioInput(AudioHardware &hardware, Clock &clock, QObject *parent = nullptr);
    ~CallAudioInput() override;

    // Granted when the sound system can capture chosen processes.
    void requestAccess(std::function<void(bool granted)> completion) override;
    QCoro::Task<> start(AudioSink::Callback handler) override;
    void stop() override;

    // Waits until every refresh queued so far has run (for tests).
    void drain() { m_queue.drain(); }

signals:
    // The queue's answer to one start (attempt): whether taps work.
    void tapsAnswered(quint64 attempt, bool supported);

private:
    class ProcessTap;

    // On the queue.
    void refresh(bool force);
    void formatChanged();

    AudioHardware &m_hardware;
    Clock &m_clock;
    AudioSink m_sink;

    // Main thread.
    std::unique_ptr<Timer> m_timer;
    quint64 m_startAttempt = 0;

    // The queue.
    bool m_active = false;
    QList<MicUsers::User> m_tapped;
    std::unique_ptr<ProcessTap> m_tap;

    // Last, so that it goes first: jobs still queued run while the rest lives.
    SerialQueue m_queue{QStringLiteral("ai.brightloom.kestro.call-audio")};
};
