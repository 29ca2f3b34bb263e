/*
 * Simulates time for tests: timers register with the clock, and advance() steps from one due time
 * to the next, firing each as it goes. Starting a timer stamps its due time from the clock's
 * elapsed seconds, so nothing fires between calls to advance().
 */
#include "support/ManualClock.h"

#include <QCoreApplication>

#include <limits>

class ManualTimer final : public Timer
{
public:
    ManualTimer(ManualClock *clock, QObject *parent) : Timer(parent), m_clock(clock) {}

    void start(std::chrono::milliseconds interval) override
    {
        m_interval = interval.count() / 1000.0;
        m_due = m_clock->m_elapsed + m_interval;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    void setSingleShot(bool singleShot) override { m_singleShot = singleShot; }

    ManualClock *m_clock;
    double m_interval = 0;
    double m_due = 0;
    bool m_active = false;
    bool m_singleShot = false;
};

ManualClock::ManualClock(double wallStart) : m_wallStart(wallStart) {}

ManualClock::~ManualClock() = default;

std::unique_ptr<Timer> ManualClock::createTimer(QObject *parent)
{
    auto timer = std::make_unique<ManualTimer>(this, parent);
    m_timers.append(timer.get());
    return timer;
}

void ManualClock::advance(double seconds)
{
    const double target = m_elapsed + seconds;
    for (;;) {
        ManualTimer *next = nullptr;
        double due = std::numeric_limits<double>::infinity();
        // Handlers can destroy timers, so emptied pointers are dropped before each search.
        m_timers.removeAll(nullptr);
        for (const QPointer<ManualTimer> &timer : std::as_const(m_timers)) {
            // The strict comparison lets the timer created first win when two are due together.
            if (timer && timer->m_active && timer->m_due <= target && timer->m_due < due) {
                due = timer->m_due;
                next = timer;
            }
        }
        if (!next)
            break;
        m_elapsed = std::max(m_elapsed, due);
        // State changes before the signal, since a handler may restart, stop or delete the timer.
        // A repeating 500 ms timer under advance(1.2) fires at 0.5 and 1.0, leaving 1.5 due. The 1
        // ms floor keeps a zero interval from looping forever.
        if (next->m_singleShot)
            next->m_active = false;
        else
            next->m_due = m_elapsed + std::max(next->m_interval, 0.001);
        emit next->timeout();
        // Let queued work that the timer started run before the next one fires.
        QCoreApplication::processEvents();
    }
    m_elapsed = target;
    QCoreApplication::processEvents();
}

int ManualClock::activeTimers() const
{
    int n = 0;
    for (const QPointer<ManualTimer> &timer : m_timers)
        n += timer && timer->m_active;
    return n;
}
