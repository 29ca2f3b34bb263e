#pragma once

#include "platform/base/Clock.h"

#include <QList>
#include <QPointer>

// A clock that moves only when the test says so. Timers made by it fire, in time
// order, as advance() passes their due times; coroutines sleeping on it resume.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(double wallStart = 1750000000.0);
    ~ManualClock() override;

    double now() const override { return m_wallStart + m_elapsed; }
    double uptime() const override { return m_elapsed; }
    std::unique_ptr<Timer> createTimer(QObject *parent = nullptr) override;

    // Moves time on by the given seconds, firing every timer that falls due.
    void advance(double seconds);
    // Sets the wall clock without moving uptime (the presenter changed the clock).
    void setWall(double secondsSince1970) { m_wallStart = secondsSince1970 - m_elapsed; }

    // How many timers are running.
    int activeTimers() const;

private:
    friend class ManualTimer;
    double m_wallStart;
    double m_elapsed = 0;
    QList<QPointer<class ManualTimer>> m_timers;
};
