#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class Clock;
class MeetingController;
class Timer;

// The live meeting's length in whole minutes, as every view that shows it reads it:
// one clock, the controller's, and one timer, set for the moment the figure next
// changes. The sidebar's live row and the meeting page's header read their texts
// again on `turned`, so both show the next minute at the same moment instead of
// each on a schedule of its own.
//
// Main thread only, like the controller.
class LiveMinutes : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The live meeting's minutes belong to the meeting controller")

public:
    LiveMinutes(const MeetingController &controller, Clock &clock, QObject *parent = nullptr);
    ~LiveMinutes() override;

    // The time every view reads the live meeting's texts at.
    double now() const;

signals:
    // The live meeting's figure of minutes changed with the time.
    void turned();

private:
    void schedule();
    void tick();

    const MeetingController &m_controller;
    Clock &m_clock;
    std::unique_ptr<Timer> m_timer;
    std::optional<int> m_shown;
};
