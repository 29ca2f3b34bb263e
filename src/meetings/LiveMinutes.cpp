#include "meetings/LiveMinutes.h"

#include "meetings/MeetingController.h"
#include "meetings/MeetingInfo.h"
#include "platform/base/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

LiveMinutes::LiveMinutes(const MeetingController &controller, Clock &clock, QObject *parent)
    : QObject(parent), m_controller(controller), m_clock(clock), m_timer(clock.createTimer())
{
    m_timer->setSingleShot(true);
    connect(m_timer.get(), &Timer::timeout, this, &LiveMinutes::tick);
    // Another live meeting, or a start time that came with the card page's state: the
    // views read the texts again themselves, and the next turn is another one.
    connect(&controller, &MeetingController::liveIDChanged, this, &LiveMinutes::schedule);
    connect(&controller, &MeetingController::meetingsChanged, this, &LiveMinutes::schedule);
    connect(&controller, &MeetingController::loadedChanged, this, &LiveMinutes::schedule);
    schedule();
}

LiveMinutes::~LiveMinutes() = default;

double LiveMinutes::now() const
{
    return m_clock.now();
}

void LiveMinutes::schedule()
{
    m_timer->stop();
    // Before the store's list is in there is no live meeting to count yet.
    const std::optional<Meeting> live = m_controller.isLoaded() ? m_controller.liveMeeting() : std::nullopt;
    if (!live) {
        m_shown.reset();
        return;
    }
    const double now = m_clock.now();
    m_shown = MeetingInfo::minutes(*live, true, now);
    // A millisecond past the turn, so the figure read then is the new one.
    const double wait = std::ceil((MeetingInfo::nextMinuteTurn(*live, now) - now) * 1000.0) + 1;
    m_timer->start(std::chrono::milliseconds(qint64(std::clamp(wait, 1.0, 60'000.0))));
}

void LiveMinutes::tick()
{
    const std::optional<int> before = m_shown;
    schedule();
    if (m_shown != before)
        emit turned();
}
