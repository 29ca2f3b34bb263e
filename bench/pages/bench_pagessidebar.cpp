// One keystroke in the sidebar's search: the live meeting and "Earlier" filtered
// over 200 meetings of 1,500 transcript lines each, with their content already
// parsed (the cache the sidebar reads), by a query that matches nothing, so every
// line of every meeting is read. A miss points at MeetingInfo::matches.
#include "../MeetingStoreFixture.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingInfo.h"
#include "meetings/MeetingPersisting.h"
#include "pages/console/MeetingSidebarModel.h"
#include "support/ManualClock.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Hands the controller a prepared list and drops every save, so no disk access enters the
// measurement.
class MemoryStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;

    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return std::nullopt; }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override {}
};

constexpr int meetingCount = 200;
constexpr int linesPerMeeting = 1500;
// In milliseconds; -1 means the benchmark has not run, for instance because a command-line filter
// left it out, and main then prints nothing.
double g_medianMs = -1;

void BM_SidebarFilter(benchmark::State &state)
{
    ManualClock clock;
    auto store = std::make_unique<MemoryStore>();
    for (int i = 0; i < meetingCount; ++i) {
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.name = QStringLiteral("Meeting %1").arg(i);
        meeting.createdAt = 1709640000.0 + i * 3600.0;
        meeting.updatedAt = meeting.createdAt + 3600.5;
        meeting.state = MeetingStoreFixture::transcriptState(i, linesPerMeeting);
        meeting.renamedByUser = true;
        // The list must be filled before the store is moved into the controller, since the pointer
        // here is null afterwards.
        store->stored.append(meeting);
    }
    MeetingController meetings(std::move(store), clock);
    // Called only to have each meeting's content parsed before the timing starts; the result is
    // not needed. Without it the first iteration would pay for the parsing.
    for (const Meeting &meeting : meetings.meetings())
        MeetingInfo::content(meeting);
    const QString query = QStringLiteral("zebra crossing");

    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // One keystroke costs both calls, so they are timed together.
        auto live = MeetingSidebarModel::shownLive(meetings, query);
        auto earlier = MeetingSidebarModel::earlier(meetings, query);
        benchmark::DoNotOptimize(live);
        benchmark::DoNotOptimize(earlier);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The library takes seconds, while the list for the median holds milliseconds: 0.012 s is
        // kept as 12.
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1000);
    }
    std::sort(times.begin(), times.end());
    // With 21 sorted times this is index 10, the exact middle, so a single slow iteration does not
    // shift the printed figure.
    if (!times.empty())
        g_medianMs = times[times.size() / 2];
}

BENCHMARK(BM_SidebarFilter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows; anything left over ends the program before a
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_medianMs >= 0)
        std::printf("sidebar filter: %.2f ms (goal < 16 ms)\n", g_medianMs);
    return 0;
}
