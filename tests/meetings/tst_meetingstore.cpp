/*
 * Runs the meeting store against real files in a temporary folder and checks both what it loads
 * and the exact bytes and file names it leaves. A typical test puts a fixture or hand-written JSON
 * in the folder, opens a store, loads or saves, waits for the store's queue, then looks at the
 * folder and opens a second store in the part of the next launch. Helpers make writes fail, record
 * which folders are synced, or list the files mapped into memory. The recorder and the replaced
 * fsync share globals under a mutex, because the store writes on a thread of its own. Main must
 * enter the private mount namespace before the tests run, since two of them mount over their own
 * files.
 */
#include "FileBytes.h"
#include "StoreFolder.h"
#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingInfo.h"
#include "meetings/MeetingSharing.h"
#include "meetings/MeetingStoreEncoder.h"
#include "meetings/MeetingStoreReader.h"
#include "support/ManualClock.h"
#include "support/ReadOnlyMount.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>

#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFixtures = QStringLiteral(MEETINGS_FIXTURES);
const QUuid A = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid B = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));
const QUuid C = QUuid::fromString(QStringLiteral("33333333-3333-4333-8333-333333333333"));
const double kMar5 = 1709640000.25; // 5 March 2024, 12:00:00.25 UTC
// The manual clock's time as the store puts it in a file's name, with hyphens in place of colons:
// 15:06:40 becomes 15-06-40. It has to name the same moment as kClockStart, or the tests that look
// for a file set aside would look for the wrong name.
const QString kClockStamp = QStringLiteral("2025-06-15T15-06-40Z");

using FileBytes::readBytes;
using FileBytes::writeBytes;
using StoreFolder::enUS;
using StoreFolder::kClockStart;

// A file that is missing, is not JSON or has another kind of root gives an empty object. Lookups
// in it then give undefined values, so a test fails on its comparison and does not crash.
QJsonObject readRoot(const QString &path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

QStringList names(const QList<Meeting> &meetings)
{
    QStringList out;
    for (const Meeting &meeting : meetings)
        out.append(meeting.name);
    return out;
}

// Folders are listed beside files, so a stray folder fails a comparison too. Names that begin with
// a dot are not listed; tests about the store's temporary files list with QDir::Hidden themselves.
// The order is by character code, which puts "meetings-unreadable-..." before "meetings.json", as
// '-' comes before '.'.
QStringList filesIn(const QString &dir)
{
    QStringList files = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return files;
}

// Every call makes a new id, so two samples of one name are two meetings. The state, notes, event
// key and did items stay unset, and a test sets those it is about.
Meeting sample(const QString &name, double createdAt)
{
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.name = name;
    meeting.createdAt = createdAt;
    meeting.updatedAt = createdAt + 0.1;
    meeting.renamedByUser = true;
    return meeting;
}

// Every field the store carries; Meeting's own equality leaves some out.
void compareStored(const Meeting &actual, const Meeting &expected)
{
    // A QCOMPARE that fails here marks the test as failed but returns from this helper only, so a
    // caller's loop goes on to its next meeting. The revision is not compared.
    QCOMPARE(actual.id, expected.id);
    QCOMPARE(actual.name, expected.name);
    QCOMPARE(actual.createdAt, expected.createdAt);
    QCOMPARE(actual.updatedAt, expected.updatedAt);
    QCOMPARE(actual.state, expected.state);
    QCOMPARE(actual.eventKey, expected.eventKey);
    QCOMPARE(actual.renamedByUser, expected.renamedByUser);
    QCOMPARE(actual.hasDefaultName, expected.hasDefaultName);
    QCOMPARE(actual.userNotes, expected.userNotes);
    QCOMPARE(actual.appDid, expected.appDid);
    QCOMPARE(actual.shareURL, expected.shareURL);
    QCOMPARE(actual.slug(), expected.slug());
}

// The files this process has mapped.
QStringList mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // In a line of the maps file, the address range, permissions, offset, device and inode
        // hold no slash, so the first slash starts the path. Memory without a file has none and is
        // left out. A file mapped in several pieces appears several times.
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0)
            files.append(QString::fromUtf8(line.mid(slash)));
    }
    return files;
}

// Writes past `bytes` fail (EFBIG) while it lives, so a test can make the store's
// write fail even as root.
class FileSizeLimit
{
public:
    // The limit belongs to the whole process, so it also holds on the store's writing thread. Keep
    // the object's scope tight: whatever else writes a file meanwhile meets the same limit.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default the signal sent at the limit ends the process. With it ignored, the write
        // returns EFBIG and the store gets an error it can handle. The signal stays ignored after
        // the object is gone.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Only the soft limit is lowered. The hard limit stays as it was, which lets the
        // destructor raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};

// Set once, by main, before a test runs. The tests that need a mount of their own skip themselves
// while it is false.
bool g_privateMounts = false;

// The folders synced while a test records them.
std::mutex g_syncMutex;
// This flag and the list after it are written by the test's thread and used by whichever thread
// calls fsync, so both are touched only with g_syncMutex held.
bool g_recordSyncs = false;
QStringList g_syncedFolders;

// The folders synced while it lives.
class SyncedFolders
{
public:
    SyncedFolders()
    {
        // The list starts empty, so it holds only the folders synced from here on. The record is
        // global and the destructor stops it, so two of these objects must not overlap.
        std::lock_guard lock(g_syncMutex);
        g_syncedFolders.clear();
        g_recordSyncs = true;
    }
    ~SyncedFolders()
    {
        std::lock_guard lock(g_syncMutex);
        g_recordSyncs = false;
    }
    QStringList list() const
    {
        std::lock_guard lock(g_syncMutex);
        return g_syncedFolders;
    }
};

} // namespace

// The store's library is linked into this program, so its calls of fsync come
// here: a folder's sync is noted while a test records them, then done.
extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    // RTLD_NEXT finds the next definition after this program's own, which is the C library's.
    // Calling fsync by its name here would call this function again without end. The lookup runs
    // once, and the language makes that first run thread-safe.
    static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat info;
    // Only folders are noted. A file's sync passes straight through, and so does a descriptor that
    // fstat refuses, so that the real call reports the error.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        // The lock covers the note alone and is released before the real sync, so a slow disk does
        // not hold up a test that reads the list. The descriptor's entry under /proc/self/fd is a
        // link to the folder's resolved path, which is why tests compare with a canonical path.
        std::lock_guard lock(g_syncMutex);
        if (g_recordSyncs)
            g_syncedFolders.append(QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget());
    }
    return real(fd);
}

// The folder, the clock, the paths and makeStore come from the rig. Each makeStore call opens
// another store on the same folder, which is how a test plays the next launch: what the new store
// loads can only have come from the files.
class TestMeetingStore : public StoreFolder::Rig
{
    Q_OBJECT

private:
    // QFile::copy does not write over a file that exists, so installing twice under one name fails
    // the test. A subfolder in the name must have been made before. As in other helpers, a failed
    // QVERIFY returns from here only.
    void install(const QString &fixture, const QString &as)
    {
        QVERIFY(QFile::copy(kFixtures + QLatin1Char('/') + fixture, path(as)));
    }

private slots:
    // Qt Test calls this before each test function and again before each row of its data, so the
    // exact file lists below are not disturbed by files from an earlier row.
    void init() { newFolder(); }

