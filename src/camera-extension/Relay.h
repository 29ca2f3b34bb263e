#pragma once

#include "platform/base/Clock.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// Carries the app's frames to the viewers. It keeps the latest frame and sends
// each new one at once while someone watches; a 100 ms tick fills the gaps: after
// more than 150 ms without a send it repeats the latest frame while that is under
// 2 s old, and otherwise the placeholder that asks for the app.
//
// Thread model: the relay lives on a thread of its own (or the test's thread).
// start, stop and push may be called from any thread; they hand their work to
// the relay's thread and return at once, so everything reaches the relay in the
// order it was called and no field needs a lock. The output runs on the relay's
// thread.
class Relay : public QObject
{
    Q_OBJECT

public:
    using Output = std::function<void(const QImage &frame, bool discontinuity, quint64 hostTimeNs)>;

    // How long the app's latest frame is shown again before the placeholder.
    static constexpr quint64 freshNs = 1'999'999'999;
    // CLOCK_MONOTONIC in nanoseconds: the time base of frames and of freshNs.
    static quint64 monotonicNs();

    // `uptimeNs` is the steady clock in nanoseconds; the timers come from `clock`.
    Relay(Clock &clock, std::function<quint64()> uptimeNs, QObject *parent = nullptr);
    ~Relay() override;

    // Set before the first start.
    void setOutput(Output output) { m_output = std::move(output); }

    void start();
    void stop();
    void push(const QImage &frame);

    // The 1280×720 picture shown while no fresh frame comes.
    static QImage makePlaceholder();

private:
    void onStart();
    void onStop();
    void onPush(const QImage &frame);
    void send(const QImage &frame);
    void tick();
    const QImage *placeholder();

    Clock &m_clock;
    std::function<quint64()> m_uptimeNs;
    Output m_output;
    bool m_running = false;
    bool m_sentFirst = false;
    QImage m_latest;
    quint64 m_latestAt = 0;
    std::optional<quint64> m_lastSentAt; // none until the first send: the first tick always sends
    std::unique_ptr<Timer> m_timer;
    bool m_placeholderTried = false;
    QImage m_placeholder;
};
