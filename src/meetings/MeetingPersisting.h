#pragma once

#include "meetings/Meeting.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <future>
#include <optional>

// Where the meeting controller keeps its list. The controller loads once when it
// is made and hands over its whole list after every change. What cannot be read
// counts as absent; a write that fails is told (writeTrouble()), so the presenter
// learns that what they type isn't kept, and the controller tries again.
class MeetingPersisting
{
public:
    struct Loaded
    {
        QList<Meeting> meetings;
        std::optional<QUuid> liveID;
    };

    // Why the meetings last handed over are not on the disk.
    struct WriteTrouble
    {
        QString folder; // where the store could not write
        QString reason; // the system's words
        // After a flush that could not write them either: the file that keeps
        // them instead, for the next start to take in, or why there is none.
        QString keptIn;
        QString keepFailure;

        friend bool operator==(const WriteTrouble &, const WriteTrouble &) = default;
    };

    // A file the store could not read, set aside whole so that nothing of it is
    // lost: what it holds is not listed.
    struct SetAside
    {
        enum class What {
            store,   // the whole list of meetings
            entries, // a copy of the list, for meetings whose entries do not read
            journal, // the latest changes to one meeting
            sharing, // the list of shared pages still to take down (not the store's own)
        };
        What what = What::store;
        QString path;                 // the file that holds it now
        std::optional<QUuid> meeting; // a journal's meeting, when known
        // Still where it was: a load found it, and it goes aside before the
        // store's next write, when it is told again under its new name.
        bool pending = false;

        friend bool operator==(const SetAside &, const SetAside &) = default;
    };

    // Why a delete is not finished yet: a file that still holds what it
    // deleted, or a folder its changes can't be made sure in.
    struct UnfinishedDelete
    {
        QString path;
        QString reason; // the system's words

        friend bool operator==(const UnfinishedDelete &, const UnfinishedDelete &) = default;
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
    // What the person deleted, told before the save that leaves it out of the list.
    struct Deletion
    {
        QList<Meeting> meetings;
        // Every meeting but the live one was deleted: whatever the store keeps of
        // any other goes, those whose entries it could not read included.
        bool allButLive = false;
        std::optional<QUuid> liveID;
        // Called once the delete is finished: no file the store loads holds its
        // meetings, what it changed is on the disk, and no later start finishes
        // it again. On the store's own thread, or at once by a store without
        // one; never while the delete is owed, nor when the run ends first (the
        // start that finishes it says so).
        std::function<void()> finished;
    };
    // Deleted means gone from the disk: a store that keeps more than its list
    // (copies it set aside, lists kept elsewhere) takes these meetings out of
    // them too, and keeps what it holds of the others. A store may write its list
    // without them here already; a crash at any point leaves them listed, or
    // gone from every file.
    virtual void erase(const Deletion &deletion)
    {
        if (deletion.finished)
            deletion.finished();
    }
    // Tries again now to finish a delete still owed (unfinishedDelete()), where
    // the store can; the controller calls it as often as it tries a failed save
    // again, so a delete finishes soon after what held it up takes writes.
    virtual void retryDelete() {}
    // Waits until every save queued so far has reached the disk. The app calls it
    // when it quits, so the last change is never lost. A store that can't write
    // them keeps them elsewhere if it can, and writeTrouble() says where.
    virtual void flush() {}
    // Calls `done` once every save and erase handed over before it has been
    // written, or has failed (writeTrouble() then says so); on the store's own
    // thread, or at once by a store without one. Never waits itself.
    virtual void afterWrites(std::function<void()> done) { done(); }

    // None while the meetings last handed over are on the disk; else why not.
    // Any thread.
    virtual std::optional<WriteTrouble> writeTrouble() const { return std::nullopt; }
    // What this store set aside since it was made, in order; a file a delete
    // has removed since is left out. Any thread.
    virtual QList<SetAside> setAside() const { return {}; }
    // None unless a delete is still owed: it is finished when it can be, at a
    // later write, retry or start. Any thread.
    virtual std::optional<UnfinishedDelete> unfinishedDelete() const { return std::nullopt; }
    // Called on the store's own thread each time writeTrouble(), setAside() or
    // unfinishedDelete() changes. Set it before the first load; the store may
    // call it until it is destroyed.
    virtual void setOnWriteTrouble(std::function<void()>) {}
};
