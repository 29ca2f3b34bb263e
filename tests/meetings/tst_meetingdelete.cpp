#include "FileBytes.h"
#include "StoreFolder.h"
#include "core/Account.h"
#include "core/Keychain.h"
#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingBackend.h"
#include "meetings/MeetingSharing.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingJournal.h"
#include "meetings/MeetingStoreEncoder.h"
#include "meetings/MeetingStoreFiles.h"
#include "meetings/UnsavedMeetings.h"
#include "platform/base/Preferences.h"
#include "platform/keychain/MemorySecretStore.h"
#include "support/ReadOnlyMount.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// What a person deletes goes from every file the store wrote, the copies it set
// aside and the lists it kept elsewhere included; what it holds of the meetings
// left stays, and so do a person's own files beside the store.

namespace {

bool g_privateMounts = false;
// While set, a folder's sync answers this error: a disk's (EIO), or a file
// system's that can't sync a folder at all (EINVAL, ENOTSUP). Only the folder
// g_syncFailing names, when it names one; set before the error, cleared after.
std::atomic<int> g_folderSyncError{0};
QByteArray g_syncFailing;
// While set, opening this path answers EACCES, as another user's folder does
// (root opens every folder whatever its permission bits).
std::atomic<bool> g_refuseOpen{false};
QByteArray g_unopenable;
// The syncs of a whole file system, and while set, the error they answer.
std::atomic<int> g_fileSystemSyncs{0};
std::atomic<int> g_fileSystemSyncError{0};

using FileBytes::readBytes;
using FileBytes::writeBytes;
using StoreFolder::enUS;

const QUuid A = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid B = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));
const QUuid C = QUuid::fromString(QStringLiteral("33333333-3333-4333-8333-333333333333"));
const QUuid E = QUuid::fromString(QStringLiteral("55555555-5555-4555-8555-555555555555"));

// A word only that meeting's notes, transcript and summary hold.
QByteArray wordOf(const QString &name)
{
    return "zebra" + name.toLatin1() + "quartz";
}

Meeting sample(const QUuid &id, const QString &name, double updatedAt, int step = 0)
{
    Meeting meeting;
    meeting.id = id;
    meeting.name = name;
    meeting.createdAt = updatedAt - 50;
    meeting.updatedAt = updatedAt;
    meeting.renamedByUser = true;
    const QString word = QString::fromLatin1(wordOf(name));
    meeting.userNotes = QStringLiteral("Notes of %1: %2").arg(name, word);
    // Each is shared as a link.
    meeting.state = QJsonObject{{"step", step},
                                {"transcript", QStringLiteral("%1 said %2 at step %3").arg(name, word).arg(step)},
                                {"summary", QStringLiteral("The summary of %1").arg(word)},
                                {"notes", QJsonObject{{"link", QJsonObject{{"slug", "slug-" + name}}}}}};
    return meeting;
}

// B, the live A, C.
QList<Meeting> base()
{
    return {sample(B, "B", 300), sample(A, "A", 200), sample(C, "C", 100)};
}

QList<Meeting> withStep(QList<Meeting> meetings, int step)
{
    for (Meeting &meeting : meetings) {
        if (meeting.id == A)
            meeting = sample(A, "A", 1000 + step, step);
    }
    return meetings;
}

} // namespace

