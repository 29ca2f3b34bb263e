// Load, and save after one meeting's state changed, for stores of 100 and 1,000
// meetings of about 50 KB of state each (an hour of transcript), beside the time
// to write the same bytes with one synced plain write; and how many times the
// whole store is written in an hour of a live meeting whose card page saves its
// state every 2 s while the presenter types notes.
// Goals: load of 1,000 meetings < 150 ms; a save after one change <= 1.5x the
// synced plain write; <= 360 writes per live hour (one per 10 s).
#include "MeetingStoreFixture.h"
#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingStoreEncoder.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>
#include <unistd.h>

namespace {

struct Figures
{
    double loadMs = 0;
    double saveMs = 0;
    double encodeMs = 0;
    double plainMs = 0;
    double plainSyncedMs = 0;
    qint64 bytes = 0;
};
std::map<int, Figures> g_figures;
int g_liveHourWrites = -1;

// The median of the iterations' times in milliseconds: the machine is shared, and
// the median shrugs off a neighbour's burst where the mean would not.
double medianMs(std::vector<double> seconds)
{
    if (seconds.empty())
        return 0;
    std::sort(seconds.begin(), seconds.end());
    const size_t mid = seconds.size() / 2;
    const double median = seconds.size() % 2 ? seconds[mid] : (seconds[mid - 1] + seconds[mid]) / 2;
    return median * 1000.0;
}

// The store's bytes for `count` meetings, written once per size.
struct Fixture
{
    QTemporaryDir dir;
    QList<Meeting> meetings;
    QByteArray bytes;

    explicit Fixture(int count) : meetings(MeetingStoreFixture::meetings(count))
    {
        FileMeetingPersistence store(dir.path());
        store.save(meetings, meetings.first().id);
        store.flush();
        QFile file(dir.path() + "/meetings.json");
        file.open(QIODevice::ReadOnly);
        bytes = file.readAll();
    }
};

// The live meeting's page saved a new state: one more transcript line.
void addOneLine(Meeting &live, int round)
{
    QJsonObject next = *live.state;
    QJsonObject context = next.value("context").toObject();
    QJsonArray entries = context.value("entries").toArray();
    entries.append(QJsonObject{{"type", "line"}, {"ts", 1709650000000.0 + round}, {"text", "One more line."}});
    context.insert("entries", entries);
    next.insert("context", context);
    live.state = next;
    live.revision += 1;
    live.updatedAt += 1;
}

Fixture &fixture(int count)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto &slot = fixtures[count];
    if (!slot)
        slot = std::make_unique<Fixture>(count);
    return *slot;
}

void BM_Load(benchmark::State &state)
{
    const int count = int(state.range(0));
    Fixture &f = fixture(count);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        FileMeetingPersistence store(f.dir.path());
        const QList<Meeting> loaded = store.loadMeetings();
        const auto live = store.loadLiveID();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (loaded.size() != count || !live)
            state.SkipWithError("store did not load");
        benchmark::DoNotOptimize(loaded);
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    g_figures[count].loadMs = medianMs(times);
    g_figures[count].bytes = f.bytes.size();
}

void BM_SaveAfterOneChange(benchmark::State &state)
{
    const int count = int(state.range(0));
    Fixture &f = fixture(count);
    QTemporaryDir dir;
    FileMeetingPersistence store(dir.path());
    QList<Meeting> meetings = f.meetings;
    store.save(meetings, meetings.first().id); // the save before: the app saves after every change
    store.flush();
    std::vector<double> times;
    int round = 0;
    for (auto _ : state) {
        Meeting &live = meetings.first();
        addOneLine(live, round++);

        QElapsedTimer timer;
        timer.start();
        store.save(meetings, live.id);
        store.flush();
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    g_figures[count].saveMs = medianMs(times);
}

// The part of that save that turns the list into bytes, alone.
void BM_EncodeAfterOneChange(benchmark::State &state)
{
    const int count = int(state.range(0));
    Fixture &f = fixture(count);
    MeetingStoreEncoder encoder;
    QList<Meeting> meetings = f.meetings;
    encoder.encode(meetings, std::nullopt);
    std::vector<double> times;
    int round = 0;
    for (auto _ : state) {
        addOneLine(meetings.first(), round++);
        QElapsedTimer timer;
        timer.start();
        const auto encoded = encoder.encode(meetings, std::nullopt);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!encoded || encoded->size < f.bytes.size())
            state.SkipWithError("encoding failed");
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    g_figures[count].encodeMs = medianMs(times);
}

// One plain write of the store's bytes: open, write, close; with `sync`, also
// fsync, the durability the store's own atomic write gives.
void BM_PlainWrite(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool sync = state.range(1) != 0;
    Fixture &f = fixture(count);
    QTemporaryDir dir;
    const QString path = dir.path() + "/plain.json";
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(f.bytes) != f.bytes.size()) {
            state.SkipWithError("plain write failed");
            break;
        }
        file.flush();
        if (sync)
            ::fsync(file.handle());
        file.close();
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    (sync ? g_figures[count].plainSyncedMs : g_figures[count].plainMs) = medianMs(times);
}

