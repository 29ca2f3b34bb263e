#pragma once

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <memory>

// A timer made by a Clock. On the system clock it is a QTimer on the thread that
// made it; on a test's manual clock it fires when the test moves time on.
class Timer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual void setSingleShot(bool singleShot) = 0;

signals:
    void timeout();
};

// Wall time, a steady uptime and timers, injected wherever a rule has a delay,
// deadline or back-off, so that tests run a 30 s or 1800 s rule without sleeping.
class Clock
{
public:
    virtual ~Clock() = default;

    // Seconds since 1970, with a fraction.
    virtual double now() const = 0;
    // Seconds since an arbitrary start; never goes back.
    virtual double uptime() const = 0;
    virtual std::unique_ptr<Timer> createTimer(QObject *parent = nullptr) = 0;

    // Suspends the calling coroutine for the delay.
    QCoro::Task<> sleep(std::chrono::milliseconds delay);

    // The machine's clock; lives for the whole process.
    static Clock &system();
};
