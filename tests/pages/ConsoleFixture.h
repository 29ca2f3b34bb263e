#pragma once

// A meeting controller on an in-memory store and a manual clock, for the console's
// rules and views.
#include "meetings/MeetingController.h"
#include "meetings/MeetingOverlay.h"
#include "meetings/MeetingPersisting.h"
#include "support/ManualClock.h"

#include <functional>
#include <future>
#include <memory>

class MemoryStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    std::optional<QUuid> storedLive;

    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return storedLive; }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override {}
};

// A store still reading, as the file store is in the first moments of a run: its
// list is in once the test calls read(), and the controller hears of it with
// notify(), as from the store's thread.
class ReadingStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    std::optional<QUuid> storedLive;

    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return storedLive; }
    std::shared_future<Loaded> loadInBackground(std::function<void()> ready) override
    {
        m_ready = std::move(ready);
        return m_answer.get_future().share();
    }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override {}

    void read() { m_answer.set_value({stored, storedLive}); }
    void notify() { m_ready(); }

private:
    std::promise<Loaded> m_answer;
    std::function<void()> m_ready;
};

class NoPage final : public MeetingOverlay
{
public:
    void setMeeting(const std::optional<Meeting> &) override {}
    void pageSnapshot(SnapshotAnswer answer) override { answer(std::nullopt); }
};

// A meeting that is not new, named by the presenter, last changed at updatedAt.
inline Meeting record(const QString &name, double updatedAt)
{
    Meeting meeting = Meeting::create(updatedAt, std::nullopt, {});
    meeting.name = name;
    meeting.hasDefaultName = false;
    meeting.updatedAt = updatedAt;
    return meeting;
}

struct ConsoleFixture
{
    ManualClock clock{1750000000.0};
    NoPage page;
    std::unique_ptr<MeetingController> meetings;

    // The meetings in any order; the controller sorts them, newest first.
    explicit ConsoleFixture(const QList<Meeting> &stored = {}, std::optional<QUuid> live = std::nullopt)
    {
        auto store = std::make_unique<MemoryStore>();
        store->stored = stored;
        store->storedLive = live;
        meetings = std::make_unique<MeetingController>(std::move(store), clock);
        meetings->setOverlay(&page);
    }

    // A controller on a store that is still reading `stored`.
    ConsoleFixture(const QList<Meeting> &stored, ReadingStore *&reading)
    {
        auto store = std::make_unique<ReadingStore>();
        store->stored = stored;
        reading = store.get();
        meetings = std::make_unique<MeetingController>(std::move(store), clock);
        meetings->setOverlay(&page);
    }

    ~ConsoleFixture() { meetings->setOverlay(nullptr); }
};
