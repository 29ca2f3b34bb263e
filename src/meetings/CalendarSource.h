#pragma once

#include "meetings/CalendarEvent.h"

#include <QList>

// The calendar feed the meeting prompts read: the events last fetched for every
// connected calendar account. Both calls answer at once and never fail; the feed
// starts its own refetches in the background. Main thread only.
class CalendarSource
{
public:
    virtual ~CalendarSource() = default;

    // No calendar account is connected.
    virtual bool noneConnected() const = 0;
    // The events around `now` (seconds since 1970); empty before the first fetch
    // or when nothing is connected.
    virtual QList<CalendarEvent> events(double now) = 0;
};

// The feed while no calendar connector exists in the app: nothing connected.
class NoCalendars final : public CalendarSource
{
public:
    bool noneConnected() const override { return true; }
    QList<CalendarEvent> events(double) override { return {}; }
};
