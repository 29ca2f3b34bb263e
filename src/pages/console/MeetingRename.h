#pragma once

#include <QUuid>

#include <optional>

// The one inline rename that may be open in the main window: which meeting, and
// whether its field is in the sidebar row or in the meeting page's header.
struct MeetingRename
{
    enum class Place { sidebar, header };

    QUuid id;
    Place place = Place::sidebar;

    friend bool operator==(const MeetingRename &a, const MeetingRename &b)
    {
        return a.id == b.id && a.place == b.place;
    }
    friend bool operator!=(const MeetingRename &a, const MeetingRename &b) { return !(a == b); }
};

// Turns a second click on the sidebar row that opened last into a rename. A
// pointer's click is timed by its event, when the person made it, so a busy app
// that handles the two late doesn't split the pair; a key has no such time and
// is timed by the clock's steady uptime, so a step of the wall clock can't make
// one look like the second of a pair. Times of the two kinds are never compared.
struct SidebarRenameClicks
{
    enum class Action { open, beginRename, ignore };
    enum class Timing { clock, event };

    double interval = 1.0; // seconds
    std::optional<QUuid> lastID;
    std::optional<double> lastAt;
    Timing lastTiming = Timing::clock;

    // `editing` is the meeting whose name is being edited in the sidebar, if any.
    Action click(const QUuid &id, const std::optional<QUuid> &editing, double now, Timing timing = Timing::clock);
};
