// Load, and save after one meeting's state changed, for stores of 100 and 1,000
// meetings of about 50 KB of state each (an hour of transcript), beside the time
// to write the same bytes with one synced plain write; how many times the store
// is written in an hour of a live meeting whose card page saves its state every
// 2 s while the presenter types notes; the load of a store whose journal holds
// 16 to 200 MB, whole and damaged; and, with the real store of 1,000
// meetings, what each live save of a two-hour meeting costs and the bytes each
// of its hours writes to disk.
// Goals: load of 1,000 meetings < 150 ms; a save after one change <= 1.5x the
// synced plain write; every page state saved as it comes and the notes 1 s after
// their last edit; each live hour writes <= 200 MB at 1,000 meetings.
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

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
    double liveSaveMs = 0;
    double encodeMs = 0;
    double plainMs = 0;
    double plainSyncedMs = 0;
    qint64 bytes = 0;
};
std::map<int, Figures> g_figures;
int g_liveHourWrites = -1;

// What the process has written: `wchar`, the bytes handed to write calls, and
// `write_bytes`, the bytes it sent towards the disk (whole pages).
struct WrittenBytes
{
    qint64 handed = 0;
    qint64 toDisk = 0;

    static WrittenBytes now()
    {
        WrittenBytes out;
        QFile file(QStringLiteral("/proc/self/io"));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        // A file of /proc has no size: read it to its end.
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray key = line.left(colon);
            if (key == "wchar")
                out.handed = line.mid(colon + 1).trimmed().toLongLong();
            else if (key == "write_bytes")
                out.toDisk = line.mid(colon + 1).trimmed().toLongLong();
        }
        return out;
    }
    WrittenBytes operator-(const WrittenBytes &other) const { return {handed - other.handed, toDisk - other.toDisk}; }
};

struct LiveHourBytes
{
    int minutes = 0;
    qint64 storeBytes = 0;  // the file of 1,000 meetings
    WrittenBytes wholeSave; // one save that writes the whole store
    WrittenBytes start;     // the switch that makes the meeting live
    WrittenBytes hours[2];  // its first and its second hour of page states and notes
    int hourMinutes[2] = {0, 0};
    std::vector<double> saveMs[2]; // each page state's save, to the disk, in each hour
    WrittenBytes end;              // the switch that ends it, its wrap-up, and quitting
};
std::optional<LiveHourBytes> g_liveHourBytes;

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