    void readsEveryVersionAlike_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addRow("version 4") << "store-v4.json";
        QTest::addRow("version 3") << "store-v3.json";
        QTest::addRow("no version") << "store-noversion.json";
    }
    void readsEveryVersionAlike()
    {
        QFETCH(QString, fixture);
        install(fixture, "meetings.json");
        // The fixtures hold the same two meetings in different formats, so one set of expectations
        // serves all rows. The live id is the second meeting's, which shows that it is read from
        // the file and not taken from the first entry.
        auto store = makeStore();
        const QList<Meeting> meetings = store->loadMeetings();
        QCOMPARE(names(meetings), (QStringList{"Planning", QStringLiteral("Mar 5, 2:07\u202FPM")}));
        QCOMPARE(store->loadLiveID(), B);

        const Meeting &a = meetings.first();
        QCOMPARE(a.id, A);
        QCOMPARE(a.createdAt, kMar5);
        QCOMPARE(a.updatedAt, kMar5 + 60.5);
        QCOMPARE(a.eventKey, QStringLiteral("google:ev1"));
        QCOMPARE(a.userNotes, QStringLiteral("My notes"));
        QCOMPARE(a.shareURL, QStringLiteral("https://quillo.app/n/abc"));
        QCOMPARE(a.revision, 0);
        QCOMPARE(a.cards().size(), 1);
        QCOMPARE(a.state->value("extra").toArray().size(), 3);
        QCOMPARE(a.appDid.size(), 2);
        QCOMPARE(a.appDid.at(0).step, QStringLiteral("Share the deck"));
        QCOMPARE(a.appDid.at(1).status, DidItem::Status::failed);
        QCOMPARE(a.appDid.at(1).reconnect, QStringLiteral("github"));
        QVERIFY(meetings.at(1).hasDefaultName);
        QVERIFY(!meetings.at(1).state);
        QVERIFY(QFileInfo::exists(path("meetings.json"))); // read, not moved
    }

    void roundTripKeepsEveryField()
    {
        install("store-v4.json", "meetings.json");
        QList<Meeting> meetings = makeStore()->loadMeetings();
        meetings.first().createdAt = 0.1 + 0.2; // a time that needs all 17 digits
        // A double near 1.7 billion has steps of about 0.00000024, so this literal is already
        // rounded in memory past its seventh decimal. What the test asks for is that rounded
        // value, not the digits typed here.
        meetings.last().updatedAt = 1709640000.123456789;
        {
            auto store = makeStore();
            // save only queues its write. flush returns once the queue has run and the whole store
            // is in "meetings.json", with the journal taken in. waitForWrites only waits and
            // leaves a journal beside the store. Destroying a store finishes its queued writes as
            // well.
            store->save(meetings, A);
            store->flush();
        }
        const QByteArray bytes = readBytes(path("meetings.json"));
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(bytes.contains("\"liveID\":\"11111111-1111-4111-8111-111111111111\""));
        QCOMPARE(readRoot(path("meetings.json")).value("version").toInt(), 4);

        auto store = makeStore();
        const QList<Meeting> reloaded = store->loadMeetings();
        QCOMPARE(reloaded.size(), 2);
        for (int i = 0; i < 2; ++i)
            compareStored(reloaded.at(i), meetings.at(i));
        QCOMPARE(store->loadLiveID(), A);
    }

    void idsAreWrittenUpperCase()
    {
        install("store-bad-entries.json", "meetings.json");
        auto store = makeStore();
        const QList<Meeting> meetings = store->loadMeetings();
        QCOMPARE(names(meetings), QStringList{"Lower-case id"});
        QCOMPARE(meetings.first().id, A);
        store->save(meetings, std::nullopt);
        store->flush();
        const QJsonObject root = readRoot(path("meetings.json"));
        QCOMPARE(root.value("meetings").toArray().first().toObject().value("id").toString(),
                 QStringLiteral("11111111-1111-4111-8111-111111111111"));
        // isNull is true for a JSON null but false for a missing key, so this also shows that the
        // key is written when no meeting is live. That matters on the next load, where a missing
        // key would let the older key answer instead.
        QVERIFY(root.value("liveID").isNull());
    }

    void entryWithoutUpdatedAtIsSkipped()
    {
        install("store-entry-without-updatedAt.json", "meetings.json");
        QCOMPARE(names(makeStore()->loadMeetings()), (QStringList{"Third", "Planning"}));
    }

    void liveID_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QUuid>("expected"); // null: none
        QTest::addRow("null beats the old key") << "store-liveid-null-with-old-key.json" << QUuid();
        QTest::addRow("old key when missing") << "store-old-live-key.json" << C;
        QTest::addRow("not a UUID") << "store-liveid-not-uuid.json" << QUuid();
        QTest::addRow("a number") << "store-liveid-number.json" << QUuid();
    }
    void liveID()
    {
        QFETCH(QString, fixture);
        QFETCH(QUuid, expected);
        install(fixture, "meetings.json");
        auto store = makeStore();
        QCOMPARE(store->loadMeetings().size(), 1);
        // No live meeting is turned into a null id here, so that one column of ids can also state
        // "none".
        const std::optional<QUuid> live = store->loadLiveID();
        QCOMPARE(live.value_or(QUuid()), expected);
        // Read on its own, without a load before it, the answer is the same.
        QCOMPARE(makeStore()->loadLiveID().value_or(QUuid()), expected);
    }

    void stateKeys()
    {
        install("store-state-keys.json", "meetings.json");
        const QList<Meeting> meetings = makeStore()->loadMeetings();
        QCOMPARE(meetings.size(), 3);
        QVERIFY(!meetings.at(0).state); // "state": null hides "meetingState"
        QCOMPARE(meetings.at(1).state->value("context").toObject().value("startedAt").toInt(), 5);
        QVERIFY(!meetings.at(2).state);
    }

    void namesAreCorrected()
    {
        install("store-names.json", "meetings.json");
        const QString prefixed = QStringLiteral("Mar 5 \u00B7 Budget");
        // Names are put right while the list is read, so a caller sees the corrected ones without
        // a save in between. Seven entries give seven meetings though three end up with the same
        // name: equal names are not merged.
        QCOMPARE(names(makeStore()->loadMeetings()),
                 (QStringList{"New Meeting", "Budget", prefixed, prefixed, prefixed,
                              QStringLiteral("Mar 6 \u00B7 Budget"), QStringLiteral("Mar 5 \u00B7 ")}));
    }

    void flags()
    {
        install("store-flags.json", "meetings.json");
        const QList<Meeting> meetings = makeStore()->loadMeetings();
        QCOMPARE(meetings.size(), 3);
        // Flags are read leniently. The number 0.5 counts as true, the text "yes" and null count
        // as false, and none of these costs the meeting its place in the list.
        QVERIFY(meetings.at(0).renamedByUser);
        QVERIFY(!meetings.at(0).hasDefaultName);
        QVERIFY(!meetings.at(1).renamedByUser);  // "yes"
        QVERIFY(!meetings.at(1).hasDefaultName); // null
        QVERIFY(meetings.at(2).renamedByUser);   // 0.5
        QVERIFY(meetings.at(2).hasDefaultName);
    }

    void optionalKeysOfTheWrongKind()
    {
        install("store-optional-kinds.json", "meetings.json");
        auto store = makeStore();
        const QList<Meeting> meetings = store->loadMeetings();
        QCOMPARE(meetings.size(), 2);
        // A value of the wrong kind leaves its field unset while the rest of the entry is read. A
        // list of did items loses only its bad items: here one is left.
        const Meeting &kinds = meetings.at(0);
        QVERIFY(!kinds.eventKey);
        QVERIFY(kinds.userNotes.isEmpty());
        QVERIFY(!kinds.shareURL); // "" is no link
        QCOMPARE(kinds.appDid.size(), 1);
        QCOMPARE(kinds.appDid.first().text, QStringLiteral("ok"));
        QVERIFY(meetings.at(1).appDid.isEmpty());

        store->save(meetings, std::nullopt);
        store->flush();
        const QJsonObject written = readRoot(path("meetings.json")).value("meetings").toArray().first().toObject();
        // A field that did not read is not written either, so after this save the odd value is no
        // longer in "meetings.json".
        QVERIFY(!written.contains("shareURL"));
        QVERIFY(!written.contains("eventKey"));
        QVERIFY(!written.contains("userNotes"));
    }

    void writesOnlyTheKeysThatAreSet()
    {
        Meeting bare = sample("Bare", 100);
        bare.renamedByUser = false;
        auto store = makeStore();
        store->save({bare}, std::nullopt);
        store->flush();
        const QJsonObject root = readRoot(path("meetings.json"));
        // QJsonObject gives its keys in sorted order, so this comparison says which keys are there
        // and nothing about their order in the file.
        QCOMPARE(root.keys(), (QStringList{"liveID", "meetings", "version", "writeID"}));
        const QJsonObject written = root.value("meetings").toArray().first().toObject();
        // Unset optional fields such as the state, notes and link have no key at all, while the
        // two flags are written even when false.
        QCOMPARE(written.keys(), (QStringList{"createdAt", "hasDefaultName", "id", "name", "renamedByUser", "updatedAt"}));
        QCOMPARE(written.value("renamedByUser"), QJsonValue(false));
        QVERIFY(!bare.state);
    }

    void noFiles()
    {
        auto store = makeStore();
        QVERIFY(store->loadMeetings().isEmpty());
        QVERIFY(!store->loadLiveID());
        // Loading from an empty folder creates nothing. The first file appears with the first
        // write.
        QVERIFY(filesIn(m_dir->path()).isEmpty());
    }

    void emptyStoreIsNoFallback()
    {
        install("store-empty.json", "meetings.json");
        install("rooms.json", "rooms.json");
        auto store = makeStore();
        // An empty list that reads is a full answer, not a missing one. Were the older file
        // consulted here, someone who had deleted every meeting would get the old rooms back at
        // the next launch.
        QVERIFY(store->loadMeetings().isEmpty());
        QVERIFY(QFileInfo::exists(path("rooms.json")));
    }

    void roomsAreMigrated()
    {
        install("rooms.json", "rooms.json");
        auto store = makeStore();
        // This load also writes: it turns the rooms into meetings, stores them as "meetings.json"
        // and only then renames "rooms.json". The rename marks the migration as done.
        QCOMPARE(names(store->loadMeetings()), (QStringList{"New Meeting", "Design review"}));
        QCOMPARE(store->loadLiveID(), B);
        QCOMPARE(filesIn(m_dir->path()), (QStringList{"meetings.json", "rooms-migrated.json"}));
        const QJsonObject root = readRoot(path("meetings.json"));
        QCOMPARE(root.value("version").toInt(), 4);
        QCOMPARE(root.value("liveID").toString(), B.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(root.value("meetings").toArray().size(), 2);

        // The second store finds no "rooms.json" any more, so these meetings and the live id must
        // come from the new file.
        auto again = makeStore();
        const QList<Meeting> reloaded = again->loadMeetings();
        QCOMPARE(names(reloaded), (QStringList{"New Meeting", "Design review"}));
        QCOMPARE(reloaded.at(1).userNotes, QStringLiteral("room notes"));
        QCOMPARE(again->loadLiveID(), B);
    }

    void unreadableRoomsStay()
    {
        install("rooms-bad.json", "rooms.json");
        auto store = makeStore();
        QVERIFY(store->loadMeetings().isEmpty());
        QVERIFY(!store->loadLiveID());
        // Rooms that do not read are neither renamed nor replaced by an empty store, so their
        // content is still there under the name a launch looks for.
        QCOMPARE(filesIn(m_dir->path()), QStringList{"rooms.json"});
    }

    void roomsStayWhenTheMigrationIsNotWritten()
    {
        install("rooms.json", "rooms.json");
        auto store = makeStore();
        {
            // Sixteen bytes are fewer than the smallest store needs, so the migration's write is
            // bound to fail. The load must still hand over the rooms for this run, and
            // "rooms.json" must keep its name, or the next launch would find neither file.
            FileSizeLimit limit(16);
            QCOMPARE(names(store->loadMeetings()), (QStringList{"New Meeting", "Design review"}));
            QCOMPARE(store->loadLiveID(), B);
        }
        QCOMPARE(filesIn(m_dir->path()), QStringList{"rooms.json"});

        // The next launch tries again, and now succeeds.
        auto next = makeStore();
        QCOMPARE(next->loadMeetings().size(), 2);
        QCOMPARE(filesIn(m_dir->path()), (QStringList{"meetings.json", "rooms-migrated.json"}));
    }

    void singleMeetingIsRecovered()
    {
        install("meeting.json", "meeting.json");
        auto store = makeStore();
        const QList<Meeting> meetings = store->loadMeetings();
        QCOMPARE(meetings.size(), 1);
        const Meeting &recovered = meetings.first();
        QCOMPARE(recovered.name, QStringLiteral("Recovered meeting"));
        QCOMPARE(recovered.createdAt, 1700000000.0);
        QCOMPARE(recovered.updatedAt, 1700000000.0);
        QVERIFY(!recovered.renamedByUser);
        QVERIFY(!recovered.hasDefaultName);
        QVERIFY(!recovered.eventKey);
        QVERIFY(!recovered.id.isNull());
        QCOMPARE(recovered.state->value("context").toObject().value("entries").toArray().size(), 1);
        QVERIFY(!store->loadLiveID());
        // The stamp in the renamed file is the recovered meeting's own time and not the clock's:
        // 1700000000 seconds is 14 November 2023, 22:13:20 UTC. The clock in these tests stands in
        // June 2025.
        QCOMPARE(filesIn(m_dir->path()), (QStringList{"meeting-migrated-2023-11-14T22-13-20Z.json", "meetings.json"}));

        const QList<Meeting> reloaded = makeStore()->loadMeetings();
        QCOMPARE(reloaded.size(), 1);
        // The id has to be in the written store. If each launch made a new one, whatever refers to
        // the meeting by its id would lose it.
        QCOMPARE(reloaded.first().id, recovered.id);
    }

    void singleMeetingWithoutTimeTakesNow()
    {
        install("meeting-without-time.json", "meeting.json");
        const QList<Meeting> meetings = makeStore()->loadMeetings();
        QCOMPARE(meetings.size(), 1);
        QCOMPARE(meetings.first().createdAt, kClockStart);
        // With no time of its own, the meeting takes the clock's for its creation, and the renamed
        // file takes the same moment for its stamp.
        QVERIFY(QFileInfo::exists(path("meeting-migrated-" + kClockStamp + ".json")));
    }

    void singleMeetingWithoutStateStays()
    {
        install("meeting-without-state.json", "meeting.json");
        auto store = makeStore();
        QVERIFY(store->loadMeetings().isEmpty());
        // Without a state there is no meeting to recover, so the file is left under its old name
        // and no store is written.
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meeting.json"});
    }

    void singleMeetingStaysWhenNotWritten()
    {
        install("meeting.json", "meeting.json");
        auto store = makeStore();
        {
            FileSizeLimit limit(16);
            // The same rule as for rooms: the recovered meeting is handed over although it could
            // not be written, and the old file is renamed only after a successful write.
            QCOMPARE(store->loadMeetings().size(), 1);
        }
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meeting.json"});
    }

    void unreadableStoreIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The bytes are read while the rows are set up, so a row can hold a whole fixture, a cut
        // one or hand-written JSON alike.
        auto fixture = [](const char *name) { return readBytes(kFixtures + QLatin1Char('/') + QLatin1String(name)); };
        QTest::addRow("element not an object") << fixture("store-non-object-element.json");
        QTest::addRow("meetings not an array") << fixture("store-meetings-not-array.json");
        QTest::addRow("root an array") << fixture("store-root-array.json");
        QTest::addRow("newer format") << fixture("store-newer-version.json");
        // The length is passed because the text starts with a null byte. Without it the array
        // would end there and be empty, and this row would repeat the next one.
        QTest::addRow("not JSON") << QByteArray("\x00\xff garbage", 10);
        QTest::addRow("empty file") << QByteArray();
        QTest::addRow("truncated") << fixture("store-v4.json").left(200);
        // Values the reader skips at the root must still be JSON (within an
        // entry, they cost that entry: anEntryThatIsNotJsonCostsOnlyThatEntry).
        QTest::addRow("bad value at the root") << QByteArray(R"({"version":4,"extra":[1,],"meetings":[]})");
        QTest::addRow("trailing content") << QByteArray(R"({"version":4,"meetings":[]} x)");
    }
    void unreadableStoreIsMovedAside()
    {
        QFETCH(QByteArray, bytes);
        writeBytes(path("meetings.json"), bytes);
        LogCapture log;
        auto store = makeStore();
        QVERIFY(store->loadMeetings().isEmpty());
        QVERIFY(!store->loadLiveID());
        // Loading moves nothing: the file keeps its name until a write replaces it.
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"});
        QCOMPARE(readBytes(path("meetings.json")), bytes);

        const Meeting fresh = sample("Fresh", 10);
        // The set-aside belongs to the write, not to the load. The unreadable bytes must have
        // their new name before the store's name goes to the new content, or this save would
        // destroy them.
        store->save({fresh}, fresh.id);
        store->flush();
        const QString aside = "meetings-unreadable-" + kClockStamp + ".json";
        QCOMPARE(filesIn(m_dir->path()), (QStringList{aside, "meetings.json"}));
        QCOMPARE(readBytes(path(aside)), bytes);
        QVERIFY(log.messages("meeting").contains("meeting store unreadable, kept aside as " + aside));
        QCOMPARE(names(makeStore()->loadMeetings()), QStringList{"Fresh"});
    }

    void unreadableStoreFallsBackToRooms()
    {
        install("store-non-object-element.json", "meetings.json");
        install("rooms.json", "rooms.json");
        auto store = makeStore();
        QCOMPARE(names(store->loadMeetings()), (QStringList{"New Meeting", "Design review"}));
        QCOMPARE(store->loadLiveID(), B);
        // Here a load does set the unreadable file aside, because migrating the rooms writes a new
        // "meetings.json". The rule is the same as for a save: before a write replaces the file,
        // its bytes are kept.
        QCOMPARE(filesIn(m_dir->path()),
                 (QStringList{"meetings-unreadable-" + kClockStamp + ".json", "meetings.json", "rooms-migrated.json"}));
    }

    void asideNamesNeverCollide()
    {
        // Both contents are unreadable, and the clock does not move between the rounds, so both
        // files ask for the same stamped name. The second must take "-2" and not replace the
        // first. Each round's store is destroyed at the end of the loop body, which finishes its
        // write.
        for (const QByteArray bytes : {"{", "["}) {
            writeBytes(path("meetings.json"), bytes);
            auto store = makeStore();
            store->save(store->loadMeetings(), std::nullopt);
        }
        QCOMPARE(readBytes(path("meetings-unreadable-" + kClockStamp + ".json")), QByteArray("{"));
        QCOMPARE(readBytes(path("meetings-unreadable-" + kClockStamp + "-2.json")), QByteArray("["));
    }

    // Entries that do not read are skipped, but the file that holds them is kept
    // aside (private) before the first save that would drop them, and only then.
    void entriesThatDoNotReadAreKeptBeforeTheyAreDropped()
    {
        install("store-bad-entries.json", "meetings.json");
        const QByteArray original = readBytes(path("meetings.json"));
        LogCapture log;
        auto store = makeStore();
        const QList<Meeting> meetings = store->loadMeetings();
        QCOMPARE(meetings.size(), 1);
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"}); // loading moves nothing

        store->save(meetings, std::nullopt);
        store->flush();
        // This prefix differs from that of a store that did not read at all: here most of the
        // content may still be good, and the copy serves to look up the entries left out.
        const QString aside = "meetings-with-unreadable-entries-" + kClockStamp + ".json";
        QCOMPARE(filesIn(m_dir->path()), (QStringList{aside, "meetings.json"}));
        QCOMPARE(readBytes(path(aside)), original);
        // Qt reports the rights of the file's owner and of the current user separately, and for
        // one's own file they agree. Together the four flags mean mode 0600, so the copy is no
        // more open than the store.
        QCOMPARE(QFileInfo(path(aside)).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QVERIFY(log.messages("meeting").contains("meeting store has entries that do not read, kept aside whole as " +
                                                 aside));
        QCOMPARE(names(makeStore()->loadMeetings()), QStringList{"Lower-case id"});

        store->save(meetings, std::nullopt); // the kept file is not replaced, nor kept twice
        store->flush();
        QCOMPARE(filesIn(m_dir->path()), (QStringList{aside, "meetings.json"}));
        QCOMPARE(readBytes(path(aside)), original);
    }

    // An entry that is not JSON in itself (a lone surrogate's escape as an older
    // version wrote it, a bad value the reader would skip, a broken entry) costs
    // that entry alone: every other meeting loads, the log names the entry, and
    // the file that holds it goes aside whole before the first save.
    void anEntryThatIsNotJsonCostsOnlyThatEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("named"); // its id still reads
        const QByteArray head = R"({"id":"22222222-2222-4222-8222-222222222222","name":"B","createdAt":1,"updatedAt":1,)";
        QTest::addRow("a lone surrogate in the notes") << QByteArray(head + R"("userNotes":"half \ud83d"})") << true;
        QTest::addRow("a lone surrogate in the name")
            << QByteArray(R"({"id":"22222222-2222-4222-8222-222222222222","name":"\udc00","createdAt":1,"updatedAt":1})")
            << true;
        QTest::addRow("a lone surrogate in the state")
            << QByteArray(head + R"("state":{"cards":[{"title":"\ud83d"}]}})") << true;
        QTest::addRow("bad value in a state") << QByteArray(head + R"("state":{"a":[tru]}})") << true;
        QTest::addRow("bad value under an unknown key") << QByteArray(head + R"("extra":{"a":01}})") << true;
        QTest::addRow("a bad entry") << QByteArray(R"({"id":"x",})") << false;
        // Two brackets open and two close, though in the wrong order. The entry therefore still
        // has an end that can be found by its brackets, and the meeting after it is read.
        QTest::addRow("mismatched brackets in an entry") << QByteArray(R"({"a":[1}])") << false;
    }
    void anEntryThatIsNotJsonCostsOnlyThatEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, named);
        // This entry holds a whole surrogate pair as two escapes and must load, so the refusal of
        // lone halves may not go by the escape alone. The pair is U+1F600, whose four UTF-8 bytes
        // are compared further down.
        const QByteArray a = R"({"id":"11111111-1111-4111-8111-111111111111","name":"A","createdAt":1,"updatedAt":3,)"
                             R"("renamedByUser":true,"state":{"t":"\ud83d\ude00"}})";
        const QByteArray c = R"({"id":"33333333-3333-4333-8333-333333333333","name":"C","createdAt":1,"updatedAt":2,)"
                             R"("renamedByUser":true})";
        // The bad entry stands between two good ones, so the test also covers finding the way past
        // it. The live id is that of the meeting after it.
        const QByteArray bytes = R"({"version":4,"liveID":"33333333-3333-4333-8333-333333333333","meetings":[)" + a +
                                 "," + entry + "," + c + "]}";
        writeBytes(path("meetings.json"), bytes);

        const auto read = MeetingStoreReader::read(bytes, enUS, QTimeZone::utc());
        QVERIFY(read);
        // The count covers every entry in the file, read or dropped: two read and one dropped make
        // three. Places count from one, so the entry in the middle is at place 2, the number the
        // log shows.
        QCOMPARE(read->entries, 3);
        QCOMPARE(read->dropped.size(), 1);
        QCOMPARE(read->dropped.first().place, 2);
        QCOMPARE(read->dropped.first().id, named ? std::optional<QUuid>(B) : std::nullopt);

        LogCapture log;
        auto store = makeStore();
        const QList<Meeting> meetings = store->loadMeetings();
        QCOMPARE(names(meetings), (QStringList{"A", "C"}));
        QCOMPARE(meetings.first().state->value("t").toString(), QString::fromUtf8("\xF0\x9F\x98\x80"));
        QCOMPARE(store->loadLiveID(), C);
        const QString which = named ? "entry 2 (id 22222222-2222-4222-8222-222222222222)" : "entry 2";
        QVERIFY2(
            log.messages("meeting").contains("meeting store entries that do not read are left out: " + which +
                                             " - meetings.json keeps them until it goes aside, before the next write"),
            qPrintable(log.messages("meeting").join('\n')));
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"});

        store->save(meetings, C);
        store->flush();
        const QString aside = "meetings-with-unreadable-entries-" + kClockStamp + ".json";
        QCOMPARE(filesIn(m_dir->path()), (QStringList{aside, "meetings.json"}));
        QCOMPARE(readBytes(path(aside)), bytes);
        QVERIFY(log.messages("meeting").contains("kept in " + aside + " and left out of the store: " + which));
        QCOMPARE(names(makeStore()->loadMeetings()), (QStringList{"A", "C"}));
    }

    // A lone UTF-16 surrogate (half of a pair cut from its other half) anywhere
    // in a meeting's texts or state is stored as U+FFFD, so the store always
    // reads back whole, written whole or through the journal; whole pairs and
    // every other character stay as they were.
    void loneSurrogatesAreStoredAsReplacementCharacters_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        // The halves are built from their numbers because text with a lone half has no valid UTF-8
        // form. Put together they are U+1F600: 0x10000 + (0x3D << 10) + 0x200.
        const QString high(QChar(0xD83D)), low(QChar(0xDE00)), fffd(QChar(0xFFFD));
        const QString pair = high + low;
        for (const char *field : {"notes", "name", "state value", "state key", "did item"}) {
            QTest::addRow("%s: a high half at the end", field) << field << "cut " + high << "cut " + fffd;
            QTest::addRow("%s: a low half alone", field) << field << low + " x" << fffd + " x";
            // Each half is replaced on its own, so two halves in the wrong order become two
            // replacement characters and the text keeps its length.
            QTest::addRow("%s: halves the wrong way round", field) << field << low + high << fffd + fffd;
            QTest::addRow("%s: a whole pair and a half", field) << field << pair + high << pair + fffd;
            // The second part is a backslash and five plain characters, as someone might type
            // them. It only looks like an escape, so it has to come back unchanged.
            QTest::addRow("%s: a whole pair and an escape's text", field) << field << pair + "\\ud83d" << pair + "\\ud83d";
        }
    }
    void loneSurrogatesAreStoredAsReplacementCharacters()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        // Works on a copy and is used twice: with the raw text for the meeting that is saved, and
        // with the replaced text for the one expected back. For a did item the text goes into two
        // of its fields, so both are covered.
        auto withText = [&](Meeting meeting, const QString &value) {
            if (field == "notes")
                meeting.userNotes = value;
            else if (field == "name")
                meeting.name = value;
            else if (field == "state value")
                meeting.state = QJsonObject{{"cards", QJsonArray{QJsonObject{{"title", value}}}}};
            else if (field == "state key")
                meeting.state = QJsonObject{{value, 1}};
            else
                meeting.appDid = {DidItem{1.0, value, DidItem::Status::done, value, {}, {}}};
            return meeting;
        };
        const Meeting other = sample("Other", 10);
        const Meeting live = sample("Live", 20);

        for (const bool journal : {false, true}) {
            // A fresh folder for each round, as init runs once for the row and the second round
            // must not find the first one's store.
            m_dir = std::make_unique<QTemporaryDir>();
            auto store = makeStore();
            store->loadMeetings();
            if (journal) // the live meeting's change alone goes to the journal
                store->save({live, other}, live.id);
            // In the journal's round the save before it has already written both meetings, so only
            // the live one differs now and its change goes to the journal. In the other round this
            // is the first save, and the store is written whole.
            store->save({withText(live, text), other}, live.id);
            store->waitForWrites();
            QCOMPARE(QFileInfo::exists(path("meetings.journal")), journal);

            // Reads the folder without opening a store, from the file and its journal, while the
            // change may still be in the journal alone. The replacement must therefore have
            // happened on that path too, not just when the whole store is written.
            const auto read = FileMeetingPersistence::readStored(m_dir->path(), enUS, QTimeZone::utc());
            QVERIFY(read);
            QCOMPARE(read->meetings.size(), 2);
            compareStored(read->meetings.first(), withText(live, stored));
            compareStored(read->meetings.last(), other);
            store->flush(); // the whole store, the journal taken in
            store.reset();
            const auto file = MeetingStoreReader::read(readBytes(path("meetings.json")), enUS, QTimeZone::utc());
            QVERIFY(file);
            // A lone half written as it is would make its entry unreadable, and the reader would
            // drop it. No dropped entries means the text was made whole before it was written.
            QVERIFY(file->dropped.isEmpty());
            const QList<Meeting> loaded = makeStore()->loadMeetings();
            QCOMPARE(loaded.size(), 2);
            compareStored(loaded.first(), withText(live, stored));
        }
    }

    // Opening the store removes what a write of its own, killed midway, left: a
    // file named with the store's own temporary prefix, and a journal's start
    // ("meetings.journal.new", empty or begun as a journal). A file of any other
    // name, or another content, is the person's and stays as it is: a copy of
    // the store beside it above all, whatever its name.
    void onlyTheStoresOwnLeftoversAreRemovedWhenItOpens_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("removed");
        const QByteArray store = readBytes(kFixtures + "/store-v4.json");
        // Eight characters of the journal's magic and three bytes more. Cut to five bytes it is
        // "KMJRN", a beginning that still counts as the store's own, as does an empty file.
        const QByteArray journalStart("KMJRNL02\x01\x02\x03", 11);
        for (const char *copy :
             {"meetings.json.backup", "meetings.json.before", "meetings.json.orig01", "meetings.json.SAVED1",
              "meetings.json.AbC123", "meetings.json.bak", "meetings-copy.json", "meetings.journal.backup"})
            QTest::addRow("a copy named %s", copy) << copy << store << false;
        // The temporary's name is the fixed prefix and exactly six characters. "AbC123" fits and
        // the file goes whatever it holds; "AbC1234" has seven, so that file stays.
        QTest::addRow("a write's temporary") << ".meetings.json.kestro-write-AbC123" << store << true;
        QTest::addRow("a write's temporary, cut short") << ".meetings.json.kestro-write-x9Y8z7" << store.left(100) << true;
        QTest::addRow("a write's temporary, empty") << ".meetings.json.kestro-write-000000" << QByteArray() << true;
        QTest::addRow("not quite a write's temporary") << ".meetings.json.kestro-write-AbC1234" << store << false;
        QTest::addRow("a journal's start, empty") << "meetings.journal.new" << QByteArray() << true;
        QTest::addRow("a journal's start, its magic cut") << "meetings.journal.new" << journalStart.left(5) << true;
        QTest::addRow("a journal's start, begun") << "meetings.journal.new" << journalStart << true;
        // For this name the content decides. The file begins like a store and not like a journal,
        // so it is taken for someone's own and kept.
        QTest::addRow("a person's file named as a journal's start") << "meetings.journal.new" << store << false;
    }
    void onlyTheStoresOwnLeftoversAreRemovedWhenItOpens()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, removed);
        install("store-v4.json", "meetings.json");
        // The file has to be there before the store is made, because leftovers are looked for when
        // the store opens and not at each write.
        writeBytes(path(name), bytes);
        LogCapture log;
        auto store = makeStore();
        QVERIFY(!store->loadMeetings().isEmpty());
        store->flush();
        QCOMPARE(QFileInfo::exists(path(name)), !removed);
        if (!removed)
            QCOMPARE(readBytes(path(name)), bytes);
        // A removal is logged once with the file's name, and a file that stays is not mentioned.
        // The listing after it includes hidden names, as the temporary ones begin with a dot.
        QCOMPARE(log.messages("meeting").filter(name).size(), removed ? 1 : 0);
        const QStringList all = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        QStringList expected{"meetings.json"};
        if (!removed)
            expected.append(name);
        expected.sort();
        QCOMPARE(all, expected);
    }

    // Only files go: a folder or a link that bears a leftover's name stays.
    void leftoverNamesThatAreNotFilesStay()
    {
        QVERIFY(QDir().mkdir(path(".meetings.json.kestro-write-Dir123")));
        QVERIFY(QDir().mkdir(path("meetings.journal.new")));
        // The link leads to an empty file. An empty file of that name would be removed, so only
        // being a link keeps this one, and its target must stay as well.
        writeBytes(path("elsewhere"), QByteArray());
        QVERIFY(QFile::link(path("elsewhere"), path(".meetings.json.kestro-write-Lnk123")));
        // The wait lets the work of opening the store run to its end before the folder is looked
        // at.
        makeStore()->waitForWrites();
        QVERIFY(QFileInfo(path(".meetings.json.kestro-write-Dir123")).isDir());
        QVERIFY(QFileInfo(path("meetings.journal.new")).isDir());
        QVERIFY(QFileInfo(path(".meetings.json.kestro-write-Lnk123")).isSymLink());
        QVERIFY(QFileInfo::exists(path("elsewhere")));
    }

    // A store file reached through a symbolic link (kept in another folder) is
    // written where the link leads, and the link stays: the new file's name is
    // synced in that folder, before the journal or anything else it replaces
    // goes.
    void aStoreReachedThroughALinkStaysALink()
    {
        QVERIFY(QDir().mkdir(path("elsewhere")));
        const QString target = path("elsewhere/kept.json");
        install("store-v4.json", "elsewhere/kept.json");
        QVERIFY(QFile::link(target, storePath()));
        auto store = makeStore();
        QList<Meeting> meetings = store->loadMeetings();
        QVERIFY(!meetings.isEmpty());
        // Lets the store finish what it does on opening, so that the record below holds only the
        // syncs of the save.
        store->waitForWrites();

        meetings.append(sample("Added", 5));
        QStringList synced;
        {
            // The recorder covers just the save and the flush. The list is copied out inside the
            // block, since the recorder can be asked only while it lives.
            SyncedFolders syncs;
            store->save(meetings, std::nullopt);
            store->flush();
            synced = syncs.list();
        }
        QVERIFY(QFileInfo(storePath()).isSymLink());
        QCOMPARE(QFileInfo(storePath()).symLinkTarget(), target);
        QCOMPARE(names(makeStore()->loadMeetings()), names(meetings));
        // Reads the target by its own path and not through the link, which shows that the new
        // content went to the folder the link leads to.
        QCOMPARE(readRoot(target).value("meetings").toArray().size(), meetings.size());
        // A rename lasts through a crash only once the folder that holds the name is synced, and
        // that is the target's folder, not the one with the link. The path is made canonical
        // because the record holds resolved paths.
        QVERIFY2(synced.contains(QFileInfo(path("elsewhere")).canonicalFilePath()), qPrintable(synced.join(", ")));
        QCOMPARE(filesIn(m_dir->path()), (QStringList{"elsewhere", "meetings.json"}));
        QCOMPARE(QDir(path("elsewhere")).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.json"});
    }

    // What a write killed midway left beside a linked store file's target goes
    // as the store opens, as it does beside the store itself; a person's copies
    // there stay.
    void leftoversBesideALinkedStoresTargetGo()
    {
        QVERIFY(QDir().mkdir(path("elsewhere")));
        install("store-v4.json", "elsewhere/kept.json");
        QVERIFY(QFile::link(path("elsewhere/kept.json"), storePath()));
        const QByteArray cut = readBytes(path("elsewhere/kept.json")).left(100);
        // The temporary is named after "meetings.json" even here, where the target is called
        // "kept.json". The clean-up therefore looks for the one prefix in the target's folder too,
        // and "kept.json.backup" does not match it.
        writeBytes(path("elsewhere/.meetings.json.kestro-write-AbC123"), cut);
        writeBytes(path("elsewhere/kept.json.backup"), cut);
        LogCapture log;
        makeStore()->waitForWrites();
        QCOMPARE(QDir(path("elsewhere")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"kept.json", "kept.json.backup"}));
        QVERIFY2(log.messages("meeting").contains(
                     "removed .meetings.json.kestro-write-AbC123 left by a write that never finished"),
                 qPrintable(log.messages("meeting").join('\n')));
    }

    // Keeping a store aside before the write that drops its unreadable entries
    // leaves "meetings.json" where it is until the new store replaces it: a write
    // that fails in between (here the disk fills) costs no meeting, and the next
    // start loads every one that was there.
    void theStoresNameOutlastsAWriteThatFailsAfterSettingAside()
    {
        if (!g_privateMounts)
            QSKIP("a small disk of the test's own needs a mount namespace of its own, which needs root");
        const QByteArray folder = QFile::encodeName(m_dir->path());
        // The small disk is mounted over the test's folder, so the rig's paths lead to it
        // unchanged. The mount is seen only in this process's own namespace.
        QVERIFY2(::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64k,mode=0700") == 0, strerror(errno));
        // Runs on every way out, also when a check returns early. The detaching form works even
        // while something still has a file there open or mapped; without the unmount the temporary
        // folder could not be removed.
        const auto unmount = qScopeGuard([&] { ::umount2(folder.constData(), MNT_DETACH); });

        Meeting a = sample("A", 10);
        a.userNotes = QString(20000, QLatin1Char('a'));
        Meeting c = sample("C", 20);
        // The entry between the two meetings has an id that is no UUID and lacks its times, so it
        // does not read. It is what makes the next save keep the file aside first.
        const QByteArray bytes = "{\"version\":4,\"liveID\":null,\"meetings\":[" + *MeetingStoreEncoder::encodeMeeting(a) +
                                 ",{\"id\":\"x\"}," + *MeetingStoreEncoder::encodeMeeting(c) + "]}";
        writeBytes(storePath(), bytes);

        LogCapture log;
        {
            auto store = makeStore();
            QList<Meeting> meetings = store->loadMeetings();
            QCOMPARE(names(meetings), (QStringList{"A", "C"}));
            Meeting large = sample("Large", 30);
            // The sizes decide where the write fails. The store is a little over 20000 bytes, so
            // it and the copy kept aside fit on the disk of 65536 bytes. The new store holds the
            // notes of 20000 and 48000 characters, more than 68000 bytes, and does not fit.
            large.userNotes = QString(48000, QLatin1Char('l'));
            meetings.append(large);
            store->save(meetings, std::nullopt);
            store->waitForWrites();
            QVERIFY(store->writeTrouble());
            QCOMPARE(store->writeTrouble()->reason, QStringLiteral("No space left on device"));
        }
        const QString aside = "meetings-with-unreadable-entries-" + kClockStamp + ".json";
        QCOMPARE(filesIn(m_dir->path()), (QStringList{aside, "meetings.json"}));
        // Had the old store been renamed to its aside name, there would be no "meetings.json" now.
        // It must still hold its earlier bytes, so that the next start reads both meetings from
        // it.
        QCOMPARE(readBytes(storePath()), bytes);
        QCOMPARE(readBytes(path(aside)), bytes);
        QCOMPARE(names(makeStore()->loadMeetings()), (QStringList{"A", "C"}));
    }

    // A store file that refuses writes (mounted read-only, which holds for root
    // too) is not replaced behind its back, though its folder would take a new
    // file: the save fails and says why, and nothing is left beside it.
    void aReadOnlyStoreFileIsNotReplaced()
    {
        if (!g_privateMounts)
            QSKIP("a read-only mount of the store file needs a mount namespace of the test's own, which needs root");
        install("store-v4.json", "meetings.json");
        const QByteArray before = readBytes(storePath());
        auto store = makeStore();
        QList<Meeting> meetings = store->loadMeetings();
        store->waitForWrites();
        // Mounted only after the load and the work of opening are done, so the one write that
        // meets the read-only file is the save below.
        TestSupport::ReadOnlyMount readOnly(storePath());
        QVERIFY(readOnly.isOn());

        LogCapture log;
        meetings.append(sample("Added", 5));
        store->save(meetings, std::nullopt);
        store->waitForWrites();
        const std::optional<MeetingPersisting::WriteTrouble> trouble = store->writeTrouble();
        QVERIFY(trouble);
        QCOMPARE(trouble->reason, QStringLiteral("Read-only file system"));
        QCOMPARE(trouble->folder, m_dir->path());
        QVERIFY2(log.messages("meeting").contains("meeting store not written: Read-only file system"),
                 qPrintable(log.messages("meeting").join('\n')));
        // The folder itself takes new files, so a rename into place might seem possible. The store
        // must leave the file as it was, and the listing with hidden names shows that no temporary
        // is left either.
        QCOMPARE(readBytes(storePath()), before);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"meetings.json"});

        readOnly.restore();
        // The same list is saved again once the file takes writes. The success has to clear the
        // trouble reported before, and the meeting added earlier must reach the file with it.
        store->save(meetings, std::nullopt);
        store->waitForWrites();
        QVERIFY(!store->writeTrouble());
        QCOMPARE(names(makeStore()->loadMeetings()), names(meetings));
    }

    // A store whose entries all read is never moved aside by a save.
    void aReadableStoreIsSavedInPlace()
    {
        install("store-v4.json", "meetings.json");
        auto store = makeStore();
        store->save(store->loadMeetings(), std::nullopt);
        store->flush();
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"});
    }

    // The store reads "meetings.json" with simdjson. Qt's reader, with the same
    // rules, is the reference: every fixture gives the same meetings (every stored
    // field), the same live id, the same refusal and the same file moved aside.
    void readerAgreesWithQtsReader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QStringList fixtures = QDir(kFixtures).entryList({"store-*.json"}, QDir::Files, QDir::Name);
        // A lower bound on the fixtures: with a wrong folder the list would be empty, and the test
        // would pass on the few rows written by hand.
        QVERIFY(fixtures.size() >= 15);
        for (const QString &fixture : fixtures)
            QTest::addRow("%s", qPrintable(fixture)) << readBytes(kFixtures + QLatin1Char('/') + fixture);
        QTest::addRow("rooms.json as a store") << readBytes(kFixtures + "/rooms.json");
        QTest::addRow("meeting.json as a store") << readBytes(kFixtures + "/meeting.json");

        // The reader finds each entry's end by its brackets before parsing it:
        // brackets and quotes inside strings, escapes, white space and other
        // arrays of objects at the root must not mislead it.
        const QByteArray entryA = "{\"id\":\"11111111-1111-4111-8111-111111111111\",\"name\":\"A {[\\\"}]\\\\\","
                                  "\"createdAt\":1,\"updatedAt\":2,\"renamedByUser\":true,"
                                  "\"state\":{\"t\":\"]}\\\\\",\"n\":[[{}]]}}";
        const QByteArray entryB =
            "{ \"id\" : \"22222222-2222-4222-8222-222222222222\",\n \"name\":\"B\\\"\","
            " \"createdAt\":1, \"updatedAt\":1,\n \"renamedByUser\":true, \"state\":{ \"v\" :\n [1] } }";
        QTest::addRow("brackets and quotes in strings")
            << QByteArray(R"({"version":4,"liveID":null,"meetings":[)" + entryA + "," + entryB + "]}");
        QTest::addRow("white space around the entries")
            << QByteArray("\n{ \"meetings\" :\n [ " + entryB + " ,\n\t" + entryA + " ] , \"version\" : 4 }\n");
        QTest::addRow("objects in another array")
            << QByteArray("{\"extra\":[{\"a\":[1,{\"b\":\"}\"}]},2],\"meetings\":[" + entryA + R"(],"more":[[{"c":1}]]})");
        QTest::addRow("a bad object in another array") << QByteArray(R"({"extra":[{"a":}],"meetings":[)" + entryA + "]}");
        QTest::addRow("the later of two lists")
            << QByteArray(R"({"meetings":[)" + entryA + R"(],"meetings":[)" + entryB + "]}");
        QTest::addRow("an unclosed string") << QByteArray("{\"meetings\":[{\"name\":\"A}]}");
        // The backslash makes the last quote part of the name, so the string never ends and the
        // file is as unreadable as in the row before.
        QTest::addRow("an escaped quote at a string's end") << QByteArray("{\"meetings\":[{\"name\":\"A\\\"}]}");
        // The store maps its file when the reader's padding fits in the last page.
        const QByteArray store = R"({"version":4,"meetings":[)" + entryA + "]}";
        QTest::addRow("a file of whole pages") << store.leftJustified(8192, ' ');
        QTest::addRow("a file that nearly fills its last page") << store.leftJustified(8192 - 10, ' ');
    }
    void readerAgreesWithQtsReader()
    {
        QFETCH(QByteArray, bytes);

        // Qt's reading: the root must be an object whose "meetings" holds objects
        // only, of no newer format; entries that don't read are skipped.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        const QJsonObject root = document.object();
        const QJsonValue list = root.value("meetings");
        // A store is refused whole for a bad root, a list that is no array, or one element that is
        // no object. An object that merely does not read as a meeting is skipped below and does
        // not count here.
        bool readable = error.error == QJsonParseError::NoError && document.isObject() && list.isArray();
        for (const QJsonValue &entry : list.toArray())
            readable = readable && entry.isObject();
        // Only a number above 4 marks a newer format. A missing version, or one of another kind,
        // does not stop the file from being read.
        if (root.value("version").isDouble() && root.value("version").toDouble() > 4)
            readable = false;
        QList<Meeting> expected;
        for (const QJsonValue &entry : list.toArray()) {
            if (auto meeting = FileMeetingPersistence::decodeMeeting(entry.toObject(), enUS, QTimeZone::utc()))
                expected.append(*meeting);
        }
        // The presence of "liveID" decides, not its value: a null there means no live meeting, and
        // the older key is asked only when the newer one is missing.
        const QJsonValue live = root.contains("liveID") ? root.value("liveID") : root.value("currentMeetingID");
        const std::optional<QUuid> expectedLive = live.isString() ? MeetingStoreReader::parseUuid(live.toString())
                                                                  : std::nullopt;

        const auto read = MeetingStoreReader::read(bytes, enUS, QTimeZone::utc());
        QCOMPARE(read.has_value(), readable);

        writeBytes(path("meetings.json"), bytes);
        auto store = makeStore();
        const QList<Meeting> loaded = store->loadMeetings();
        const std::optional<QUuid> loadedLive = store->loadLiveID();
        if (!readable) {
            QVERIFY(loaded.isEmpty());
            QVERIFY(!loadedLive);
            QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"});
            // Saves back the empty list that came from the unreadable file. This write would wipe
            // out the file's bytes, so they must be kept aside first.
            store->save(loaded, loadedLive);
            store->flush();
            const QString aside = "meetings-unreadable-" + kClockStamp + ".json";
            QCOMPARE(filesIn(m_dir->path()), (QStringList{aside, "meetings.json"}));
            QCOMPARE(readBytes(path(aside)), bytes);
            // The checks below use the reader's result, which holds nothing for a file that was
            // refused.
            return;
        }
        QCOMPARE(read->entries, list.toArray().size());
        QCOMPARE(loaded.size(), expected.size());
        // Meetings are compared place by place, so the store must also keep the order they have in
        // the file.
        for (qsizetype i = 0; i < expected.size(); ++i)
            compareStored(loaded.at(i), expected.at(i));
        QCOMPARE(loadedLive, expectedLive);
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"});

        // The first save keeps a copy of the file aside exactly when it would drop entries.
        store->save(loaded, loadedLive);
        store->flush();
        // Fewer meetings than elements in the list means that some entry did not read, and writing
        // the list back would lose it.
        const bool dropped = expected.size() < list.toArray().size();
        const QString aside = "meetings-with-unreadable-entries-" + kClockStamp + ".json";
        const QStringList after = dropped ? QStringList{aside, "meetings.json"} : QStringList{"meetings.json"};
        QCOMPARE(filesIn(m_dir->path()), after);
    }

    // A load in the background reads the contents of the meetings the window
    // shows first (the live one and the most recently updated) on the store's
    // thread, after answering; the others wait until something asks.
    void theMeetingsShownFirstAreReadOnTheStoresThread()
    {
        QList<Meeting> meetings;
        for (int i = 0; i < 30; ++i) {
            Meeting meeting = sample(QStringLiteral("M%1").arg(i), kMar5 + i * 3600);
            meeting.state = QJsonObject{
                {QStringLiteral("context"), QJsonObject{{QStringLiteral("startedAt"), (kMar5 + i * 3600) * 1000}}}};
            meetings.append(meeting);
        }
        // M2 is among the oldest by its update time, so it can be read early only for being the
        // live one. That tells the two reasons apart.
        const QUuid live = meetings[2].id;
        {
            auto store = makeStore();
            store->save(meetings, live);
            store->flush();
        }
        auto store = makeStore();
        bool answered = false;
        // The callback runs on the store's thread and writes to a local variable. The flush that
        // follows waits for that thread, so the variable is still there and is read only after it
        // was written.
        const std::shared_future<FileMeetingPersistence::Loaded> load = store->loadInBackground(
            [&answered] { answered = true; });
        // The queue's next task runs after the load's.
        store->flush();
        QVERIFY(answered);
        const QList<Meeting> loaded = load.get().meetings;
        QCOMPARE(loaded.size(), meetings.size());
        QCOMPARE(load.get().liveID, std::optional<QUuid>(live));
        for (const Meeting &meeting : loaded) {
            const int i = meeting.name.mid(1).toInt();
            // Updates lie an hour apart, so the 24 most recent are M6 to M29. With the live M2
            // that makes 25 of the 30; M0, M1 and M3 to M5 must still be unread.
            const bool shownFirst = i >= 6 || meeting.id == live;
            // This has to come before startDate, which reads the contents of a meeting that is
            // still waiting. Asked the other way round, it would be true for every meeting. The
            // check after startDate shows that the reading then took place.
            QVERIFY2(MeetingInfo::hasContent(meeting) == shownFirst, qPrintable(meeting.name));
            QCOMPARE(MeetingInfo::startDate(meeting), kMar5 + i * 3600);
            QVERIFY(MeetingInfo::hasContent(meeting));
        }
    }

    // Every meeting's notes link is asked for as the list loads; the store's
    // reader finds it beside the state, so asking parses nothing. It reads as
    // Qt's reader reads the parsed state: the later of two keys, "state" over
    // the older "meetingState", a string only.
    void aMeetingsLinkIsKnownWithoutParsingItsState_data()
    {
        QTest::addColumn<QByteArray>("fields"); // the entry's fields beside those every meeting has
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("slug");
        QTest::addRow("a link") << QByteArray(R"("state":{"notes":{"link":{"slug":"n-1"}}})") << true << "n-1";
        QTest::addRow("no notes") << QByteArray(R"("state":{"stage":{"cards":[]}})") << false << "";
        QTest::addRow("notes that are a list") << QByteArray(R"("state":{"notes":[{"link":{"slug":"x"}}]})") << false << "";
        QTest::addRow("a withdrawn link") << QByteArray(R"("state":{"notes":{"link":null}})") << false << "";
        QTest::addRow("a number") << QByteArray(R"("state":{"notes":{"link":{"slug":7}}})") << false << "";
        // An empty slug is still a link, which is why the rows say in a column of their own
        // whether there is one. An empty slug alone could not tell this from no link.
        QTest::addRow("an empty text") << QByteArray(R"("state":{"notes":{"link":{"slug":""}}})") << true << "";
        QTest::addRow("escapes")
            << QByteArray("\"state\":{\"notes\":{\"link\":{\"sl\\u0075g\":\"a\\\"b\\u00e9\\ud83d\\ude00\"}}}") << true
            << QStringLiteral("a\"b\u00e9\U0001F600");
        QTest::addRow("the later slug") << QByteArray(R"("state":{"notes":{"link":{"slug":"a","slug":"b"}}})") << true
                                        << "b";
        // A later key replaces the earlier one whole, so the link in the first "notes" is gone and
        // is not merged into the second.
        QTest::addRow("later notes without a link")
            << QByteArray(R"("state":{"notes":{"link":{"slug":"a"}},"notes":{"title":"t"}})") << false << "";
        QTest::addRow("a later link that is no object")
            << QByteArray(R"("state":{"notes":{"link":{"slug":"a"},"link":"b"}})") << false << "";
        QTest::addRow("the older key") << QByteArray(R"("meetingState":{"notes":{"link":{"slug":"old"}}})") << true
                                       << "old";
        QTest::addRow("a state beside the older key")
            << QByteArray(R"("meetingState":{"notes":{"link":{"slug":"old"}}},"state":{"notes":{}})") << false << "";
        QTest::addRow("the later state")
            << QByteArray(R"("state":{"notes":{"link":{"slug":"a"}}},"state":{"notes":{"link":{"slug":"b"}}})") << true
            << "b";
        // Made compact as it is read.
        QTest::addRow("line breaks") << QByteArray("\"state\":{\n \"notes\" : {\"link\":\n{\"slug\":\"n-2\"}}}") << true
                                     << "n-2";
    }
    void aMeetingsLinkIsKnownWithoutParsingItsState()
    {
        QFETCH(QByteArray, fields);
        QFETCH(bool, linked);
        QFETCH(QString, slug);
        const std::optional<QString> expected = linked ? std::optional<QString>(slug) : std::nullopt;
        const QByteArray entry = R"({"id":"11111111-1111-4111-8111-111111111111","name":"A","createdAt":1,)"
                                 R"("updatedAt":2,"renamedByUser":true,)" +
                                 fields + "}";
        writeBytes(path("meetings.json"), R"({"version":4,"meetings":[)" + entry + "]}");

        const QList<Meeting> loaded = makeStore()->loadMeetings();
        QCOMPARE(loaded.size(), 1);
        // The store is already gone, so its thread cannot raise the count now. If the count is the
        // same after slug(), the link came from what the reader noted and not from parsing the
        // state.
        const quint64 before = MeetingState::parseCount();
        const std::optional<QString> read = loaded.first().slug();
        QCOMPARE(MeetingState::parseCount(), before);
        QCOMPARE(read, expected);
        // Qt's reader, as the store reads older files, finds the same.
        const auto parsed = FileMeetingPersistence::decodeMeeting(QJsonDocument::fromJson(entry).object(), enUS,
                                                                  QTimeZone::utc());
        QVERIFY(parsed);
        QCOMPARE(parsed->slug(), expected);
    }

    // The app's start: the controller takes the store's list in, and the
    // sharing record is reconciled with every meeting's link. No state is parsed
    // for it; only the meetings the window shows first are, on the store's
    // thread. The links and the record agree all the same.
    void loadingTheListParsesNoState()
    {
        constexpr int count = 120;
        QList<Meeting> meetings;
        QHash<QUuid, QString> links;
        for (int i = 0; i < count; ++i) {
            Meeting meeting = sample(QStringLiteral("M%1").arg(i), kMar5 + i * 3600);
            QJsonObject notes{{QStringLiteral("summary"), QStringLiteral("notes of %1").arg(i)}};
            // Every third meeting has a link, 40 of the 120. The fourth meeting (index 3) has one
            // and the fifth (index 4) has none, and the record below relies on just that.
            if (i % 3 == 0) {
                links.insert(meeting.id, QStringLiteral("n-%1").arg(i));
                notes.insert(QStringLiteral("link"), QJsonObject{{QStringLiteral("slug"), links.value(meeting.id)}});
            }
            meeting.state = QJsonObject{{QStringLiteral("notes"), notes}};
            meetings.append(meeting);
        }
        {
            auto store = makeStore();
            store->save(meetings, std::nullopt);
            store->flush();
        }
        // The record knows one link as shown, and one page as shown on a meeting
        // that no longer shows it (a kill before the store wrote the link).
        const Meeting &known = meetings.at(3);
        const Meeting &unlinked = meetings.at(4);
        // The first record agrees with its meeting's link. The second claims a page "lost-1" as
        // shown on a meeting without a link, so once the list is in, that page must turn from
        // shown to owed.
        const QJsonArray records{
            QJsonObject{{"id", known.id.toString(QUuid::WithoutBraces)},
                        {"shared", true},
                        {"pages", QJsonArray{QJsonObject{{"slug", links.value(known.id)}, {"state", "shown"}}}}},
            QJsonObject{{"id", unlinked.id.toString(QUuid::WithoutBraces)},
                        {"shared", true},
                        {"pages", QJsonArray{QJsonObject{{"slug", "lost-1"}, {"state", "shown"}}}}},
        };
        writeBytes(path(MeetingSharing::fileName),
                   QJsonDocument(QJsonObject{{"version", 1}, {"written", 1}, {"meetings", records}}).toJson());

        const quint64 before = MeetingState::parseCount();
        MeetingController controller(makeStore(), m_clock);
        // The sharing is made before the list is known to be in, as at a real start. The record
        // can be held against the meetings only once the controller has them, hence the wait.
        MeetingSharing sharing(controller, {m_dir->path()});
        QVERIFY(TestSupport::waitUntil([&] { return controller.isLoaded(); }));
        // The store's thread has read the meetings shown first by now.
        controller.flushNow();

        for (const Meeting &meeting : controller.meetings()) {
            const std::optional<QString> link = links.contains(meeting.id)
                                                    ? std::optional<QString>(links.value(meeting.id))
                                                    : std::nullopt;
            // Asks every meeting for its link before the parses are counted at the end, so a parse
            // caused by asking would show up in that count.
            QCOMPARE(meeting.slug(), link);
            if (link)
                QCOMPARE(sharing.pageState(meeting.id, *link), std::optional(MeetingSharing::PageState::shown));
        }
        QCOMPARE(sharing.pageState(unlinked.id, "lost-1"), std::optional(MeetingSharing::PageState::owed));
        // Reads what is owed from the folder and not from the object, so the corrected record must
        // already be on the disk.
        QCOMPARE(MeetingSharing::owedIn(m_dir->path()), QStringList{"lost-1"});

        qsizetype shownFirst = 0;
        for (const Meeting &meeting : controller.meetings())
            shownFirst += MeetingInfo::hasContent(meeting) ? 1 : 0;
        QVERIFY(shownFirst < count / 2);
        // One parse for each meeting whose contents were read, and none besides. Neither the
        // reconciling nor the checks above may have added to it.
        QCOMPARE(MeetingState::parseCount() - before, quint64(shownFirst));
    }

    // The states keep the text they were read from after the store that read
    // them is gone and its file was removed.
    void statesOutliveTheStoreAndItsFile()
    {
        writeBytes(path("meetings.json"),
                   R"({"meetings":[{"id":"11111111-1111-4111-8111-111111111111","name":"A","createdAt":1,)"
                   R"("updatedAt":2,"renamedByUser":true,"state":{"v":[1,2]}}]})");
        // The store lives only for this statement. The states must hold on to the bytes
        // themselves; on Linux a mapping stays good after its file's name is removed.
        QList<Meeting> loaded = makeStore()->loadMeetings();
        QVERIFY(QFile::remove(path("meetings.json")));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().state.text(), QByteArray(R"({"v":[1,2]})"));
        QCOMPARE(loaded.first().state->value("v").toArray().size(), 2);
    }

    // The store is read from a mapping of its file, which the states keep, and is
    // not copied into memory of its own, whatever room the file's last page leaves
    // for the reader's padding past its end.
    void storeIsReadFromAMappingAtAnySize_data()
    {
        QTest::addColumn<int>("room"); // bytes from the file's end to its page's end
        QTest::newRow("more than the padding") << 1000;
        QTest::newRow("the padding") << int(MeetingStoreReader::padding);
        // One byte short of the padding is the first size at which the reader would look past the
        // file's last page. That memory need not exist, so this row and the next two need the
        // mapping to make room.
        QTest::newRow("less than the padding") << int(MeetingStoreReader::padding) - 1;
        QTest::newRow("a byte") << 1;
        QTest::newRow("none: the file ends on a page") << 0;
    }

    void storeIsReadFromAMappingAtAnySize()
    {
        QFETCH(int, room);
        // With pages of 4096 bytes, a room of 1000 gives a file of 11288 bytes and a room of 0
        // gives 12288, exactly three pages. The page size is asked from the system so that the
        // rows also hold where it differs.
        const qint64 size = 3 * ::sysconf(_SC_PAGESIZE) - room;
        const QByteArray head = R"({"version":4,"liveID":null,"meetings":[{"id":"11111111-1111-4111-8111-111111111111",)"
                                R"("name":"A","createdAt":1,"updatedAt":2,"renamedByUser":true,"hasDefaultName":false,)"
                                "\"state\":{\"s\":\"";
        const QByteArray tail = "\"}}]}";
        // One long string takes up the difference, so the file has exactly the wanted size while
        // its structure is the same in each row.
        const QByteArray filler(qsizetype(size) - head.size() - tail.size(), 'x');
        writeBytes(path("meetings.json"), head + filler + tail);
        const QString file = QFileInfo(path("meetings.json")).canonicalFilePath();
        {
            const QList<Meeting> loaded = makeStore()->loadMeetings();
            QCOMPARE(loaded.size(), 1);
            QCOMPARE(loaded.first().state.text(), "{\"s\":\"" + filler + "\"}");
            QCOMPARE(loaded.first().state->value("s").toString().size(), filler.size());
            // The store is already destroyed, so it is the loaded state that keeps the mapping.
            // Once the list goes out of scope the mapping must go with it, or each load would
            // leave one behind.
            QVERIFY(mappedFiles().contains(file));
        }
        QVERIFY(!mappedFiles().contains(file));
    }

    // A state read from the store and never replaced is written back as the very
    // bytes it was read as; a replaced one is encoded anew.
    void untouchedStatesAreWrittenBackAsRead()
    {
        // Every part would come out differently if it were encoded again: QJsonObject sorts "a"
        // before "z", 1.50 becomes 1.5, 1e3 becomes 1000, and the escape becomes the letter
        // itself. Equal bytes therefore show that the text was passed through.
        const QByteArray state = R"({"z":1.50,"a":"\u00e9","context":{"entries":[{"ts":1e3}]}})";
        writeBytes(path("meetings.json"),
                   R"({"version":4,"liveID":null,"meetings":[{"id":"11111111-1111-4111-8111-111111111111",)"
                   R"("name":"A","createdAt":1,"updatedAt":2,"renamedByUser":true,"hasDefaultName":false,"state":)" +
                       state +
                       R"(},{"id":"22222222-2222-4222-8222-222222222222","name":"B","createdAt":1,)"
                       R"("updatedAt":1,"renamedByUser":true,"hasDefaultName":false,"state":{"v":1}}]})");
        auto store = makeStore();
        QList<Meeting> meetings = store->loadMeetings();
        QCOMPARE(meetings.size(), 2);
        QCOMPARE(meetings.first().state.text(), state);
        QCOMPARE(meetings.first().state->value("a").toString(), QStringLiteral("\u00e9"));
        // Only the second state is replaced. The first meeting must keep its bytes although the
        // store is written anew around it.
        meetings.last().state = QJsonObject{{"v", 2}};
        store->save(meetings, std::nullopt);
        store->flush();

        const QByteArray written = readBytes(path("meetings.json"));
        QVERIFY(written.contains(",\"state\":" + state + "}"));
        QVERIFY(!written.contains("\n"));
        const QList<Meeting> again = makeStore()->loadMeetings();
        QCOMPARE(again.first().state, std::optional<QJsonObject>(*meetings.first().state));
        QCOMPARE(again.last().state, std::optional<QJsonObject>(QJsonObject{{"v", 2}}));
    }

    // Whatever byte a crash or a full disk cut the store at, loading keeps those
    // bytes aside and the next save does not touch them.
    void truncatedStoreIsNeverLost()
    {
        QList<Meeting> meetings;
        for (int i = 0; i < 3; ++i) {
            Meeting meeting = sample(QStringLiteral("Meeting %1").arg(i), 1000 + i);
            meeting.state = QJsonObject{
                {"context",
                 QJsonObject{{"entries", QJsonArray{QJsonObject{{"type", "line"}, {"ts", 5}, {"text", "é ✓"}}}}}}};
            meetings.append(meeting);
        }
        {
            auto store = makeStore();
            store->save(meetings, meetings.first().id);
        }
        const QByteArray good = readBytes(path("meetings.json"));
        QVERIFY(good.size() > 300);

        // The ends are tried for certain: an empty file, a single byte, and a file that lacks only
        // its closing brace. Between them every thirteenth byte is enough to cut inside keys,
        // strings, numbers and between brackets.
        QList<qsizetype> cuts{0, 1, good.size() - 1};
        for (qsizetype cut = 2; cut < good.size() - 1; cut += 13)
            cuts.append(cut);
        for (const qsizetype cut : std::as_const(cuts)) {
            // Each cut has a folder of its own. The clock stands still, so in a shared one the
            // later files set aside would get a number after their stamp, and the name looked for
            // below would be the first cut's.
            QTemporaryDir dir;
            const QString file = dir.path() + "/meetings.json";
            writeBytes(file, good.left(cut));
            FileMeetingPersistence store(dir.path(), &m_clock, enUS, QTimeZone::utc());
            QVERIFY2(store.loadMeetings().isEmpty(), qPrintable(QString::number(cut)));
            const QString aside = dir.path() + "/meetings-unreadable-" + kClockStamp + ".json";
            store.save({sample("After", 5)}, std::nullopt);
            store.flush();
            QCOMPARE(readBytes(aside), good.left(cut));
            QCOMPARE(readRoot(file).value("meetings").toArray().size(), 1);
        }
    }

    void twoQuickSavesLeaveTheSecond()
    {
        auto store = makeStore();
        store->save({sample("First", 1)}, std::nullopt);
        // Queued while the first save may still be waiting or being written. However the two fall
        // together, the later list must be what is left.
        store->save({sample("Second", 2), sample("Third", 3)}, std::nullopt);
        store->flush();
        QCOMPARE(names(makeStore()->loadMeetings()), (QStringList{"Second", "Third"}));
    }

    void loadAfterSaveSeesIt()
    {
        auto store = makeStore();
        const Meeting meeting = sample("Queued", 1);
        store->save({meeting}, meeting.id);
        // Nothing waits for the write here. The load itself must take the queued save into
        // account, or it would answer with the older files.
        QCOMPARE(names(store->loadMeetings()), QStringList{"Queued"});
        QCOMPARE(store->loadLiveID(), meeting.id);
    }

    void destroyingTheStoreFinishesItsWrites()
    {
        {
            auto store = makeStore();
            store->save({sample("Last words", 1)}, std::nullopt);
        }
        QCOMPARE(names(makeStore()->loadMeetings()), QStringList{"Last words"});
    }

    void privateFolderAndFile()
    {
        // None of these folders exists yet. The store has to make the whole chain when it is
        // created, and close the last one to everyone but its owner.
        const QString nested = m_dir->path() + "/a/b/sessions";
        FileMeetingPersistence store(nested, &m_clock, enUS, QTimeZone::utc());
        const auto folderMode = QFileInfo(nested).permissions();
        QCOMPARE(folderMode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                               QFile::WriteOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        QVERIFY(folderMode.testFlag(QFile::ExeOwner));
        store.save({sample("x", 1)}, std::nullopt);
        store.flush();
        QCOMPARE(QFileInfo(nested + "/meetings.json").permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    void existingLooseFileBecomesPrivate()
    {
        install("store-v4.json", "meetings.json");
        // Qt's flags hold one hex digit each for owner, user, group and others, so 0x6644 is the
        // usual mode 0644, which others can read. The save must not carry that over to the new
        // file.
        QFile::setPermissions(path("meetings.json"), QFileDevice::Permissions(0x6644));
        auto store = makeStore();
        store->save(store->loadMeetings(), std::nullopt);
        store->flush();
        QVERIFY(!(QFileInfo(path("meetings.json")).permissions() & (QFile::ReadOther | QFile::ReadGroup)));
    }

    void valuesWithoutJsonFormAreNotWritten_data()
    {
        QTest::addColumn<int>("where");
        QTest::addRow("time") << 0;
        QTest::addRow("state") << 1;
        QTest::addRow("did item") << 2;
    }
    void valuesWithoutJsonFormAreNotWritten()
    {
        QFETCH(int, where);
        auto store = makeStore();
        const Meeting good = sample("Good", 1);
        store->save({good}, std::nullopt);
        store->flush();
        const QByteArray before = readBytes(path("meetings.json"));

        Meeting bad = sample("Bad", 2);
        // JSON has no form for infinity or for a value that is not a number. Qt would write null
        // in its place, which would be lost or misread at the next load.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        if (where == 0)
            bad.updatedAt = std::numeric_limits<double>::infinity();
        else if (where == 1)
            bad.state = QJsonObject{{"context", QJsonObject{{"startedAt", nan}}}};
        else
            bad.appDid = {DidItem{nan, "x", DidItem::Status::done, {}, {}, {}}};
        // The save is refused as a whole. Leaving out only the bad meeting would drop it from the
        // disk without a sign, so the file must keep the bytes of the last good save.
        store->save({good, bad}, std::nullopt);
        store->flush();
        QCOMPARE(readBytes(path("meetings.json")), before);

        // A refused save must not block the store: the next list without such a value is written
        // as usual.
        store->save({good, sample("Fine", 3)}, std::nullopt);
        store->flush();
        QCOMPARE(names(makeStore()->loadMeetings()), (QStringList{"Good", "Fine"}));
    }

    void failedWriteKeepsThePreviousFile()
    {
        auto store = makeStore();
        store->save({sample("Kept", 1)}, std::nullopt);
        store->flush();
        const QByteArray before = readBytes(path("meetings.json"));
        {
            // The previous file would still fit under this limit but twenty meetings do not, so
            // the write breaks off partway. It must therefore go to another file first, or the
            // good one would be cut short.
            FileSizeLimit limit(before.size() + 8);
            QList<Meeting> many;
            for (int i = 0; i < 20; ++i)
                many.append(sample(QStringLiteral("Bigger %1").arg(i), i));
            store->save(many, std::nullopt);
            store->flush();
        }
        QCOMPARE(readBytes(path("meetings.json")), before);
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"}); // no temporary left behind
    }

    // Saved text is reused between saves; it must never outlive a change, even one
    // that did not raise the revision.
    void everyChangeReachesTheDisk()
    {
        auto store = makeStore();
        QList<Meeting> meetings{sample("One", 1), sample("Two", 2)};
        meetings[0].state = QJsonObject{{"v", 1}};
        store->save(meetings, std::nullopt);

        // A reused text may not be judged by the revision alone. The state changes here from 1 to
        // 2 while the revision stays, and the new value must be written.
        meetings[0].state = QJsonObject{{"v", 2}}; // same revision
        meetings[1].userNotes = "notes";
        store->save(meetings, std::nullopt);
        store->flush();
        QList<Meeting> loaded = makeStore()->loadMeetings();
        QCOMPARE(loaded.at(0).state->value("v").toInt(), 2);
        QCOMPARE(loaded.at(1).userNotes, QStringLiteral("notes"));

        meetings[0].revision = 5;
        meetings[0].state = QJsonObject{{"v", 3}};
        meetings[1].createdAt = 99;
        meetings[1].appDid = {DidItem{1, "did", DidItem::Status::failed, QStringLiteral("why"), {}, {}}};
        // The first meeting goes, together with the changes just made to it, and a new one takes
        // its place in the list. Texts kept by position would now give the new meeting the old
        // one's text.
        meetings.removeFirst();
        meetings.prepend(sample("New", 3));
        store->save(meetings, std::nullopt);
        store->flush();
        loaded = makeStore()->loadMeetings();
        QCOMPARE(names(loaded), (QStringList{"New", "Two"}));
        QCOMPARE(loaded.at(1).createdAt, 99.0);
        QCOMPARE(loaded.at(1).appDid.first().reason, QStringLiteral("why"));
    }
};

// Written out by hand because Qt Test's ready-made main leaves no place for a step before the
// application object.
int main(int argc, char **argv)
{
    // On Linux a thread belongs to a mount namespace and hands it on to the threads it starts.
    // Entered any later, a store's thread that was already running would not see the mounts the
    // tests make.
    g_privateMounts = TestSupport::enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestMeetingStore test;
    // Qt's own main macros tell the test where its source file is, so that test data can be found
    // from there. A main written by hand has to do it itself.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_meetingstore.moc"
