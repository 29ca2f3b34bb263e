#include "pages/console/MeetingRename.h"

SidebarRenameClicks::Action SidebarRenameClicks::click(const QUuid &id, const std::optional<QUuid> &editing, double now,
                                                       Timing timing)
{
    if (editing && *editing == id)
        return Action::ignore;
    // NaN fails the comparison and opens; a negative difference counts as quick.
    if (lastID == id && lastAt && lastTiming == timing && now - *lastAt <= interval) {
        lastID.reset();
        lastAt.reset();
        return Action::beginRename;
    }
    lastID = id;
    lastAt = now;
    lastTiming = timing;
    return Action::open;
}