// With `live`, the changed meeting is the live one, whose change goes to the
// store's journal; else the whole store is written.
void BM_SaveAfterOneChange(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool liveChange = state.range(1) != 0;
    Fixture &f = fixture(count);
    QTemporaryDir dir;
    FileMeetingPersistence store(dir.path());
    QList<Meeting> meetings = f.meetings;
    const std::optional<QUuid> liveID = liveChange ? std::optional<QUuid>(meetings.first().id) : std::optional<QUuid>();
    store.save(meetings, liveID); // the save before: the app saves after every change
    store.flush();
    std::vector<double> times;
    int round = 0;
    for (auto _ : state) {
        Meeting &live = meetings.first();
        addOneLine(live, round++);

        QElapsedTimer timer;
        timer.start();
        store.save(meetings, liveID);
        store.waitForWrites();
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    (liveChange ? g_figures[count].liveSaveMs : g_figures[count].saveMs) = medianMs(times);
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

// The live meeting of BM_LiveHour with the app's own store of 1,000 meetings,
// for two hours, its bytes counted by the system: the meeting starts (a
// switch), its page saves a state every 2 s that grows by a transcript line
// every 10 s (a card every 60 lines, so the first hour ends with the fixture's
// hour of transcript, the second with twice that), the presenter types a word
// every 15 s; then it ends, is wrapped up, and the app quits. Each page state's
// save is timed from applyState() until the store has it on the disk.
// KESTRO_BENCH_LIVE_MINUTES shortens the two hours.
void BM_LiveHourBytes(benchmark::State &state)
{
    const int count = 1000;
    const int minutes = qEnvironmentVariableIsSet("KESTRO_BENCH_LIVE_MINUTES")
                            ? qEnvironmentVariableIntValue("KESTRO_BENCH_LIVE_MINUTES")
                            : 120;
    Fixture &f = fixture(count);
    for (auto _ : state) {
        LiveHourBytes figures;
        figures.minutes = minutes;
        figures.storeBytes = f.bytes.size();
        QTemporaryDir dir;
        {
            FileMeetingPersistence earlier(dir.path()); // the store as a run with no meeting live left it
            earlier.save(f.meetings, std::nullopt);
            earlier.flush();
        }
        ManualClock clock;
        auto owned = std::make_unique<FileMeetingPersistence>(dir.path());
        FileMeetingPersistence *store = owned.get();
        MeetingController meetings(std::move(owned), clock);
        meetings.wrapUp = [](QUuid, QJsonObject state, QString, QString) -> QCoro::Task<MeetingController::WrapResult> {
            state.insert("notes", QJsonObject{{"summary", QJsonObject{{"lead", "We agreed on the rollout."}}}});
            co_return MeetingController::WrapResult{QStringLiteral("Rollout"), state, std::nullopt};
        };
        if (meetings.meeting(f.meetings.first().id) == std::nullopt) { // waits for the load
            state.SkipWithError("store did not load");
            break;
        }
        store->waitForWrites(); // and for what the load itself writes

        {
            const WrittenBytes before = WrittenBytes::now();
            QList<Meeting> list = meetings.meetings();
            addOneLine(list.last(), 0); // a meeting that is not live: the whole store is written
            store->save(list, std::nullopt);
            store->waitForWrites();
            figures.wholeSave = WrittenBytes::now() - before;
            store->save(meetings.meetings(), std::nullopt);
            store->waitForWrites();
        }

        WrittenBytes mark = WrittenBytes::now();
        meetings.newMeeting();
        const QUuid live = *meetings.liveID();
        store->waitForWrites();
        figures.start = WrittenBytes::now() - mark;

        mark = WrittenBytes::now();
        QJsonArray entries;
        QString notes;
        QJsonObject page;
        for (int second = 1; second <= minutes * 60; ++second) {
            const int hour = second > 3600 ? 1 : 0;
            clock.advance(1); // the notes' save, 1 s after an edit
            store->waitForWrites();
            if (second % 10 == 0) {
                const int line = second / 10;
                entries.append(QJsonObject{{"type", "line"},
                                           {"ts", 1709640000000.0 + second * 1000.0},
                                           {"text", QStringLiteral("Speaker %1: so the next thing on the list is the "
                                                                   "rollout plan for item %2, ok?")
                                                        .arg(line % 2 ? "them" : "me")
                                                        .arg(line)}});
                if (line % 60 == 1)
                    entries.append(QJsonObject{{"type", "card"},
                                               {"id", QStringLiteral("k%1").arg(line)},
                                               {"status", "done"},
                                               {"ts", 1709640000000.0 + second * 1000.0},
                                               {"title", "Revenue by quarter"}});
                page = QJsonObject{{"context", QJsonObject{{"startedAt", 1709640000000.0}, {"entries", entries}}},
                                   {"stage", QJsonObject{{"cards", QJsonArray{}}}}};
            }
            if (second % 2 == 0) {
                QElapsedTimer timer;
                timer.start();
                meetings.applyState(page, live);
                store->waitForWrites();
                figures.saveMs[hour].push_back(timer.nsecsElapsed() / 1e6);
            }
            if (second % 15 == 0)
                meetings.setNotes(notes += QStringLiteral("word "), live);
            if (second % 3600 == 0 || second == minutes * 60) {
                store->waitForWrites();
                const WrittenBytes now = WrittenBytes::now();
                figures.hours[hour] = now - mark;
                figures.hourMinutes[hour] = (second - 1) % 3600 / 60 + 1;
                mark = now;
            }
        }
        store->waitForWrites();

        mark = WrittenBytes::now();
        meetings.endMeeting();
        QCoreApplication::processEvents();
        meetings.flushNow(); // what quitting runs
        figures.end = WrittenBytes::now() - mark;
        if (meetings.wrapFailures().contains(live) || meetings.liveID())
            state.SkipWithError("the meeting did not end and wrap up");
        g_liveHourBytes = figures;
    }
}

// A folder whose journal holds `megabytes` MB of the live meeting's saves (each
// record 1 MB of new notes), whole or with 64 KiB of random bytes over its
// second record, as a bad copy or a block the disk gave back wrong leaves it.
struct JournalFixture
{
    QTemporaryDir dir;
    QByteArray whole;
    QByteArray damaged;

    explicit JournalFixture(int megabytes)
    {
        QList<Meeting> meetings = MeetingStoreFixture::meetings(10);
        {
            FileMeetingPersistence store(dir.path());
            store.save(meetings, meetings.first().id);
            store.flush();
        }
        QFile storeFile(dir.path() + "/meetings.json");
        storeFile.open(QIODevice::ReadOnly);
        const QUuid writeID = QUuid::fromString(
            QJsonDocument::fromJson(storeFile.readAll()).object().value("writeID").toString());
        auto partsAt = [&](int n) {
            Meeting live = meetings.first();
            live.userNotes = QString(1 << 20, QChar(u'a' + n % 26));
            return *MeetingStoreEncoder::meetingParts(live);
        };
        const QString path = dir.path() + "/meetings.journal";
        {
            MeetingJournal journal(path);
            journal.start({writeID, std::nullopt}, 0, partsAt(0));
            for (int n = 1; journal.size() < qint64(megabytes) << 20; ++n)
                journal.append(0, partsAt(n));
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        whole = file.readAll();
        damaged = whole;
        const qsizetype second = MeetingJournal::headerSize + MeetingJournal::recordOverhead +
                                 qFromLittleEndian<quint32>(whole.constData() + MeetingJournal::headerSize);
        QRandomGenerator random(71);
        for (qsizetype i = 0; i < 64 * 1024; ++i)
            damaged[second + i] = char(random.bounded(256));
        // Its length reaching past the end, as nearly every random one does: the
        // load then looks for a whole record after it.
        damaged[second + 3] = char(0xF0 | quint8(damaged.at(second + 3)));
    }

    void use(bool isDamaged) const
    {
        QFile file(dir.path() + "/meetings.journal");
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(isDamaged ? damaged : whole);
    }
};
std::map<std::pair<int, bool>, double> g_journalLoadMs;

// What a start reads before the window's first meeting action: the store with
// its journal laid over it.
void BM_JournalLoad(benchmark::State &state)
{
    const int megabytes = int(state.range(0));
    const bool damaged = state.range(1) != 0;
    static std::map<int, std::unique_ptr<JournalFixture>> fixtures;
    auto &f = fixtures[megabytes];
    if (!f)
        f = std::make_unique<JournalFixture>(megabytes);
    f->use(damaged);
    const QLoggingCategory::CategoryFilter quiet = QLoggingCategory::installFilter([](QLoggingCategory *category) {
        category->setEnabled(QtWarningMsg, false);
        category->setEnabled(QtInfoMsg, false);
    });
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto loaded = FileMeetingPersistence::readStored(f->dir.path());
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!loaded)
            state.SkipWithError("store did not load");
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    QLoggingCategory::installFilter(quiet);
    g_journalLoadMs[{megabytes, damaged}] = medianMs(times);
}

BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveAfterOneChange)
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->ArgNames({"meetings", "live"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);
BENCHMARK(BM_EncodeAfterOneChange)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_PlainWrite)
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->ArgNames({"meetings", "fsync"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);
BENCHMARK(BM_JournalLoad)
    ->ArgsProduct({{16, 50, 200}, {0, 1}})
    ->ArgNames({"MB", "damaged"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LiveHour)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LiveHourBytes)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    std::printf("%8s %8s %9s %14s %10s %10s %16s %12s %18s %17s\n", "meetings", "file MB", "load ms", "save 1 change",
                "encode ms", "plain ms", "plain+fsync ms", "save/plain", "save/plain+fsync", "live change ms");
    for (const auto &[count, f] : g_figures) {
        if (f.loadMs <= 0 || f.saveMs <= 0 || f.plainMs <= 0 || f.plainSyncedMs <= 0)
            continue;
        std::printf("%8d %8.1f %9.1f %11.1f ms %10.2f %10.1f %16.1f %11.2fx %17.2fx %17.2f\n", count, f.bytes / 1e6,
                    f.loadMs, f.saveMs, f.encodeMs, f.plainMs, f.plainSyncedMs, f.saveMs / f.plainMs,
                    f.saveMs / f.plainSyncedMs, f.liveSaveMs);
    }
    std::printf("goals: load of 1,000 meetings < 150 ms; save after one change <= 1.5x plain+fsync\n"
                "(the save is atomic and synced to disk; plain+fsync is a plain write with that durability;\n"
                "a change of the live meeting alone is appended to the store's journal and synced instead)\n");
    if (!g_journalLoadMs.empty()) {
        std::printf(
            "\nload of a store with its journal (medians): whole, and with 64 KiB of random bytes over record 2\n");
        std::printf("%10s %10s %12s %15s\n", "journal MB", "whole ms", "damaged ms", "damaged/whole");
        for (const int megabytes : {16, 50, 200}) {
            const auto whole = g_journalLoadMs.find({megabytes, false});
            const auto damaged = g_journalLoadMs.find({megabytes, true});
            if (whole != g_journalLoadMs.end() && damaged != g_journalLoadMs.end())
                std::printf("%10d %10.1f %12.1f %14.2fx\n", megabytes, whole->second, damaged->second,
                            whole->second > 0 ? damaged->second / whole->second : 0.0);
        }
        std::printf("goal: a damaged journal loads in about the time the same journal whole does (damaged/whole\n"
                    "under 3x; a load that checked the rest of the journal from each byte of the damage took many\n"
                    "seconds at 24 MB)\n");
    }
    if (g_liveHourWrites >= 0)
        std::printf(
            "live hour (page state every 2 s, notes every 15 s): %d saves (the pace: 1,800 page states as they\n"
            "come and 240 notes 1 s after their edit, 2,040), each a synced append to the store's journal\n",
            g_liveHourWrites);
    if (g_liveHourBytes) {
        const LiveHourBytes &b = *g_liveHourBytes;
        std::printf("\nlive meeting of %d simulated minutes at 1,000 meetings (store %.1f MB)\n", b.minutes,
                    b.storeBytes / 1e6);
        std::printf("  one save that writes the whole store: %.1f MB handed to write, %.1f MB to disk\n",
                    b.wholeSave.handed / 1e6, b.wholeSave.toDisk / 1e6);
        std::printf("  the meeting going live (a switch): %.1f MB, %.1f MB to disk\n", b.start.handed / 1e6,
                    b.start.toDisk / 1e6);
        double worstMB = 0;
        for (int hour = 0; hour < 2; ++hour) {
            if (b.hourMinutes[hour] <= 0)
                continue;
            const double scale = 60.0 / b.hourMinutes[hour]; // a shortened hour, per hour
            const double handedMB = b.hours[hour].handed * scale / 1e6;
            const double diskMB = b.hours[hour].toDisk * scale / 1e6;
            worstMB = std::max({worstMB, handedMB, diskMB});
            std::vector<double> times = b.saveMs[hour];
            std::sort(times.begin(), times.end());
            auto at = [&](double q) { return times.empty() ? 0.0 : times[size_t(q * double(times.size() - 1))]; };
            std::printf("  hour %d (%d min%s): %.1f MB handed to write, %.1f MB to disk; a live save (page state, to\n"
                        "    the disk) median %.2f ms, 90th %.2f ms, 99th %.2f ms, longest %.2f ms over %zu saves\n",
                        hour + 1, b.hourMinutes[hour], b.hourMinutes[hour] == 60 ? "" : ", scaled to the hour",
                        handedMB, diskMB, at(0.5), at(0.9), at(0.99), times.empty() ? 0.0 : times.back(), times.size());
        }
        std::printf("  its end, wrap-up and quit: %.1f MB, %.1f MB to disk\n", b.end.handed / 1e6, b.end.toDisk / 1e6);
        std::printf("live hour at 1,000 meetings, the larger of the two: %.1f MB (goal <= 200 MB) %s\n", worstMB,
                    worstMB <= 200 ? "met" : "missed");
    }
    std::printf("baseline before this build (Release, 1,000 meetings, 48 MB): load 1,100-1,300 ms (75-90 %% in Qt's\n"
                "JSON reader); save 92-108 ms each (encode 3-4, write 21-26, fsync 54-65, rename 26-28 ms);\n"
                "4 writes in 30 s of a live meeting, i.e. 480 writes per live hour, one per page state;\n"
                "then live writes held to one every 10 s, each appending the live meeting whole to the journal\n");
    std::printf("baseline with simdjson reading the store whole: load of 1,000 meetings 782 ms against 27 ms for 100\n"
                "(its read buffer and the parser's index of the whole text, both beyond what the allocator reuses,\n"
                "were faulted in afresh on every load: ~16,500 page faults, 66 MB)\n");
    return 0;
}
