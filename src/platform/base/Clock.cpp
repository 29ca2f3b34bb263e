/*
 * Backs the Clock and Timer interfaces with Qt: wall time from the system date, uptime from a
 * QElapsedTimer started with the clock, and timers that pass on a QTimer's timeout. sleep() works
 * on any Clock, since it waits on a timer from that clock's own createTimer().
 */
#include "platform/base/Clock.h"

#include "platform/base/NextSignal.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

namespace {

class SystemTimer final : public Timer
{
public:
    explicit SystemTimer(QObject *parent) : Timer(parent)
    {
        // Qt's default coarse timers may be off by 5%, which is 1.5 s on a 30 s delay.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
    }

    void start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    void setSingleShot(bool singleShot) override { m_timer.setSingleShot(singleShot); }

private:
    QTimer m_timer;
};

class SystemClock final : public Clock
{
public:
    SystemClock() { m_elapsed.start(); }

    double now() const override { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }
    double uptime() const override { return m_elapsed.nsecsElapsed() / 1e9; }
    std::unique_ptr<Timer> createTimer(QObject *parent) override { return std::make_unique<SystemTimer>(parent); }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay)
{
    // Held in the coroutine's frame, so the timer outlives the wait below.
    auto timer = createTimer();
    timer->setSingleShot(true);
    timer->start(delay);
    co_await Signals::next(timer.get(), &Timer::timeout);
}

#include "moc_Clock.cpp"