// This program's own fsync, syncfs and open, which the store and Qt's file
// calls reach before the C library's: the system call itself, or a failure for
// a folder (or its file system) while the test asks for one.
extern "C" int fsync(int fd)
{
    struct stat status;
    if (const int error = g_folderSyncError.load(); error != 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        char target[4096];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t size = ::readlink(link.constData(), target, sizeof target);
        if (g_syncFailing.isEmpty() || (size > 0 && QByteArray(target, int(size)) == g_syncFailing)) {
            errno = error;
            return -1;
        }
    }
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int syncfs(int fd)
{
    ++g_fileSystemSyncs;
    if (const int error = g_fileSystemSyncError.load(); error != 0) {
        errno = error;
        return -1;
    }
    return int(::syscall(SYS_syncfs, fd));
}

extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (g_refuseOpen.load() && g_unopenable == path) {
        errno = EACCES;
        return -1;
    }
    return int(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

class TestMeetingDelete : public StoreFolder::Rig
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_keep;
    QString m_backup;

    QString keepFolder() const { return m_keep->path() + "/unsaved"; }

    std::unique_ptr<FileMeetingPersistence> keepingStore()
    {
        auto store = makeStore();
        store->setKeepFolders({keepFolder()});
        return store;
    }

    // Every file under the store's folder and the keep folder, but the person's
    // own backup, with what it holds.
    QMap<QString, QByteArray> filesWritten() const
    {
        QMap<QString, QByteArray> files;
        for (const QString &root : {m_dir->path(), m_keep->path()}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                if (file != m_backup)
                    files.insert(file.mid(root.size() + 1), readBytes(file));
            }
        }
        return files;
    }

    // The links whose withdrawal is owed, wherever they are kept.
    QStringList owedWithdrawals() const
    {
        QStringList slugs;
        for (const QString &folder : {m_dir->path(), keepFolder()}) {
            slugs += MeetingSharing::owedIn(folder);
        }
        return slugs;
    }

    // The files that hold the bytes.
    QStringList holdingBytes(const QByteArray &bytes) const
    {
        QStringList found;
        const QMap<QString, QByteArray> files = filesWritten();
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.value().contains(bytes))
                found.append(it.key());
        }
        return found;
    }
    // The files that hold the meeting's word.
    QStringList holding(const QString &name) const { return holdingBytes(wordOf(name)); }

    // A fresh store folder and keep folder, with the person's backup beside the store.
    void freshFolders()
    {
        newFolder();
        m_keep = std::make_unique<QTemporaryDir>();
        m_backup = path("meetings.json.backup");
    }

    // Runs the delete child (Delete All, or A's Delete Meeting, making N after
    // it) until the delete is done or it is killed at `step`: what it said,
    // which starts with "ready" when it came that far, and, when asked for, the
    // lines it logged (else they go to this program's own).
    void runDeleteChild(QProcess &child, bool all, int step, const QString &where, QByteArray &output,
                        QStringList *logged = nullptr)
    {
        child.setProcessChannelMode(logged ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(KESTRO_MEETINGDELETE_CHILD),
                    {m_dir->path(), keepFolder(), all ? QStringLiteral("all") : MeetingStoreEncoder::uuidText(A),
                     QString::number(step), QString::fromLatin1(wordOf("N"))});
        QVERIFY2(child.waitForFinished(TestSupport::hangMs), qPrintable(where + child.errorString()));
        output = child.readAllStandardOutput();
        if (logged)
            *logged = QString::fromUtf8(child.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(output.startsWith("ready\n"), qPrintable(where + output));
    }

    // A copy of the person's own, of everything, beside the store: what it holds.
    QByteArray writeBackup()
    {
        QByteArray backup = readBytes(storePath());
        backup += wordOf("A") + wordOf("B") + wordOf("C") + wordOf("E");
        writeBytes(m_backup, backup);
        return backup;
    }

    // Leaves the folder as the case's earlier run did, with A live: answers the
    // meetings the next start is to set aside.
    void prepare(const QString &kind)
    {
        if (kind == "damaged journal" || kind == "older journal put back") {
            auto store = makeStore();
            QList<Meeting> meetings = base();
            store->save(meetings, A);
            store->save(withStep(meetings, 1), A);
            store->waitForWrites();
            const QByteArray before = readBytes(storePath());
            if (kind == "older journal put back") {
                meetings = withStep(meetings, 2);
                meetings[2].rename("Renamed"); // the whole store is written
                store->save(meetings, A);
            }
            for (int step = 3; step <= 5; ++step)
                store->save(withStep(meetings, step), A);
            store->waitForWrites();
            store.reset(); // as a kill leaves it
            if (kind == "older journal put back") {
                writeBytes(storePath(), before);
            } else {
                QByteArray journal = readBytes(journalPath());
                const qsizetype middle = journal.indexOf("at step 4");
                QVERIFY(middle > 0);
                journal[middle] = 'X';
                writeBytes(journalPath(), journal);
            }
        } else if (kind == "entry that does not read") {
            QByteArray entries;
            for (const Meeting &meeting : base())
                entries += MeetingStoreEncoder::joinParts(*MeetingStoreEncoder::meetingParts(meeting)) + ',';
            // E's entry is no JSON: an older version's lone surrogate in its notes.
            entries += "{\"id\":\"" + MeetingStoreEncoder::uuidText(E).toLatin1() +
                       "\",\"name\":\"E\",\"createdAt\":1,\"updatedAt\":2,\"userNotes\":\"" + wordOf("E") +
                       " half \\ud83d\"}";
            writeBytes(storePath(), "{\"version\":4,\"liveID\":\"" + MeetingStoreEncoder::uuidText(A).toLatin1() +
                                        "\",\"meetings\":[" + entries + "]}");
        } else if (kind == "list kept elsewhere") {
            {
                auto store = makeStore();
                store->save({sample(B, "B", 300), sample(C, "C", 100)}, std::nullopt);
                store->flush();
            }
            // An earlier run could not write the store, and kept its list.
            const UnsavedMeetings::KeepResult kept = UnsavedMeetings::keep(
                {keepFolder()}, m_dir->path(), base(), A, StoreFolder::kClockStart, writtenBy(storePath()));
            QVERIFY2(!kept.path.isEmpty(), qPrintable(kept.failure));
        }
    }

private slots:
    void init()
    {
        freshFolders();
        m_clock.setWall(StoreFolder::kClockStart); // each test names what it sets aside by the same time
    }

    // A table of what the store sets aside, by delete: no file the store wrote
    // holds a word of a deleted meeting; the live meeting, the other meetings,
    // what was set aside of those and the person's backup stay.
    void aDeletedMeetingLeavesNoFileThatHoldsIt_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QStringList>("setAside"); // the files the first start leaves beside the store
        const QString stamp = "2025-06-15T15-06-40Z";
        // The live A's own journal names it; one of another store can't tell whose it is.
        const QStringList journal{"meetings-journal-not-taken-in-" + stamp + MeetingStoreFiles::ofMeeting(A) + ".journal"};
        const QStringList another{"meetings-journal-not-taken-in-" + stamp + ".journal"};
        const QStringList entries{"meetings-with-unreadable-entries-" + stamp + ".json"};
        for (const bool all : {false, true}) {
            const char *what = all ? "Delete All" : "Delete Meeting";
            QTest::addRow("a damaged journal, %s", what) << "damaged journal" << all << journal;
            QTest::addRow("an older journal put back, %s", what) << "older journal put back" << all << another;
            QTest::addRow("an entry that does not read, %s", what) << "entry that does not read" << all << entries;
            QTest::addRow("a list kept elsewhere, %s", what) << "list kept elsewhere" << all << QStringList();
        }
    }
    void aDeletedMeetingLeavesNoFileThatHoldsIt()
    {
        QFETCH(QString, kind);
        QFETCH(bool, all);
        QFETCH(QStringList, setAside);
        const bool kept = kind == "list kept elsewhere";
        if (kept && !g_privateMounts)
            QSKIP("a store folder that refuses writes needs a mount namespace of the test's own, which needs root");
        prepare(kind);
        const QByteArray backup = writeBackup();

        {
            // While the store's folder refuses writes, the kept list stays: the
            // delete takes the meeting out of it all the same.
            std::optional<TestSupport::ReadOnlyMount> readOnly;
            if (kept)
                readOnly.emplace(m_dir->path());
            auto owned = keepingStore();
            FileMeetingPersistence *store = owned.get();
            MeetingController meetings(std::move(owned), m_clock);
            QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
            QCOMPARE(meetings.liveID(), A);
            meetings.endMeeting();
            if (all) {
                meetings.newMeeting();
                QVERIFY(meetings.liveID());
                meetings.setNotes(QString::fromLatin1(wordOf("N")), *meetings.liveID());
            }
            store->waitForWrites();
            if (!kept) {
                QStringList files = setAside;
                files << "meetings.json"
                      << "meetings.json.backup";
                QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
                QVERIFY(!holding("A").isEmpty());
            }

            if (all)
                meetings.deleteMeetings();
            else
                meetings.deleteMeeting(A);
            store->waitForWrites();
            if (kept) {
                QVERIFY(store->writeTrouble());
                // Nothing in the keep folder holds what was deleted, though the
                // store itself could not be written yet.
                for (const QString name : {"A", all ? "B" : "A", all ? "C" : "A"}) {
                    const QStringList files = holding(name).filter("unsaved/");
                    QVERIFY2(files.isEmpty(), qPrintable(name + " is still in " + files.join(", ")));
                }
                store->flush(); // the app quits: what it has is kept too
                QVERIFY(!store->writeTrouble()->keptIn.isEmpty());
            }
        }
        if (kept) {
            // The next start, in a folder that takes writes again, writes it.
            auto store = keepingStore();
            store->loadMeetings();
            store->flush();
        }

        const QStringList gone = all ? QStringList{"A", "B", "C", "E"} : QStringList{"A"};
        for (const QString &name : gone) {
            const QStringList files = holding(name);
            QVERIFY2(files.isEmpty(), qPrintable(name + " is still in " + files.join(", ")));
        }
        const QStringList left = all                                  ? QStringList{"N"}
                                 : kind == "entry that does not read" ? QStringList{"B", "C", "E"}
                                                                      : QStringList{"B", "C"};
        for (const QString &name : left)
            QVERIFY2(!holding(name).isEmpty(), qPrintable(name + " was lost"));
        if (kind == "entry that does not read" && !all)
            QCOMPARE(holding("E"), QStringList{setAside.first()});
        QCOMPARE(readBytes(m_backup), backup);
        const auto loaded = stored();
        QVERIFY(loaded);
        QCOMPARE(loaded->meetings.size(), all ? 1 : 2);
    }

    // The same deletes in a process killed at each of their steps that touch the
    // disk, then a start of the store on what it left: the deleted meetings are
    // all still listed (nothing was deleted; the person can delete again) or on
    // no file at all, and once a kill found the delete done, none at a later step
    // brings a meeting back. What the meetings left hold is never lost. A delete
    // done is said so once, by the run or by the start that finished it.
    void aDeleteKilledAtAnyStepIsDoneOrUndone_data() { aDeletedMeetingLeavesNoFileThatHoldsIt_data(); }
    void aDeleteKilledAtAnyStepIsDoneOrUndone()
    {
        QFETCH(QString, kind);
        QFETCH(bool, all);
        const bool kept = kind == "list kept elsewhere";
        if (kept && !g_privateMounts)
            QSKIP("a store folder that refuses writes needs a mount namespace of the test's own, which needs root");
        const QMap<QString, QUuid> ids{{"A", A}, {"B", B}, {"C", C}};
        const QStringList deleted = all ? QStringList{"A", "B", "C"} : QStringList{"A"};
        const QStringList gone = all ? QStringList{"A", "B", "C", "E"} : QStringList{"A"};
        const QStringList left = all                                  ? QStringList{"N"}
                                 : kind == "entry that does not read" ? QStringList{"B", "C", "E"}
                                                                      : QStringList{"B", "C"};
        // What the log says once the delete is done: the run that finished it,
        // or the start that finished what that run left owed.
        const QString saidDone = all ? "deleted 3 meetings" : "meeting deleted " + MeetingStoreEncoder::uuidText(A);
        const QString saidDoneLater = saidDone + ", a delete an earlier run left owed";
        int done = -1;     // the steps of a delete that ran to its end
        int heldFrom = -1; // the first step whose kill found the delete done
        for (int step = 1; done < 0; ++step) {
            QVERIFY2(step < 500, "the delete never ran to its end");
            const QString where = QStringLiteral("killed at step %1: ").arg(step);
            freshFolders();
            prepare(kind);
            if (QTest::currentTestFailed())
                return;
            const QByteArray backup = writeBackup();
            QStringList childSaid;
            {
                std::optional<TestSupport::ReadOnlyMount> readOnly;
                if (kept)
                    readOnly.emplace(m_dir->path());
                QProcess child;
                QByteArray output;
                runDeleteChild(child, all, step, where, output, &childSaid);
                if (QTest::currentTestFailed())
                    return;
                if (child.exitStatus() == QProcess::NormalExit) {
                    QCOMPARE(child.exitCode(), 0);
                    done = output.mid(output.indexOf("done ") + 5).trimmed().toInt();
                    QCOMPARE(done, step - 1);
                }
            }
            // The next start, in a folder that takes writes.
            QList<Meeting> loaded;
            QStringList startSaid;
            {
                LogCapture log;
                auto store = keepingStore();
                loaded = store->loadMeetings();
                store->flush();
                startSaid = log.messages("meeting");
            }
            QStringList listed;
            for (const QString &name : deleted) {
                if (std::any_of(loaded.cbegin(), loaded.cend(), [&](const Meeting &m) { return m.id == ids[name]; }))
                    listed.append(name);
            }
            // Said done once, by whichever finished it; never while it is not.
            const qsizetype saidTimes =
                childSaid.filter(QRegularExpression("(^|: )" + QRegularExpression::escape(saidDone) + "$")).size() +
                startSaid.count(saidDoneLater);
            QVERIFY2(saidTimes == (listed.isEmpty() ? 1 : 0),
                     qPrintable(where + QString("said done %1 times:\n").arg(saidTimes) +
                                (childSaid + startSaid).join('\n')));
            if (listed.isEmpty()) {
                if (heldFrom < 0)
                    heldFrom = step;
                // Nothing has withdrawn their links: each withdrawal is still owed.
                for (const QString &name : deleted)
                    QVERIFY2(owedWithdrawals().contains("slug-" + name),
                             qPrintable(where + "the withdrawal of " + name + "'s link is owed nowhere"));
                for (const QString &name : gone) {
                    const QStringList files = holding(name);
                    QVERIFY2(files.isEmpty(), qPrintable(where + name + " is still in " + files.join(", ")));
                }
            } else {
                QVERIFY2(heldFrom < 0, qPrintable(where + listed.join(", ") + " came back after a kill at step " +
                                                  QString::number(heldFrom) + " found the delete done"));
                QCOMPARE(listed, deleted);
            }
            for (const QString &name : left) {
                // While the store's folder refuses writes, the new live
                // meeting's notes reach a file only as the app quits.
                if (kept && name == "N" && done < 0)
                    continue;
                QVERIFY2(!holding(name).isEmpty(), qPrintable(where + name + " was lost"));
            }
            QCOMPARE(readBytes(m_backup), backup);
            // The next start finished what the delete owed.
            const QStringList owed = QStringList(filesWritten().keys()).filter("deleted-meetings-");
            QVERIFY2(owed.isEmpty(), qPrintable(where + "a delete is still owed in " + owed.join(", ")));
        }
        QVERIFY(done > 0);
        QVERIFY(heldFrom > 0);
        qInfo("%d steps; done from a kill at step %d on", done, heldFrom);
    }

    // A delete keeps its links' withdrawals before its first step; killed after
    // that and before its record, it leaves its meetings listed whole. The next
    // start owes those withdrawals, so the meetings it lists lose their links,
    // for good: no page offers a link that no longer works.
    void aDeleteCutShortListsNoWithdrawnLink_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addRow("Delete Meeting") << false;
        QTest::addRow("Delete All") << true;
    }
    void aDeleteCutShortListsNoWithdrawnLink()
    {
        QFETCH(bool, all);
        const auto carrying = [](const QList<Meeting> &meetings, const QStringList &slugs) {
            QStringList found;
            for (const Meeting &meeting : meetings) {
                if (const std::optional<QString> slug = meeting.slug(); slug && slugs.contains(*slug))
                    found.append(meeting.name);
            }
            return found;
        };
        int cutShort = 0; // the kills that left withdrawals owed and the deleted meetings listed
        for (int step = 1, done = -1; done < 0; ++step) {
            QVERIFY2(step < 500, "the delete never ran to its end");
            const QString where = QStringLiteral("killed at step %1: ").arg(step);
            freshFolders();
            {
                auto store = keepingStore();
                store->save(base(), A);
                store->flush();
            }
            QProcess child;
            QByteArray output;
            runDeleteChild(child, all, step, where, output);
            if (QTest::currentTestFailed())
                return;
            if (child.exitStatus() == QProcess::NormalExit)
                done = step;
            const QStringList owed = owedWithdrawals();

            // The next start, as the app makes it: the store with the backend's
            // client beside it, signed out, so what is owed stays owed.
            {
                auto owned = keepingStore();
                const QStringList folders = QStringList{owned->dir()} + owned->keepFolders();
                MeetingController meetings(std::move(owned), m_clock);
                auto prefs = Preferences::inMemory(
                    {{QStringLiteral("apiBase"), QStringLiteral("http://127.0.0.1:9/")}});
                MemorySecretStore secrets;
                Keychain keychain(secrets);
                QNetworkAccessManager network;
                Account account(*prefs, keychain, network);
                MeetingBackend backend(account, meetings, m_clock, folders);
                QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
                const QStringList shown = carrying(meetings.meetings(), owed);
                QVERIFY2(shown.isEmpty(), qPrintable(where + shown.join(", ") + " still show a withdrawn link"));
                if (!owed.isEmpty() && meetings.meeting(A))
                    ++cutShort;
            }
            // The start after it, from what the disk holds.
            auto store = keepingStore();
            const QStringList kept = carrying(store->loadMeetings(), owed);
            QVERIFY2(kept.isEmpty(), qPrintable(where + kept.join(", ") + " show a withdrawn link again"));
        }
        QVERIFY(cutShort > 0);
    }

    // A delete made while the store's folder refuses writes, the app then killed
    // before it kept its list elsewhere: the store file still holds the meeting,
    // yet no start brings it back, and the first start that can write the store
    // finishes the delete.
    void aDeleteTheStoreCouldNotWriteHoldsUntilItCan()
    {
        if (!g_privateMounts)
            QSKIP("a store folder that refuses writes needs a mount namespace of the test's own, which needs root");
        const auto ids = [](const QList<Meeting> &meetings) {
            QList<QUuid> found;
            for (const Meeting &meeting : meetings)
                found.append(meeting.id);
            return found;
        };
        {
            auto store = keepingStore();
            store->save(base(), std::nullopt);
            store->flush();
        }
        {
            TestSupport::ReadOnlyMount readOnly(m_dir->path());
            QVERIFY(readOnly.isOn());
            {
                auto owned = keepingStore();
                FileMeetingPersistence *store = owned.get();
                MeetingController meetings(std::move(owned), m_clock);
                QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
                meetings.deleteMeeting(A);
                store->waitForWrites();
                QVERIFY(store->writeTrouble());
            } // no flush: as a kill leaves it
            QCOMPARE(holding("A"), QStringList{"meetings.json"});
            // A start while the folder still refuses writes.
            auto store = keepingStore();
            QCOMPARE(ids(store->loadMeetings()), (QList<QUuid>{B, C}));
        }
        auto store = keepingStore();
        QCOMPARE(ids(store->loadMeetings()), (QList<QUuid>{B, C}));
        store->waitForWrites();
        QCOMPARE(holding("A"), QStringList());
        QVERIFY(!holding("B").isEmpty());
        QCOMPARE(QStringList(filesWritten().keys()).filter("deleted-meetings-"), QStringList());
    }

    // A delete killed once its record is on the disk, the folder then copied
    // elsewhere (a backup put back, a new computer): the copy's first start
    // finishes the delete there, as it would in the folder it was made in.
    void aDeleteOwedInACopiedFolderIsFinishedThere()
    {
        const auto owedIn = [](const QString &dir) {
            return QDir(dir).entryList({QStringLiteral("deleted-meetings-*.json")}, QDir::Files);
        };
        int step = 1;
        for (;; ++step) {
            QVERIFY2(step < 100, "no step of the delete left its record on the disk");
            freshFolders();
            {
                auto store = keepingStore();
                store->save(base(), std::nullopt);
                store->flush();
            }
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(KESTRO_MEETINGDELETE_CHILD),
                        {m_dir->path(), keepFolder(), MeetingStoreEncoder::uuidText(A), QString::number(step)});
            QVERIFY2(child.waitForFinished(TestSupport::hangMs), qPrintable(child.errorString()));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            if (!owedIn(m_dir->path()).isEmpty())
                break;
        }
        QVERIFY(!holding("A").isEmpty());

        QTemporaryDir elsewhere;
        const QString copy = elsewhere.path() + "/sessions";
        QProcess cp;
        cp.start(QStringLiteral("cp"), {QStringLiteral("-r"), m_dir->path(), copy});
        QVERIFY(cp.waitForFinished(TestSupport::hangMs));
        QCOMPARE(cp.exitCode(), 0);
        {
            FileMeetingPersistence store(copy, &m_clock, enUS, QTimeZone::utc());
            const QList<Meeting> loaded = store.loadMeetings();
            QVERIFY2(std::none_of(loaded.cbegin(), loaded.cend(), [](const Meeting &m) { return m.id == A; }),
                     qPrintable(QStringLiteral("killed at step %1: A is listed in the copy").arg(step)));
            QCOMPARE(loaded.size(), 2);
            store.flush();
        }
        QCOMPARE(owedIn(copy), QStringList());
        QDirIterator it(copy, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QVERIFY2(!readBytes(file).contains(wordOf("A")), qPrintable(file + " still holds A"));
            QVERIFY(!file.endsWith("meetings.json") || readBytes(file).contains(wordOf("B")));
        }
    }

    // A journal whose first record does not read, where the damage took the id
    // it was written under, can't tell its meeting by its records. Where the
    // store it grew over told whose it was, its name carries that meeting, and it
    // goes with it and with no other; where nothing tells, it stays while a
    // meeting is live, as it may hold that meeting's newest saves, and goes with
    // a delete of all when none is.
    void aJournalWhoseRecordsCantTellItsMeetingGoesWithItsOwn_data()
    {
        QTest::addColumn<bool>("named");  // set aside by a store that told its meeting
        QTest::addColumn<QString>("del"); // "all", "A" or "B"
        QTest::addColumn<bool>("live");   // A is still live at the delete
        QTest::addColumn<bool>("stays");
        QTest::addRow("named, Delete All while A is live") << true << "all" << true << true;
        QTest::addRow("named, Delete All with none live") << true << "all" << false << false;
        QTest::addRow("named, Delete Meeting of A") << true << "A" << false << false;
        QTest::addRow("named, Delete Meeting of another") << true << "B" << false << true;
        QTest::addRow("unnamed, Delete All while A is live") << false << "all" << true << true;
        QTest::addRow("unnamed, Delete All with none live") << false << "all" << false << false;
        QTest::addRow("unnamed, Delete Meeting of another") << false << "B" << false << true;
    }
    void aJournalWhoseRecordsCantTellItsMeetingGoesWithItsOwn()
    {
        QFETCH(bool, named);
        QFETCH(QString, del);
        QFETCH(bool, live);
        QFETCH(bool, stays);
        {
            auto store = makeStore();
            QList<Meeting> meetings = base();
            store->save(meetings, A);
            // Only the state changes: the records after the first don't repeat the id.
            for (int step = 1; step <= 5; ++step) {
                meetings[1].state = sample(A, "A", 200, step).state;
                store->save(meetings, A);
            }
            store->waitForWrites();
        } // no flush: as a kill leaves it
        QByteArray journal = readBytes(journalPath());
        const qsizetype id = journal.indexOf(MeetingStoreEncoder::uuidText(A).toLatin1());
        QVERIFY(id > 0);
        QCOMPARE(journal.indexOf(MeetingStoreEncoder::uuidText(A).toLatin1(), id + 1), -1);
        journal[id + 3] = 'X';
        writeBytes(journalPath(), journal);
        QVERIFY(holding("A").contains("meetings.journal"));
        const QString stamp = "meetings-journal-not-taken-in-2025-06-15T15-06-40Z";
        const QString aside = stamp + (named ? MeetingStoreFiles::ofMeeting(A) : QString()) + ".journal";
        if (!named) {
            // As an earlier version set it aside: under its stamp alone.
            QVERIFY(QFile::rename(journalPath(), path(aside)));
        }

        auto owned = makeStore();
        FileMeetingPersistence *store = owned.get();
        MeetingController meetings(std::move(owned), m_clock);
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        QCOMPARE(meetings.liveID(), A);
        if (!live) {
            meetings.endMeeting(); // the whole store is written, the journal set aside first
            store->waitForWrites();
            QVERIFY2(QFileInfo::exists(path(aside)), qPrintable(QStringList(filesWritten().keys()).join(", ")));
        }
        if (del == "all")
            meetings.deleteMeetings();
        else
            meetings.deleteMeeting(del == "A" ? A : B);
        store->waitForWrites();
        QCOMPARE(QFileInfo::exists(path(aside)), stays);
        if (stays) {
            // The newest saves, on no other file.
            QCOMPARE(holdingBytes("A said " + wordOf("A") + " at step 5"), QStringList{aside});
        } else {
            QCOMPARE(holding("A"), QStringList());
        }
        if (del != "A")
            QCOMPARE(holding("B"), QStringList());
    }

    // The older stores brought forward, kept under their migrated names, hold
    // meetings of the store too: a deleted one goes from them, and a file goes
    // once all else it holds is in the store. A room that never read stays.
    void olderStoresBroughtForwardLoseTheDeletedMeetings_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QStringList>("files"); // beside the store, after the delete
        QTest::addRow("rooms, Delete Meeting")
            << "rooms.json" << false << QStringList{"meetings.json", "rooms-migrated.json"};
        QTest::addRow("rooms, Delete All") << "rooms.json" << true << QStringList{"meetings.json"};
        QTest::addRow("one meeting, Delete Meeting") << "meeting.json" << false << QStringList{"meetings.json"};
        QTest::addRow("one meeting, Delete All") << "meeting.json" << true << QStringList{"meetings.json"};
    }
    void olderStoresBroughtForwardLoseTheDeletedMeetings()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, all);
        QFETCH(QStringList, files);
        QVERIFY(QFile::copy(QStringLiteral(MEETINGS_FIXTURES "/") + fixture, path(fixture)));
        auto owned = makeStore();
        FileMeetingPersistence *store = owned.get();
        MeetingController meetings(std::move(owned), m_clock);
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        QUuid first;
        for (const Meeting &meeting : meetings.meetings()) {
            if (meeting.id != meetings.liveID())
                first = meeting.id;
        }
        QVERIFY(!first.isNull());
        if (all)
            meetings.deleteMeetings();
        else
            meetings.deleteMeeting(first);
        store->waitForWrites();
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
        if (files.contains("rooms-migrated.json")) {
            const QByteArray rooms = readBytes(path("rooms-migrated.json"));
            QVERIFY(!rooms.contains(MeetingStoreEncoder::uuidText(first).toLatin1()));
            QVERIFY(rooms.contains("broken room"));
            QVERIFY(rooms.contains("room notes"));
        }
    }

    // The oldest store's one meeting, brought forward, is kept as a copy that
    // goes with that meeting, whatever form its time took (the migration dates
    // a meeting by the clock when the file's time is no date in seconds), and
    // stays with a delete of another. A copy an earlier version made, which
    // names no meeting, is told by the time the meeting was given.
    void theOldestStoresCopyGoesWithItsMeeting_data()
    {
        QTest::addColumn<QByteArray>("savedAt"); // the file's "savedAt" member, if any
        QTest::addColumn<bool>("earlier");       // the copy as an earlier version made it
        QTest::addColumn<bool>("ofIt");          // the meeting brought forward is deleted, else another
        const QList<std::pair<const char *, QByteArray>> forms{{"no time", ""},
                                                               {"a text", "\"savedAt\":\"2023-11-14 22:13\","},
                                                               {"milliseconds", "\"savedAt\":1700000000000,"},
                                                               {"seconds", "\"savedAt\":1700000000,"}};
        for (const auto &[name, member] : forms) {
            QTest::addRow("%s, Delete Meeting of it", name) << member << false << true;
            QTest::addRow("%s, Delete Meeting of another", name) << member << false << false;
        }
        for (const auto &[name, member] : {forms.at(0), forms.at(3)}) {
            QTest::addRow("%s, an earlier version's copy, Delete Meeting of it", name) << member << true << true;
            QTest::addRow("%s, an earlier version's copy, Delete Meeting of another", name) << member << true << false;
        }
    }
    void theOldestStoresCopyGoesWithItsMeeting()
    {
        QFETCH(QByteArray, savedAt);
        QFETCH(bool, earlier);
        QFETCH(bool, ofIt);
        writeBytes(path("meeting.json"), "{" + savedAt +
                                             "\"state\":{\"context\":{\"entries\":[{\"type\":\"line\","
                                             "\"ts\":1700000000000,\"text\":\"" +
                                             wordOf("L") + "\"}]}}}");
        auto owned = makeStore();
        FileMeetingPersistence *store = owned.get();
        MeetingController meetings(std::move(owned), m_clock);
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        QCOMPARE(meetings.meetings().size(), 1);
        const QUuid recovered = meetings.meetings().first().id;
        store->waitForWrites();
        const QStringList copies = QDir(m_dir->path()).entryList({"meeting-migrated-*.json"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const QString copy = path(copies.first());
        if (earlier) {
            QByteArray bytes = readBytes(copy);
            const QByteArray named = "\"meetingID\":\"" + MeetingStoreEncoder::uuidText(recovered).toLatin1() + "\",";
            writeBytes(copy, bytes.replace(named, ""));
            QVERIFY(!readBytes(copy).contains("meetingID"));
        }
        // Another meeting, made later.
        m_clock.advance(3600);
        meetings.newMeeting();
        const QUuid other = *meetings.liveID();
        meetings.endMeeting();
        meetings.deleteMeeting(ofIt ? recovered : other);
        store->waitForWrites();
        QCOMPARE(QFileInfo::exists(copy), !ofIt);
        QCOMPARE(holding("L").isEmpty(), ofIt);
    }

    // A store that did not read at all is kept aside whole: its meetings never
    // loaded, and one meeting can't be taken out of it, but a delete of all takes
    // it too.
    void anUnreadableStoreKeptAsideGoesWithEveryMeeting_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addRow("Delete Meeting") << false;
        QTest::addRow("Delete All") << true;
    }
    void anUnreadableStoreKeptAsideGoesWithEveryMeeting()
    {
        QFETCH(bool, all);
        const QByteArray cut = "{\"version\":4,\"meetings\":[{\"id\":\"" + MeetingStoreEncoder::uuidText(A).toLatin1() +
                               "\",\"userNotes\":\"" + wordOf("A");
        writeBytes(storePath(), cut);
        auto owned = makeStore();
        FileMeetingPersistence *store = owned.get();
        MeetingController meetings(std::move(owned), m_clock);
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        QVERIFY(meetings.meetings().isEmpty());
        meetings.newMeeting();
        const QUuid fresh = *meetings.liveID();
        meetings.endMeeting();
        store->waitForWrites();
        const QString aside = "meetings-unreadable-2025-06-15T15-06-40Z.json";
        QCOMPARE(readBytes(path(aside)), cut);
        if (all)
            meetings.deleteMeetings();
        else
            meetings.deleteMeeting(fresh);
        store->waitForWrites();
        QCOMPARE(QFileInfo::exists(path(aside)), !all);
        QCOMPARE(holding("A"), all ? QStringList() : QStringList{aside});
    }

    // A delete's record that outlives its run (a folder that refuses its
    // changes) takes only what its delete took: a meeting made after a Delete
    // All keeps every file it is in, whatever later start finds the record;
    // once the folders take writes, a start finishes the delete.
    void aDeleteTakesOnlyWhatItTook_data()
    {
        QTest::addColumn<QString>("later"); // the file the meeting made after the delete is in
        QTest::addRow("a list kept at the quit") << "kept list";
        QTest::addRow("a journal set aside") << "journal set aside";
        QTest::addRow("a store that no longer reads") << "unreadable store";
    }
    void aDeleteTakesOnlyWhatItTook()
    {
        QFETCH(QString, later);
        // What the notes of a step alone hold: "nnnn" at step 3.
        const auto mark = [](int step) { return QByteArray(4, char('k' + step)); };
        if (!g_privateMounts)
            QSKIP("a folder that refuses writes needs a mount namespace of the test's own, which needs root");
        const auto listed = [](const QList<Meeting> &meetings, const QUuid &id) {
            return std::any_of(meetings.cbegin(), meetings.cend(), [&](const Meeting &m) { return m.id == id; });
        };
        // A start of the app: what it loads; it quits (flushing) or is killed.
        const auto start = [&](const std::function<void(MeetingController &)> &use, bool quits) {
            auto owned = keepingStore();
            FileMeetingPersistence *store = owned.get();
            MeetingController meetings(std::move(owned), m_clock);
            QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
            use(meetings);
            store->waitForWrites();
            if (quits)
                meetings.flushNow();
        };
        const auto newLive = [&](MeetingController &meetings, const QString &notes) {
            meetings.endMeeting();
            meetings.newMeeting();
            const QUuid live = meetings.liveID().value_or(QUuid());
            meetings.setNotes(notes, live);
            meetings.save(); // not held for the notes' quiet second
            return live;
        };
        {
            auto store = keepingStore();
            store->save(base(), A);
            store->flush();
        }
        QUuid made;
        // While the store's folder refuses writes, the record is in the keep
        // folder; else a list kept there before, that it can't rewrite, keeps
        // the record beside the store.
        std::optional<TestSupport::ReadOnlyMount> refusing;
        if (later == "kept list") {
            refusing.emplace(m_dir->path());
        } else {
            const UnsavedMeetings::KeepResult kept = UnsavedMeetings::keep(
                {keepFolder()}, m_dir->path(), base(), A, StoreFolder::kClockStart, writtenBy(storePath()));
            QVERIFY2(!kept.path.isEmpty(), qPrintable(kept.failure));
            refusing.emplace(keepFolder());
        }
        QVERIFY(refusing->isOn());
        start(
            [&](MeetingController &meetings) {
                QCOMPARE(meetings.liveID(), A);
                meetings.deleteMeetings();
                if (later == "journal set aside") {
                    made = newLive(meetings, "the first notes");
                    for (int step = 1; step <= 5; ++step) {
                        meetings.setNotes(QString::fromLatin1(wordOf("L") + ' ' + mark(step)), made);
                        meetings.save();
                    }
                } else {
                    made = newLive(meetings, QString::fromLatin1(wordOf("L")));
                    if (later == "unreadable store")
                        meetings.endMeeting();
                }
            },
            /*quits=*/later != "journal set aside");
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!QStringList(filesWritten().keys()).filter("deleted-meetings-").isEmpty(), "the delete was finished");
        if (later == "journal set aside") {
            // Killed; the journal's third save is damaged, the two after it whole.
            QByteArray journal = readBytes(journalPath());
            const qsizetype third = journal.indexOf(mark(3));
            QVERIFY(third > 0);
            journal[third] = 'X';
            writeBytes(journalPath(), journal);
        } else if (later == "unreadable store") {
            QByteArray store = readBytes(storePath());
            store[0] = 'X';
            writeBytes(storePath(), store);
        }
        // A start while the record still can't be finished: it sets aside or
        // takes in the later file, and is killed (or, a store set aside, a
        // new meeting's write has it set aside first).
        start(
            [&](MeetingController &meetings) {
                if (later == "unreadable store")
                    newLive(meetings, QStringLiteral("after the store was set aside"));
            },
            /*quits=*/false);
        QVERIFY2(!QStringList(filesWritten().keys()).filter("deleted-meetings-").isEmpty(), "the delete was finished");
        // A journal's record holds what changed since the one before it.
        const QByteArray newest = later == "journal set aside" ? mark(5) : wordOf("L");
        QVERIFY2(!holdingBytes(newest).isEmpty(), "what was made after the delete was taken by it");

        refusing.reset();
        QList<Meeting> loaded;
        {
            auto store = keepingStore();
            loaded = store->loadMeetings();
            store->flush();
        }
        QVERIFY(!listed(loaded, B) && !listed(loaded, C));
        for (const QString name : {"B", "C"}) {
            const QStringList files = holding(name);
            QVERIFY2(files.isEmpty(), qPrintable(name + " is still in " + files.join(", ")));
        }
        QCOMPARE(QStringList(filesWritten().keys()).filter("deleted-meetings-"), QStringList());
        QVERIFY(listed(loaded, A));
        QVERIFY2(!holdingBytes(newest).isEmpty(), "what was made after the delete was taken by it");
        if (later == "kept list")
            QVERIFY(listed(loaded, made));
    }

    // A delete is done only once what it changed is sure to outlast a power
    // cut: while the sync of a folder it wrote in fails, or a folder refuses
    // its writes, its record stays, the log says once that it is owed and
    // never that it is done, and the store's retry or a later start finishes
    // it, and says so only then, once. So too while the record itself can't be
    // removed (the store's folder refused it, and the keep folder that took it
    // refuses writes once all else is done): a start that found it would take
    // the meetings again. A folder it never wrote in keeps no
    // record: a keep folder another user owns or a file stands in place of, or
    // that syncs badly; nor does a file system that can't sync folders at all,
    // whose own sync takes their names along.
    void aDeleteWhoseFolderSyncFailsStaysOwed_data()
    {
        QTest::addColumn<bool>("all");
        // Whose sync fails, which can't be opened, or which refuses writes.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("stays");
        QTest::addColumn<bool>("retried"); // the folder mends while the run goes on
        QTest::addRow("Delete Meeting, every folder's sync fails") << false << "every" << EIO << true << false;
        QTest::addRow("Delete All, every folder's sync fails") << true << "every" << EIO << true << false;
        QTest::addRow("Delete All, the sync of a keep folder it wrote in fails")
            << true << "keep folder with a kept list" << EIO << true << false;
        QTest::addRow("Delete All, the sync of a keep folder it didn't write in fails")
            << true << "keep folder" << EIO << false << false;
        QTest::addRow("Delete All, a keep folder that is a file")
            << true << "file for keep folder" << ENOTDIR << false << false;
        QTest::addRow("Delete Meeting, a keep folder it can't open")
            << false << "unopenable keep folder" << EACCES << false << false;
        QTest::addRow("Delete All, no folder's sync is supported") << true << "every" << EINVAL << false << false;
        QTest::addRow("Delete Meeting, no folder's sync is supported") << false << "every" << ENOTSUP << false << false;
        QTest::addRow("Delete All, no folder's sync is supported, nor the file system's")
            << true << "every, and its file system" << EINVAL << true << false;
        QTest::addRow("Delete Meeting, the store's folder refuses writes")
            << false << "read-only store folder" << EROFS << true << false;
        QTest::addRow("Delete All, a keep folder with a kept list refuses writes")
            << true << "read-only keep folder with a kept list" << EROFS << true << false;
        QTest::addRow("Delete Meeting, a keep folder a start takes a kept list in from fails its sync")
            << false << "keep folder a start takes a list in from" << EIO << true << false;
        QTest::addRow("Delete Meeting, the store's folder takes writes again")
            << false << "read-only store folder" << EROFS << true << true;
        QTest::addRow("Delete All, a keep folder with a kept list takes writes again")
            << true << "read-only keep folder with a kept list" << EROFS << true << true;
        QTest::addRow("Delete Meeting, the sync of a keep folder it wrote in works again")
            << false << "keep folder with a kept list" << EIO << true << true;
        QTest::addRow("Delete Meeting, its record's keep folder refuses writes once all else is done")
            << false << "read-only store folder, then its record's keep folder" << EROFS << true << false;
        QTest::addRow("Delete All, its record's keep folder takes writes again")
            << true << "read-only store folder, then its record's keep folder" << EROFS << true << true;
    }
    void aDeleteWhoseFolderSyncFailsStaysOwed()
    {
        QFETCH(bool, all);
        QFETCH(QString, folder);
        QFETCH(int, error);
        QFETCH(bool, stays);
        QFETCH(bool, retried);
        const bool readOnly = folder.startsWith("read-only");
        if (readOnly && !g_privateMounts)
            QSKIP("a folder that refuses writes needs a mount namespace of the test's own, which needs root");
        const bool keptLater = folder == "keep folder a start takes a list in from";
        // The store's folder refuses the delete's writes, its record going to
        // the keep folder; then, once the store's folder takes them again, the
        // keep folder refuses the record's removal.
        const bool recordHeld = folder == "read-only store folder, then its record's keep folder";
        const auto owed = [&] { return QStringList(filesWritten().keys()).filter("deleted-meetings-"); };
        {
            auto store = keepingStore();
            store->save(base(), std::nullopt);
            store->flush();
        }
        if (folder == "file for keep folder") {
            writeBytes(keepFolder(), "not a folder");
        } else {
            QVERIFY(QDir().mkpath(keepFolder()));
        }
        std::optional<TestSupport::ReadOnlyMount> refusing;
        // The run that deletes fails as the row says; but where a later start
        // takes in a list kept after it, every folder's sync fails in that run,
        // and only the keep folder's at the start.
        const auto fail = [&](bool deleting) {
            if (folder == "unopenable keep folder") {
                g_unopenable = QFile::encodeName(keepFolder());
                g_refuseOpen = true;
            } else if (readOnly) {
                const bool storeFolder = folder == "read-only store folder" || (recordHeld && deleting);
                refusing.emplace(storeFolder ? m_dir->path() : keepFolder());
                QVERIFY(refusing->isOn());
            } else if (error != ENOTDIR) {
                const bool every = folder.startsWith("every") || (keptLater && deleting);
                g_syncFailing = every ? QByteArray() : QFile::encodeName(keepFolder());
                g_fileSystemSyncError = folder == "every, and its file system" ? EIO : 0;
                g_folderSyncError = error;
            }
        };
        const auto mend = [&] {
            g_folderSyncError = 0;
            g_fileSystemSyncError = 0;
            g_refuseOpen = false;
            refusing.reset();
        };
        const auto mendAtLast = qScopeGuard(mend); // a failed check returns early
        const QString deleted = all ? "deleted 3 meetings" : "meeting deleted " + MeetingStoreEncoder::uuidText(A);
        const QString finished = deleted + ", a delete an earlier run left owed";
        // Where the delete is held up, and why, as the log says it.
        const bool inStoreFolder = folder.startsWith("every") || folder == "read-only store folder";
        const QString where = inStoreFolder ? m_dir->path() : keepFolder();
        const QString reason = qt_error_string(folder == "every, and its file system" ? EIO : error);
        // How many lines say the delete is owed there (or in a file there).
        const auto owedIn = [&](const QStringList &said, const QString &who, const QString &in) {
            const QString line = "^" + QRegularExpression::escape(who + " isn't finished: " + in) + "(/[^ ]+)? " +
                                 QRegularExpression::escape("(" + reason + "); it stays owed") + "$";
            return said.filter(QRegularExpression(line)).size();
        };
        {
            LogCapture log;
            auto owned = keepingStore();
            FileMeetingPersistence *store = owned.get();
            MeetingController meetings(std::move(owned), m_clock);
            QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
            if (folder.contains("keep folder with a kept list")) {
                // Another run's quit, which couldn't write, kept the list there
                // (a start takes in what it finds, and removes it).
                QVERIFY(!UnsavedMeetings::keep({keepFolder()}, m_dir->path(), base(), std::nullopt,
                                               StoreFolder::kClockStart, writtenBy(storePath()))
                             .path.isEmpty());
            }
            g_fileSystemSyncs = 0;
            fail(true);
            if (folder == "unopenable keep folder") {
                QCOMPARE(::open(QFile::encodeName(keepFolder()).constData(), O_RDONLY | O_DIRECTORY), -1);
                QCOMPARE(errno, EACCES);
            }
            if (all)
                meetings.deleteMeetings();
            else
                meetings.deleteMeeting(A);
            store->waitForWrites();
            QCoreApplication::processEvents(); // what the store told
            if (error == EINVAL || error == ENOTSUP)
                QVERIFY2(g_fileSystemSyncs > 0, "the file system was not synced in place of its folders");
            QStringList said = log.messages("meeting");
            if (stays) {
                QVERIFY2(!said.contains(deleted), qPrintable(said.join("\n")));
                QCOMPARE(owedIn(said, "a delete", keptLater || recordHeld ? m_dir->path() : where), 1);
                QVERIFY(!meetings.unfinishedDelete().isEmpty());
            } else {
                QCOMPARE(said.count(deleted), 1);
                QCOMPARE(meetings.unfinishedDelete(), QString());
            }
            if (recordHeld) {
                // The store's folder takes writes again, and the record's
                // refuses them: the retry erases all but the record, which
                // stays, and the delete with it.
                refusing.reset();
                refusing.emplace(keepFolder());
                QVERIFY(refusing->isOn());
                m_clock.advance(MeetingController::saveRetryInterval.count() / 1000.0);
                store->waitForWrites();
                QCoreApplication::processEvents();
                QCOMPARE(holding("A"), QStringList());
                QCOMPARE(owed().size(), 1);
                said = log.messages("meeting");
                QVERIFY2(!said.contains(deleted), qPrintable(said.join("\n")));
                QVERIFY2(owedIn(said, "a delete", keepFolder()) == 1, qPrintable(said.join("\n")));
                QVERIFY(meetings.unfinishedDelete().contains(keepFolder()));
            }
            if (retried) {
                // Tried again while the folder still refuses: nothing more is said.
                m_clock.advance(MeetingController::saveRetryInterval.count() / 1000.0);
                store->waitForWrites();
                QCoreApplication::processEvents();
                QCOMPARE(owed().size(), 1);
                QCOMPARE(log.messages("meeting"), said);
                // The folder mends: the next retry finishes the delete, and says so once.
                mend();
                m_clock.advance(MeetingController::saveRetryInterval.count() / 1000.0);
                store->waitForWrites();
                QCoreApplication::processEvents();
                QCOMPARE(owed(), QStringList());
                QCOMPARE(meetings.unfinishedDelete(), QString());
                m_clock.advance(3 * MeetingController::saveRetryInterval.count() / 1000.0);
                store->waitForWrites();
                said = log.messages("meeting");
                QVERIFY2(said.count(deleted) == 1, qPrintable(said.join("\n")));
                QVERIFY2(said.filter("isn't finished").size() == (recordHeld ? 2 : 1), qPrintable(said.join("\n")));
                QCOMPARE(holding("A"), QStringList());
            }
            mend();
            QCOMPARE(owed().size(), stays && !retried ? 1 : 0);
        } // killed
        if (stays && !retried) {
            if (keptLater) {
                // A quit after it, which couldn't write, kept the list with A.
                QVERIFY(!UnsavedMeetings::keep({keepFolder()}, m_dir->path(), base(), std::nullopt,
                                               StoreFolder::kClockStart, writtenBy(storePath()))
                             .path.isEmpty());
            }
            // A start while the folder still fails: the delete stays owed, and
            // the log says so, and where.
            LogCapture log;
            fail(false);
            QList<Meeting> loaded = keepingStore()->loadMeetings();
            mend();
            QVERIFY(std::none_of(loaded.cbegin(), loaded.cend(), [](const Meeting &m) { return m.id == A; }));
            QCOMPARE(owed().size(), 1);
            const QStringList said = log.messages("meeting");
            QVERIFY2(!said.contains(finished), qPrintable(said.join("\n")));
            QVERIFY2(owedIn(said, "a delete an earlier run left owed", where) == 1, qPrintable(said.join("\n")));
        }
        LogCapture log;
        auto store = keepingStore();
        const QList<Meeting> loaded = store->loadMeetings();
        store->flush();
        QCOMPARE(loaded.size(), all ? 0 : 2);
        QVERIFY(std::none_of(loaded.cbegin(), loaded.cend(), [](const Meeting &m) { return m.id == A; }));
        QCOMPARE(owed(), QStringList());
        QCOMPARE(holding("A"), QStringList());
        const QStringList said = log.messages("meeting");
        if (stays && !retried)
            QVERIFY2(said.count(finished) == 1, qPrintable(said.join("\n")));
        else
            QVERIFY2(said.filter("left owed").isEmpty(), qPrintable(said.join("\n")));
    }
};

int main(int argc, char **argv)
{
    // Before any thread starts, so the read-only mounts stay the test's own.
    g_privateMounts = TestSupport::enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestMeetingDelete test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_meetingdelete.moc"
