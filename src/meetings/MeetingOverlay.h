#pragma once

#include "meetings/Meeting.h"

#include <QJsonObject>

#include <functional>
#include <optional>

// What the meeting controller needs of the card page's host: loading the page for
// the live meeting, and asking the page for its current meeting state. The card
// overlay implements it (or an adapter over it does, in the root object).
class MeetingOverlay
{
public:
    using SnapshotAnswer = std::function<void(const std::optional<QJsonObject> &state)>;

    virtual ~MeetingOverlay() = default;

    // Loads the card page afresh for the meeting, or clears the stage for none.
    virtual void setMeeting(const std::optional<Meeting> &meeting) = 0;
    // Asks the page for its meeting state. The answer comes on the main thread,
    // possibly before this returns: the state when the page gave a JSON object,
    // none for anything else (no meeting or page, null, a script error). The
    // answer may be late, or never come.
    virtual void pageSnapshot(SnapshotAnswer answer) = 0;
};
