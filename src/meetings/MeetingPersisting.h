#pragma once

#include "meetings/Meeting.h"

#include <QList>
#include <QUuid>

#include <optional>

// Where the meeting controller keeps its list. The controller loads once when it
// is made and hands over its whole list after every change; a store never reports
// an error (what cannot be read counts as absent).
class MeetingPersisting
{
public:
    virtual ~MeetingPersisting() = default;

    // The stored meetings in list order, possibly none. Blocks while reading.
    virtual QList<Meeting> loadMeetings() = 0;
    // The live meeting's id, if one was live. Blocks while reading.
    virtual std::optional<QUuid> loadLiveID() = 0;
    // Queues a write of the whole list and returns at once.
    virtual void save(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID) = 0;
    // Waits until every save queued so far has reached the disk. The app calls it
    // when it quits, so the last change is never lost.
    virtual void flush() {}
};
