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

// Turns a second click on the sidebar row that opened last into a rename. Times
// are the clock's steady uptime, so a step of the wall clock can't make one click
// look like the second of a pair.
struct SidebarRenameClicks
{
    enum class Action { open, beginRename, ignore };

    double interval = 1.0; // seconds
    std::optional<QUuid> lastID;
    std::optional<double> lastAt;

    // `editing` is the meeting whose name is being edited in the sidebar, if any.
    Action click(const QUuid &id, const std::optional<QUuid> &editing, double now);
};