// A store that only counts the saves it is handed.
class CountingStore final : public MeetingPersisting
{
public:
    int saves = 0;
    QList<Meeting> loadMeetings() override { return {}; }
    std::optional<QUuid> loadLiveID() override { return std::nullopt; }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override { ++saves; }
};

// One simulated hour of a live meeting on a manual clock: the card page saves its
// state every 2 s, the presenter types a word every 15 s; the writes are counted.
void BM_LiveHour(benchmark::State &state)
{
    for (auto _ : state) {
        ManualClock clock;
        auto counting = std::make_unique<CountingStore>();
        CountingStore *store = counting.get();
        MeetingController meetings(std::move(counting), clock);
        meetings.newMeeting();
        const QUuid live = *meetings.liveID();
        const int before = store->saves; // the start itself
        QString notes;
        for (int second = 1; second <= 3600; ++second) {
            clock.advance(1);
            if (second % 2 == 0)
                meetings.applyState(QJsonObject{{"t", second}}, live);
            if (second % 15 == 0)
                meetings.setNotes(notes += QStringLiteral("word "), live);
        }
        g_liveHourWrites = store->saves - before;
        state.counters["writes"] = g_liveHourWrites;
    }
}

BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveAfterOneChange)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_EncodeAfterOneChange)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_PlainWrite)
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->ArgNames({"meetings", "fsync"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);
BENCHMARK(BM_LiveHour)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nmeeting store, about 50 KB of state per meeting (medians)\n");
    std::printf("%8s %8s %9s %14s %10s %10s %16s %12s %18s\n", "meetings", "file MB", "load ms", "save 1 change",
                "encode ms", "plain ms", "plain+fsync ms", "save/plain", "save/plain+fsync");
    for (const auto &[count, f] : g_figures) {
        if (f.loadMs <= 0 || f.saveMs <= 0 || f.plainMs <= 0 || f.plainSyncedMs <= 0)
            continue;
        std::printf("%8d %8.1f %9.1f %11.1f ms %10.2f %10.1f %16.1f %11.2fx %17.2fx\n", count, f.bytes / 1e6, f.loadMs,
                    f.saveMs, f.encodeMs, f.plainMs, f.plainSyncedMs, f.saveMs / f.plainMs, f.saveMs / f.plainSyncedMs);
    }
    std::printf("goals: load of 1,000 meetings < 150 ms; save after one change <= 1.5x plain+fsync\n"
                "(the save is atomic and synced to disk; plain+fsync is a plain write with that durability)\n");
    if (g_liveHourWrites >= 0)
        std::printf("live hour (page state every 2 s, notes every 15 s): %d writes of the whole store (goal <= 360)\n",
                    g_liveHourWrites);
    std::printf("baseline before this build (Release, 1,000 meetings, 48 MB): load 1,100-1,300 ms (75-90 %% in Qt's\n"
                "JSON reader); save 92-108 ms each (encode 3-4, write 21-26, fsync 54-65, rename 26-28 ms);\n"
                "4 writes in 30 s of a live meeting, i.e. 480 writes per live hour, one per page state\n");
    std::printf("baseline with simdjson reading the store whole: load of 1,000 meetings 782 ms against 27 ms for 100\n"
                "(its read buffer and the parser's index of the whole text, both beyond what the allocator reuses,\n"
                "were faulted in afresh on every load: ~16,500 page faults, 66 MB)\n");
    return 0;
}
