#pragma once

#include <QString>

// One calendar event as the meeting prompts see it; the calendar feed builds them.
// Times are seconds since 1970.
struct CalendarEvent
{
    QString key; // "google:<id>" or "outlook:<id>"; a meeting's eventKey holds it
    QString title;
    double start = 0;
    double end = 0;
    int attendees = 0;
    bool hasVideoLink = false;
    bool declined = false;
    bool allDay = false;

    // Worth a prompt: a real meeting with others, not an all-day or declined entry.
    bool qualifies() const { return !allDay && !declined && (attendees > 1 || hasVideoLink); }

    friend bool operator==(const CalendarEvent &, const CalendarEvent &) = default;
};
