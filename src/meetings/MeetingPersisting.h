#pragma once

#include "meetings/Meeting.h"

#include <QList>
#include <QUuid>

#include <functional>
#include <future>
#include <optional>

// Where the meeting controller keeps its list. The controller loads once when it
// is made and hands over its whole list after every change; a store never reports
// an error (what cannot be read counts as absent).
class MeetingPersisting
{
public:
    struct Loaded
    {
        QList<Meeting> meetings;
        std::optional<QUuid> liveID;
    };

    virtual ~MeetingPersisting() = default;

    // The stored meetings in list order, possibly none. Blocks while reading.
    virtual QList<Meeting> loadMeetings() = 0;
    // The live meeting's id, if one was live. Blocks while reading.
    virtual std::optional<QUuid> loadLiveID() = 0;
    // Both loads without blocking the caller, where the store can: the answer is
    // read on the store's own thread, and `ready` is called there once it is in
    // the future. A store without a thread of its own answers at once.
    virtual std::shared_future<Loaded> loadInBackground(std::function<void()> ready)
    {
        std::promise<Loaded> answer;
        answer.set_value({loadMeetings(), loadLiveID()});
        if (ready)
            ready();
        return answer.get_future().share();
    }
    // Queues a write of the whole list and returns at once.
    virtual void save(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID) = 0;
    // Waits until every save queued so far has reached the disk. The app calls it
    // when it quits, so the last change is never lost.
    virtual void flush() {}
};
