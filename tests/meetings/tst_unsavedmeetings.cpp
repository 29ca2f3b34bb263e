// The meeting store when its folder won't take a write: each failed save is told,
// and so is the first one that works again; a flush that still can't write keeps
// the list in a keep folder, and the next start takes it in without losing what
// is newer. The folder is made unwritable the way root can't get round: a file
// stands where the folder was.
#include "meetings/FileMeetingPersistence.h"
#include "meetings/UnsavedMeetings.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

// Every fsync and unlink of this process, the library's and Qt's included, goes
// through these while a test records them: "fsync <path>", "unlink <path>".
namespace FileOps {
std::mutex mutex;
bool recording = false;
QStringList events;

void note(const char *what, const QString &path)
{
    std::lock_guard lock(mutex);
    if (recording)
        events.append(QLatin1String(what) + QLatin1Char(' ') + path);
}

QString pathOf(int fd)
{
    return QFile::decodeName(QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd))));
}

void start()
{
    std::lock_guard lock(mutex);
    events.clear();
    recording = true;
}

QStringList stop()
{
    std::lock_guard lock(mutex);
    recording = false;
    return events;
}
} // namespace FileOps

extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    FileOps::note("fsync", FileOps::pathOf(fd));
    return real(fd);
}

extern "C" int unlink(const char *path)
{
    static const auto real = reinterpret_cast<int (*)(const char *)>(::dlsym(RTLD_NEXT, "unlink"));
    FileOps::note("unlink", QFile::decodeName(path));
    return real(path);
}

namespace {

const QUuid A = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid B = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));
const QUuid C = QUuid::fromString(QStringLiteral("33333333-3333-4333-8333-333333333333"));
const QLocale enUS(QLocale::English, QLocale::UnitedStates);

Meeting sample(const QUuid &id, const QString &name, double updatedAt, const QString &notes = {})
{
    Meeting meeting;
    meeting.id = id;
    meeting.name = name;
    meeting.createdAt = updatedAt - 60;
    meeting.updatedAt = updatedAt;
    meeting.renamedByUser = true;
    meeting.userNotes = notes;
    return meeting;
}

// Each meeting as "name: notes", in list order.
QStringList described(const QList<Meeting> &meetings)
{
    QStringList out;
    for (const Meeting &meeting : meetings)
        out.append(meeting.name + QStringLiteral(": ") + meeting.userNotes);
    return out;
}

int modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestUnsavedMeetings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    ManualClock m_clock{1750000000.0};

    QString storeDir() const { return m_root->path() + QStringLiteral("/sessions"); }
    QString keepDir() const { return m_root->path() + QStringLiteral("/cache/unsaved"); }
    QString spareDir() const { return m_root->path() + QStringLiteral("/runtime/unsaved"); }

    std::unique_ptr<FileMeetingPersistence> makeStore(const QStringList &keep = {})
    {
        auto store = std::make_unique<FileMeetingPersistence>(storeDir(), &m_clock, enUS, QTimeZone::utc());
        store->setKeepFolders(keep.isEmpty() ? QStringList{keepDir(), spareDir()} : keep);
        return store;
    }

    // The store's folder refuses every write: a file stands in its place, so the
    // store can neither make it again nor write into it.
    void blockStoreFolder()
    {
        QVERIFY(QDir().rename(storeDir(), storeDir() + QStringLiteral(".away")));
        QFile stand(storeDir());
        QVERIFY(stand.open(QIODevice::WriteOnly));
    }

    void restoreStoreFolder()
    {
        QVERIFY(QFile::remove(storeDir()));
        QVERIFY(QDir().rename(storeDir() + QStringLiteral(".away"), storeDir()));
    }

    // A store written by an earlier run: A and B, B live.
    void writeEarlierStore()
    {
        auto store = makeStore();
        store->loadMeetings();
        store->save({sample(A, QStringLiteral("Design"), 100), sample(B, QStringLiteral("Standup"), 90)}, B);
        store->flush();
        QVERIFY(!store->writeTrouble());
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir().mkpath(storeDir()));
    }

    // Every failed save is told, with the folder and the system's reason; the save
    // that works again is told once, and what it wrote is on the disk.
    void failedSavesAreToldAndSoIsTheFirstThatWorks()
    {
        writeEarlierStore();
        std::atomic<int> told{0};
        auto store = makeStore();
        store->setOnWriteTrouble([&] { ++told; });
        QCOMPARE(store->loadMeetings().size(), 2);

        blockStoreFolder();
        store->save({sample(B, QStringLiteral("Standup"), 90, QStringLiteral("first")),
                     sample(A, QStringLiteral("Design"), 100)},
                    B);
        store->waitForWrites();
        const std::optional<MeetingPersisting::WriteTrouble> trouble = store->writeTrouble();
        QVERIFY(trouble);
        QCOMPARE(trouble->folder, storeDir());
        QVERIFY(!trouble->reason.isEmpty());
        QVERIFY(trouble->keptIn.isEmpty());
        QCOMPARE(told.load(), 1);

        store->save({sample(B, QStringLiteral("Standup"), 90, QStringLiteral("second")),
                     sample(A, QStringLiteral("Design"), 100)},
                    B);
        store->waitForWrites();
        QCOMPARE(told.load(), 2);
        QVERIFY(store->writeTrouble());

        restoreStoreFolder();
        store->save({sample(B, QStringLiteral("Standup"), 90, QStringLiteral("third")),
                     sample(A, QStringLiteral("Design"), 100)},
                    B);
        store->waitForWrites();
        QVERIFY(!store->writeTrouble());
        QCOMPARE(told.load(), 3);
        const auto stored = FileMeetingPersistence::readStored(storeDir(), enUS, QTimeZone::utc());
        QVERIFY(stored);
        QCOMPARE(described(stored->meetings),
                 (QStringList{QStringLiteral("Standup: third"), QStringLiteral("Design: ")}));

        // Saves that work are not told again.
        store->save({sample(B, QStringLiteral("Standup"), 90, QStringLiteral("fourth")),
                     sample(A, QStringLiteral("Design"), 100)},
                    B);
        store->flush();
        QCOMPARE(told.load(), 3);
        QVERIFY(filesIn(keepDir()).isEmpty());
    }

    // Quit with the folder still unwritable: the list is kept (0600, in a folder
    // made 0700) and the store's file is left as it was. Restarted with the folder
    // back, the store loads the kept list, writes it, and deletes the kept file.
    void aFlushThatCantWriteKeepsTheListForTheNextStart()
    {
        writeEarlierStore();
        const QByteArray before = [this] {
            QFile file(storeDir() + QStringLiteral("/meetings.json"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        {
            auto store = makeStore();
            store->loadMeetings();
            store->loadLiveID();
            store->waitForWrites();
            blockStoreFolder();
            // B deleted, C new and live, A's notes typed.
            store->save({sample(C, QStringLiteral("Retro"), 120, QStringLiteral("typed while unwritable")),
                         sample(A, QStringLiteral("Design"), 100, QStringLiteral("also typed"))},
                        C);
            store->flush();
            const auto trouble = store->writeTrouble();
            QVERIFY(trouble);
            QVERIFY2(trouble->keptIn.startsWith(keepDir() + QLatin1Char('/')), qPrintable(trouble->keptIn));
            QVERIFY(trouble->keepFailure.isEmpty());
            QCOMPARE(modeOf(trouble->keptIn), 0600);
            QCOMPARE(modeOf(keepDir()), 0700);
        }
        restoreStoreFolder();
        QFile file(storeDir() + QStringLiteral("/meetings.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);

        auto store = makeStore();
        QCOMPARE(described(store->loadMeetings()),
                 (QStringList{QStringLiteral("Retro: typed while unwritable"), QStringLiteral("Design: also typed")}));
        QCOMPARE(store->loadLiveID(), std::optional<QUuid>(C));
        store->waitForWrites();
        QVERIFY(!store->writeTrouble());
        QVERIFY(filesIn(keepDir()).isEmpty());
        const auto stored = FileMeetingPersistence::readStored(storeDir(), enUS, QTimeZone::utc());
        QVERIFY(stored);
        QCOMPARE(described(stored->meetings),
                 (QStringList{QStringLiteral("Retro: typed while unwritable"), QStringLiteral("Design: also typed")}));
        QCOMPARE(stored->liveID, std::optional<QUuid>(C));
    }

    // The kept file goes only once the store that holds its meetings outlasts a
    // power cut: the new file synced, then its folder, then the kept file deleted.
    void theKeptFileGoesOnlyOnceTheStoreIsSynced()
    {
        writeEarlierStore();
        QString kept;
        {
            auto store = makeStore();
            store->loadMeetings();
            store->waitForWrites();
            blockStoreFolder();
            store->save({sample(A, QStringLiteral("Design"), 100, QStringLiteral("typed while unwritable"))}, A);
            store->flush();
            kept = store->writeTrouble()->keptIn;
            QVERIFY(!kept.isEmpty());
        }
        restoreStoreFolder();

        FileOps::start();
        {
            auto store = makeStore();
            QCOMPARE(described(store->loadMeetings()), QStringList{QStringLiteral("Design: typed while unwritable")});
            store->waitForWrites();
            QVERIFY(!store->writeTrouble());
        }
        const QStringList events = FileOps::stop();
        QVERIFY(!QFileInfo::exists(kept));
        const QString dir = QDir(storeDir()).canonicalPath();
        const qsizetype deleted = events.indexOf(QStringLiteral("unlink ") + kept);
        QVERIFY2(deleted >= 0, qPrintable(events.join(QLatin1Char('\n'))));
        // The store file's own sync (of the writer's temporary file, which may
        // have no name yet), and the folder's after it, come first.
        const qsizetype fileSynced = events.indexOf(
            QRegularExpression(QStringLiteral("^fsync ") + QRegularExpression::escape(dir + '/') + QStringLiteral(".+")));
        QVERIFY2(fileSynced >= 0 && fileSynced < deleted, qPrintable(events.join(QLatin1Char('\n'))));
        const qsizetype folderSynced = events.indexOf(QStringLiteral("fsync ") + dir, fileSynced);
        QVERIFY2(folderSynced > fileSynced && folderSynced < deleted, qPrintable(events.join(QLatin1Char('\n'))));
    }

    // The folder stays unwritable for a second run, which can't even read it: it
    // starts from what the first kept, says at once that it can't write, and keeps
    // its own list too. The third run, with the folder back, has the second's list.
    void runsThatCantWriteKeepAChain()
    {
        writeEarlierStore();
        {
            auto store = makeStore();
            store->loadMeetings();
            store->waitForWrites();
            blockStoreFolder();
            store->save({sample(A, QStringLiteral("Design"), 100, QStringLiteral("run one"))}, A);
            store->flush();
            QVERIFY(!store->writeTrouble()->keptIn.isEmpty());
        }
        m_clock.advance(60);
        {
            std::atomic<int> told{0};
            auto store = makeStore();
            store->setOnWriteTrouble([&] { ++told; });
            QCOMPARE(described(store->loadMeetings()), (QStringList{QStringLiteral("Design: run one")}));
            QCOMPARE(store->loadLiveID(), std::optional<QUuid>(A));
            store->waitForWrites();
            QVERIFY(store->writeTrouble());
            QVERIFY(told.load() >= 1);
            store->save({sample(A, QStringLiteral("Design"), 100, QStringLiteral("run two"))}, A);
            store->flush();
            QVERIFY(!store->writeTrouble()->keptIn.isEmpty());
        }
        QCOMPARE(filesIn(keepDir()).size(), 2);
        restoreStoreFolder();
        auto store = makeStore();
        QCOMPARE(described(store->loadMeetings()), (QStringList{QStringLiteral("Design: run two")}));
        store->flush();
        QVERIFY(!store->writeTrouble());
        QVERIFY(filesIn(keepDir()).isEmpty());
    }

    // A store written after the list was kept is newer: its meetings stand, and
    // the kept list adds only those it lacks. Another store's kept list is left
    // alone.
    void aNewerStoreIsNeverOverwrittenByAKeptList()
    {
        writeEarlierStore();
        {
            auto store = makeStore();
            store->loadMeetings();
            store->waitForWrites();
            blockStoreFolder();
            store->save({sample(C, QStringLiteral("Retro"), 120, QStringLiteral("kept")),
                         sample(A, QStringLiteral("Design"), 100, QStringLiteral("kept"))},
                        C);
            store->flush();
        }
        restoreStoreFolder();
        // A run that didn't find the kept list wrote the store since.
        {
            auto store = makeStore({m_root->path() + QStringLiteral("/elsewhere")});
            store->loadMeetings();
            store->save({sample(A, QStringLiteral("Design"), 130, QStringLiteral("newer")),
                         sample(B, QStringLiteral("Standup"), 90)},
                        A);
            store->flush();
        }
        // A kept list of another store's folder.
        UnsavedMeetings::keep({keepDir()}, m_root->path() + QStringLiteral("/other"),
                              {sample(B, QStringLiteral("Not ours"), 200)}, std::nullopt, 1750000100.0, std::nullopt);
        QCOMPARE(filesIn(keepDir()).size(), 2);

        auto store = makeStore();
        QCOMPARE(
            described(store->loadMeetings()),
            (QStringList{QStringLiteral("Design: newer"), QStringLiteral("Standup: "), QStringLiteral("Retro: kept")}));
        QCOMPARE(store->loadLiveID(), std::optional<QUuid>(A));
        store->flush();
        QCOMPARE(filesIn(keepDir()).size(), 1);
    }

    // Nowhere to keep the list: the flush says why, for each folder tried.
    void aFlushWithNowhereToKeepSaysWhy()
    {
        writeEarlierStore();
        QVERIFY(QDir().mkpath(m_root->path() + QStringLiteral("/cache")));
        QFile stand(keepDir());
        QVERIFY(stand.open(QIODevice::WriteOnly));
        stand.close();
        auto store = makeStore({keepDir()});
        store->loadMeetings();
        store->waitForWrites();
        blockStoreFolder();
        store->save({sample(A, QStringLiteral("Design"), 100, QStringLiteral("lost"))}, A);
        store->flush();
        const auto trouble = store->writeTrouble();
        QVERIFY(trouble);
        QVERIFY(trouble->keptIn.isEmpty());
        QVERIFY2(trouble->keepFailure.startsWith(keepDir() + QLatin1Char(':')), qPrintable(trouble->keepFailure));
    }
};

QTEST_GUILESS_MAIN(TestUnsavedMeetings)
#include "tst_unsavedmeetings.moc"
