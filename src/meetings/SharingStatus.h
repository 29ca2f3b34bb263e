#pragma once

#include <chrono>
#include <optional>

// What the window shows of a meeting's sharing beyond its link: what is still
// out with the backend, so a click that got no answer is not shown as done or
// as never made.
struct SharingStatus
{
    // A Share of the meeting is out, its answer still awaited (the window may
    // have given up on it; the request goes on).
    bool shareOut = false;
    // A withdrawal of the meeting's page is owed: the link is being taken down.
    bool takingDown = false;
    // How long until the app sends what is owed again; none when no round is set.
    std::optional<std::chrono::milliseconds> retryIn;
};
