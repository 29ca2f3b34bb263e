#include "LiveEditsScript.h"
#include "LiveMeetingScript.h"
#include "FileBytes.h"
#include "StoreFolder.h"
#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingJournal.h"
#include "meetings/MeetingStoreFiles.h"
#include "meetings/MeetingStoreReader.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <chrono>
#include <csignal>
#include <ctime>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const QUuid A = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid B = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));
const QUuid C = QUuid::fromString(QStringLiteral("33333333-3333-4333-8333-333333333333"));
const QString kClockStamp = QStringLiteral("2025-06-15T15-06-40Z");
// The name a journal of the live A goes aside under, that meeting named.
const QString kAsideOfA = "meetings-journal-not-taken-in-" + kClockStamp + MeetingStoreFiles::ofMeeting(A);
// And one whose header does not read, or names another store: whose it is is not known.
const QString kAsideOfNone = "meetings-journal-not-taken-in-" + kClockStamp;

using FileBytes::readBytes;
using FileBytes::writeBytes;
using StoreFolder::enUS;
using StoreFolder::kClockStart;

// CRC-32 as zip and PNG take it.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// With the hidden ones.
QStringList allFilesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

Meeting sample(const QUuid &id, const QString &name, double updatedAt)
{
    Meeting meeting;
    meeting.id = id;
    meeting.name = name;
    meeting.createdAt = updatedAt - 50;
    meeting.updatedAt = updatedAt;
    meeting.renamedByUser = true;
    meeting.state = QJsonObject{{"step", 0}};
    return meeting;
}

// B, the live A, C: newest first. A save is handed the meetings it did not
// change as they were, as the meeting controller hands them (a store tells an
// unchanged state by its being the very same value).
QList<Meeting> base()
{
    return {sample(B, "B", 300), sample(A, "A", 200), sample(C, "C", 100)};
}

Meeting *find(QList<Meeting> &meetings, const QUuid &id)
{
    for (Meeting &meeting : meetings) {
        if (meeting.id == id)
            return &meeting;
    }
    return nullptr;
}

// The card page saved state `step` for the live A, which moves to the front.
QList<Meeting> withStep(QList<Meeting> meetings, int step)
{
    Meeting *live = find(meetings, A);
    live->state = QJsonObject{{"step", step}, {"text", QStringLiteral("What was said up to step %1.").arg(step)}};
    ++live->revision;
    live->updatedAt = 1000 + step;
    std::stable_sort(meetings.begin(), meetings.end(),
                     [](const Meeting &a, const Meeting &b) { return a.updatedAt > b.updatedAt; });
    return meetings;
}

int stepOf(const Meeting &meeting)
{
    return meeting.state ? meeting.state->value("step").toInt() : -1;
}

// The step of the live A in a list; -2 when it has no A.
int stepOfA(QList<Meeting> meetings)
{
    const Meeting *live = find(meetings, A);
    return live ? stepOf(*live) : -2;
}

// The processor time the calling thread spent in `work`: what a busy machine
// leaves about the same, where the time on the clock may grow many times.
template <typename Work>
std::chrono::nanoseconds threadCpuTime(Work &&work)
{
    auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    const auto start = now();
    work();
    return now() - start;
}

// Every field the store carries.
void compareStored(const QList<Meeting> &actual, const QList<Meeting> &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const Meeting &a = actual.at(i);
        const Meeting &e = expected.at(i);
        QCOMPARE(a.id, e.id);
        QCOMPARE(a.name, e.name);
        QCOMPARE(a.createdAt, e.createdAt);
        QCOMPARE(a.updatedAt, e.updatedAt);
        QCOMPARE(a.state, e.state);
        QCOMPARE(a.eventKey, e.eventKey);
        QCOMPARE(a.renamedByUser, e.renamedByUser);
        QCOMPARE(a.hasDefaultName, e.hasDefaultName);
        QCOMPARE(a.userNotes, e.userNotes);
        QCOMPARE(a.appDid, e.appDid);
        QCOMPARE(a.shareURL, e.shareURL);
    }
}

// A limit on the size of any file the program writes while this lives: a
// write reaching past it is cut short there, and the next fails, as on a full
// disk, without the signal that would end the program.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        m_previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &m_previous) != 0)
            return;
        rlimit limit = m_previous;
        limit.rlim_cur = rlim_t(bytes);
        m_on = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_on)
            ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousSignal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isOn() const { return m_on; }

private:
    rlimit m_previous{};
    void (*m_previousSignal)(int) = SIG_DFL;
    bool m_on = false;
};

} // namespace

class TestMeetingJournal : public StoreFolder::Rig
{
    Q_OBJECT

private:
    // The store file as any reader of the format sees it.
    QJsonObject storeFile() const { return QJsonDocument::fromJson(readBytes(storePath())).object(); }

    int stepInStoreFile(const QUuid &id) const
    {
        const QString text = MeetingStoreEncoder::uuidText(id);
        for (const QJsonValue &meeting : storeFile().value("meetings").toArray()) {
            if (meeting.toObject().value("id").toString() == text)
                return meeting.toObject().value("state").toObject().value("step").toInt(-1);
        }
        return -2;
    }

    // A start on `dir` that saves what it loaded and quits: the step of the live
    // A it loaded, -2 when it has no A.
    int startOn(const QString &dir)
    {
        FileMeetingPersistence store(dir, &m_clock, enUS, QTimeZone::utc());
        QList<Meeting> loaded = store.loadMeetings();
        store.save(loaded, store.loadLiveID());
        store.flush();
        return stepOfA(loaded);
    }

    // Saves the base list, then the live meeting at steps 1 to `steps`, each in the
    // journal: the journal's size after each step.
    QList<qint64> journalEnds(int steps)
    {
        QList<qint64> ends;
        auto store = makeStore();
        const QList<Meeting> before = base();
        store->save(before, A);
        for (int step = 1; step <= steps; ++step) {
            store->save(withStep(before, step), A);
            store->waitForWrites();
            ends.append(QFileInfo(journalPath()).size());
        }
        return ends;
    }

private slots:
    void init() { newFolder(); }

    // A save that changes the live meeting alone is appended to the journal;
    // the store file is not written, and a reader of the store finds the change.
    void liveChangesGoToTheJournal_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addRow("page state, moving it to the front") << "state";
        QTest::addRow("notes, in its place") << "notes";
        QTest::addRow("a did item") << "did";
        QTest::addRow("a rename") << "rename";
        QTest::addRow("a shared link") << "link";
    }
    void liveChangesGoToTheJournal()
    {
        QFETCH(QString, change);
        auto store = makeStore();
        const QList<Meeting> before = base();
        store->save(before, A);
        store->waitForWrites();
        const QByteArray bytes = readBytes(storePath());
        const auto identity = MeetingJournal::FileFacts::ofPath(storePath());
        QVERIFY(identity);
        QVERIFY(!QFileInfo::exists(journalPath()));

        QList<Meeting> changed = before;
        Meeting *live = find(changed, A);
        if (change == "state") {
            changed = withStep(changed, 1);
        } else if (change == "notes") {
            live->userNotes = "Ask about the budget";
        } else if (change == "did") {
            DidItem item;
            item.text = "Shared the deck";
            live->appDid.append(item);
        } else if (change == "rename") {
            live->rename("Budget review");
        } else if (change == "link") {
            live->shareURL = "https://quillo.app/n/abc";
        }
        store->save(changed, A);
        store->waitForWrites();

        QCOMPARE(readBytes(storePath()), bytes);
        QCOMPARE(MeetingJournal::FileFacts::ofPath(storePath()), identity);
        QVERIFY(QFileInfo::exists(journalPath()));
        QCOMPARE(QFileInfo(journalPath()).permissions() & 0x0077, QFile::Permissions());
        const auto read = stored();
        QVERIFY(read);
        QCOMPARE(read->liveID, A);
        compareStored(read->meetings, changed);
    }

    // A save of what this run last wrote finds it on the disk already (a held
    // save of notes a switch took along); one after a load still writes the
    // file, which may be of an older form.
    void aSaveOfWhatIsOnDiskWritesNothing_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addRow("a meeting live") << true;
        QTest::addRow("none live") << false;
    }
    void aSaveOfWhatIsOnDiskWritesNothing()
    {
        QFETCH(bool, live);
        const std::optional<QUuid> liveID = live ? std::optional<QUuid>(A) : std::nullopt;
        const QList<Meeting> meetings = base();
        auto store = makeStore();
        store->save(meetings, liveID);
        store->waitForWrites();
        const auto identity = MeetingJournal::FileFacts::ofPath(storePath());
        store->save(meetings, liveID);
        store->flush();
        QCOMPARE(MeetingJournal::FileFacts::ofPath(storePath()), identity);
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"});

        store = makeStore();
        const QList<Meeting> loaded = store->loadMeetings();
        store->save(loaded, store->loadLiveID());
        store->flush();
        QVERIFY(MeetingJournal::FileFacts::ofPath(storePath()) != identity);
        compareStored(stored()->meetings, meetings);
    }

    // Every save that is more than the live meeting's change writes the whole
    // store, with what the journal held, and the journal goes; so do quitting and
    // the next start.
    void theJournalIsTakenIn_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addRow("wrap-up of another meeting") << "wrap-up";
        QTest::addRow("switch") << "switch";
        QTest::addRow("end") << "end";
        QTest::addRow("delete") << "delete";
        QTest::addRow("rename of another meeting") << "rename";
        QTest::addRow("quit") << "quit";
        QTest::addRow("next start") << "next start";
    }
    void theJournalIsTakenIn()
    {
        QFETCH(QString, point);
        auto store = makeStore();
        const QList<Meeting> before = base();
        store->save(before, A);
        QList<Meeting> meetings = withStep(before, 1);
        store->save(meetings, A);
        store->waitForWrites();
        QVERIFY(QFileInfo::exists(journalPath()));
        QCOMPARE(stepInStoreFile(A), 0);

        std::optional<QUuid> liveID = A;
        if (point == "wrap-up") {
            find(meetings, B)->state = QJsonObject{{"step", 7}};
            ++find(meetings, B)->revision;
        } else if (point == "switch") {
            find(meetings, B)->updatedAt = 2000;
            std::stable_sort(meetings.begin(), meetings.end(),
                             [](const Meeting &a, const Meeting &b) { return a.updatedAt > b.updatedAt; });
            liveID = B;
        } else if (point == "end") {
            liveID = std::nullopt;
        } else if (point == "delete") {
            meetings.removeLast();
        } else if (point == "rename") {
            find(meetings, C)->rename("Renamed");
        }
        if (point == "quit") {
            store->flush();
        } else if (point == "next start") {
            store.reset(); // without a flush, as a crash would leave it
            QVERIFY(QFileInfo::exists(journalPath()));
            QCOMPARE(stepInStoreFile(A), 0);
            store = makeStore();
            compareStored(store->loadMeetings(), meetings);
            QCOMPARE(store->loadLiveID(), A);
            store->waitForWrites();
        } else {
            store->save(meetings, liveID);
            store->waitForWrites();
        }

        QVERIFY(!QFileInfo::exists(journalPath()));
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"});
        QCOMPARE(stepInStoreFile(A), 1);
        QCOMPARE(storeFile().value("meetings").toArray().size(), meetings.size());
        QCOMPARE(storeFile().value("liveID").toString(), liveID ? MeetingStoreEncoder::uuidText(*liveID) : QString());
        const auto read = stored();
        QVERIFY(read);
        QCOMPARE(read->liveID, liveID);
        compareStored(read->meetings, meetings);
    }

    // A crash in the middle of an append leaves a record that is not whole (cut
    // short, or blocks of it never written, which read as zeros); it is ignored,
    // and the records before it stand.
    void aRecordThatIsNotWholeIsIgnored_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("expected"); // the step that loads
        QTest::addRow("last record short of a byte") << "cut -1" << 2;
        QTest::addRow("cut in the last record's header") << "cut +6" << 2;
        QTest::addRow("the last record's header alone") << "cut +12" << 2;
        QTest::addRow("the last record's text never written") << "zero text" << 2;
        QTest::addRow("a long last record's end never written") << "zero end" << 3;
        QTest::addRow("zeros after the last record") << "zeros" << 3;
        QTest::addRow("the journal's own header cut") << "header" << 0;
    }
    void aRecordThatIsNotWholeIsIgnored()
    {
        QFETCH(QString, damage);
        QFETCH(int, expected);
        const QList<qint64> ends = journalEnds(3);
        QByteArray journal = readBytes(journalPath());
        QCOMPARE(journal.size(), ends.last());
        QVERIFY(ends.first() > 36 && ends.first() < ends.at(1));
        const qint64 lastStart = ends.at(1);
        if (damage.startsWith("cut")) {
            journal.truncate(damage == "cut -1" ? ends.last() - 1 : lastStart + damage.mid(5).toInt());
        } else if (damage == "zero text") {
            journal.replace(lastStart + 12, ends.last() - lastStart - 12, QByteArray(ends.last() - lastStart - 12, '\0'));
        } else if (damage == "zero end") {
            // A fourth save whose notes change whole, its last 4 kB blocks never written.
            QList<Meeting> meetings = withStep(base(), 3);
            const MeetingJournal::Parts before = *MeetingStoreEncoder::meetingParts(*find(meetings, A));
            find(meetings, A)->userNotes = QString(20000, QLatin1Char('n'));
            const QByteArray record = MeetingJournal::encode(
                {0, MeetingJournal::change(before, *MeetingStoreEncoder::meetingParts(*find(meetings, A)))});
            journal += record.left(record.size() - 9000) + QByteArray(9000, '\0');
        } else if (damage == "zeros") {
            journal.append(QByteArray(4096, '\0'));
        } else if (damage == "header") {
            journal.truncate(20);
        }
        writeBytes(journalPath(), journal);

        const auto read = stored();
        QVERIFY(read);
        QCOMPARE(read->liveID, A);
        compareStored(read->meetings, expected ? withStep(base(), expected) : base());

        // The next start loads the same, and has the store take it in: what a
        // crash broke off is nothing to keep.
        auto store = makeStore();
        compareStored(store->loadMeetings(), read->meetings);
        store->waitForWrites();
        QCOMPARE(stepInStoreFile(A), expected);
        QVERIFY(!QFileInfo::exists(journalPath()));
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"});
    }

    // A record that fails its check with more after it (a byte changed on the
    // disk, not an append a crash broke off), or a header that does not read:
    // the live meeting loads as the records before it left it, as before, and
    // the journal, with what can't be read, goes aside before the next write,
    // never deleted.
    void aJournalDamagedWithinGoesAside_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("expected"); // the step that loads
        QTest::addColumn<QString>("said");
        const QString failed = "meeting journal: record 2 fails its check, and what follows it can't be read; the "
                               "live meeting loads as record 1 left it";
        const QString lastFailed = "meeting journal: record 4, the last, fails its check though none of it is "
                                   "missing; the live meeting loads as record 3 left it";
        QTest::addRow("a letter of a middle record changed") << "flip" << 1 << failed;
        QTest::addRow("a middle record's length changed") << "length" << 1 << failed;
        QTest::addRow("a middle record's length past the journal's end")
            << "length past" << 1
            << "meeting journal: record 2's length reaches past the journal's end, yet whole records follow it; the "
               "live meeting loads as record 1 left it";
        QTest::addRow("a letter of the last record changed") << "flip last" << 3 << lastFailed;
        QTest::addRow("the last record's check changed") << "check last" << 3 << lastFailed;
        QTest::addRow("the last record's place changed") << "place last" << 3 << lastFailed;
        QTest::addRow("the journal's header changed")
            << "header" << 0 << "meeting journal: its header does not read; it is not laid over the store";
    }
    void aJournalDamagedWithinGoesAside()
    {
        QFETCH(QString, damage);
        QFETCH(int, expected);
        QFETCH(QString, said);
        const QList<qint64> ends = journalEnds(4);
        QByteArray journal = readBytes(journalPath());
        QCOMPARE(journal.size(), ends.last());
        const qint64 lastStart = ends.at(2);
        auto flip = [&](qint64 at, char mask) { journal[at] = char(journal.at(at) ^ mask); };
        if (damage == "flip") // the second record's text
            flip(ends.at(0) + 12 + 6, 0x20);
        else if (damage == "length")
            journal[ends.at(0)] = char(journal.at(ends.at(0)) - 1);
        else if (damage == "length past") // its highest byte
            flip(ends.at(0) + 3, 0x40);
        else if (damage == "flip last") // still JSON, and a meeting: only the checksum tells
            journal[journal.indexOf("What was said", lastStart)] = 'w';
        else if (damage == "check last")
            flip(lastStart + 8, 0x01);
        else if (damage == "place last")
            flip(lastStart + 4, 0x02);
        else // the inode of the store file it names
            flip(8, 0x01);
        writeBytes(journalPath(), journal);

        LogCapture log;
        const auto read = stored();
        QVERIFY(read);
        compareStored(read->meetings, expected ? withStep(base(), expected) : base());
        QVERIFY2(log.messages("meeting").contains(said), qPrintable(log.messages("meeting").join('\n')));

        auto store = makeStore();
        const QList<Meeting> loaded = store->loadMeetings();
        compareStored(loaded, read->meetings);
        store->save(loaded, A);
        store->flush();
        // The journal alone: the store reads, and is written again in place.
        const QString aside = damage == "header" ? kAsideOfNone : kAsideOfA;
        QCOMPARE(filesIn(m_dir->path()), (QStringList{aside + ".journal", "meetings.json"}));
        QCOMPARE(readBytes(path(aside + ".journal")), journal);
        QCOMPARE(QFileInfo(path(aside + ".journal")).permissions() & 0x0077, QFile::Permissions());
        QVERIFY2(log.messages("meeting").contains("meeting journal kept aside as " + aside +
                                                  ".journal with the saves the store could not take in"),
                 qPrintable(log.messages("meeting").join('\n')));
        QCOMPARE(stepInStoreFile(A), expected);
        compareStored(stored()->meetings, read->meetings);
    }

    // A journal whose store file is gone (deleted or moved by hand) still holds
    // the live meeting whole in its records: it loads from them, alone and
    // live, and the first write puts it in a new store. One damaged within goes
    // aside before that write. Neither is deleted unread.
    void aJournalWithoutItsStoreFileIsStillRead_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<int>("expected"); // the step that loads
        QTest::addRow("whole") << false << 3;
        QTest::addRow("damaged within") << true << 1;
    }
    void aJournalWithoutItsStoreFileIsStillRead()
    {
        QFETCH(bool, damaged);
        QFETCH(int, expected);
        const QList<qint64> ends = journalEnds(3);
        QByteArray journal = readBytes(journalPath());
        if (damaged) // the second record's text
            journal[ends.at(0) + 12 + 6] = char(journal.at(ends.at(0) + 12 + 6) ^ 0x20);
        writeBytes(journalPath(), journal);
        QVERIFY(QFile::remove(storePath()));
        QList<Meeting> atStep = withStep(base(), expected);
        const QList<Meeting> live{*find(atStep, A)};

        LogCapture log;
        const auto read = stored();
        QVERIFY(read);
        QCOMPARE(read->liveID, A);
        compareStored(read->meetings, live);
        auto store = makeStore();
        const QList<Meeting> loaded = store->loadMeetings();
        compareStored(loaded, live);
        QCOMPARE(store->loadLiveID(), A);
        QVERIFY2(log.messages("meeting").contains(
                     QStringLiteral("meeting journal: meetings.json is missing; the live meeting loads alone, as "
                                    "record %1 of the journal left it")
                         .arg(expected)),
                 qPrintable(log.messages("meeting").join('\n')));
        store->save(loaded, A);
        store->flush();

        const QString kept = kAsideOfA + ".journal";
        const QStringList files = damaged ? QStringList{kept, "meetings.json"} : QStringList{"meetings.json"};
        QCOMPARE(filesIn(m_dir->path()), files);
        if (damaged) {
            QCOMPARE(readBytes(path(kept)), journal);
            QVERIFY2(log.messages("meeting").contains("meeting journal kept aside as " + kept +
                                                      " with the saves the store could not take in"),
                     qPrintable(log.messages("meeting").join('\n')));
        }
        QCOMPARE(stepInStoreFile(A), expected);
        store.reset();
        compareStored(makeStore()->loadMeetings(), live);
    }

    // One byte of a journal damaged, at each byte in turn (all its bits turned):
    // the live meeting loads as the records before the damage left it, and the
    // journal goes aside whole before the first write. A
    // last record whose length reaches past the end, yet whose check holds over
    // the bytes up to it, is whole all the same, and its save loads.
    void damageAtAnyByteNeverDeletesTheJournalUnread()
    {
        const QList<qint64> ends = journalEnds(3);
        const QByteArray journal = readBytes(journalPath());
        QCOMPARE(journal.size(), ends.last());
        const qint64 lastStart = ends.at(1);
        const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        QLoggingCategory::setFilterRules(QStringLiteral("ai.brightloom.kestro.meeting=false"));
        QStringList wrong;
        for (qint64 at = 0; at < journal.size(); ++at) {
            QByteArray damaged = journal;
            damaged[at] = char(damaged.at(at) ^ 0xFF);
            // The store file is the one the journal names, wherever it is copied.
            QTemporaryDir folder;
            const QString dir = folder.path();
            QVERIFY(QFile::copy(storePath(), dir + "/meetings.json"));
            writeBytes(dir + "/meetings.journal", damaged);
            const int step = startOn(dir);
            const int record = at < MeetingJournal::headerSize ? 0 : at < ends.at(0) ? 1 : at < ends.at(1) ? 2 : 3;
            const bool lengthPastEnd = at >= lastStart && at < lastStart + 4 &&
                                       qFromLittleEndian<quint32>(damaged.constData() + lastStart) >
                                           quint32(damaged.size() - lastStart - 12);
            const QStringList kept = QDir(dir).entryList({"meetings-journal-not-taken-in-*.journal"}, QDir::Files);
            const bool right = lengthPastEnd ? step == 3 && kept.isEmpty()
                                             : step == std::max(record - 1, 0) && kept.size() == 1 &&
                                                   readBytes(dir + "/" + kept.first()) == damaged;
            if (!right)
                wrong.append(
                    QStringLiteral("byte %1 (record %2): step %3 loads, %4 kept").arg(at).arg(record).arg(step).arg(kept.size()));
        }
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 bytes:\n").arg(wrong.size()).arg(journal.size()) + wrong.join('\n')));
    }

    // Each bit of the last record's length turned in turn: a length that reaches
    // past the end, with every byte of the record there, is no append a crash
    // cut short, and its save loads; a shorter one fails the check, and the
    // journal goes aside with a log line. No save is lost either way.
    void noBitOfTheLastRecordsLengthLosesItsSave()
    {
        const QList<qint64> ends = journalEnds(3);
        const QByteArray journal = readBytes(journalPath());
        const qint64 lastStart = ends.at(1);
        const quint32 length = qFromLittleEndian<quint32>(journal.constData() + lastStart);
        QStringList wrong;
        for (int bit = 0; bit < 32; ++bit) {
            QByteArray damaged = journal;
            qToLittleEndian<quint32>(length ^ (1u << bit), damaged.data() + lastStart);
            QTemporaryDir folder;
            const QString dir = folder.path();
            QVERIFY(::link(QFile::encodeName(storePath()).constData(),
                           QFile::encodeName(dir + "/meetings.json").constData()) == 0);
            writeBytes(dir + "/meetings.journal", damaged);
            LogCapture log;
            const int step = startOn(dir);
            const bool past = (length ^ (1u << bit)) > quint32(damaged.size() - lastStart - 12);
            const QStringList kept = QDir(dir).entryList({"meetings-journal-not-taken-in-*.journal"}, QDir::Files);
            const QStringList said = log.messages("meeting");
            const bool right =
                past ? step == 3 && kept.isEmpty() &&
                           said.contains("meeting journal: record 3's length reaches past the journal's end, yet its "
                                         "check holds over the bytes up to the end; it is read whole")
                     : step == 2 && kept.size() == 1 && readBytes(dir + "/" + kept.first()) == damaged &&
                           said.contains("meetings.journal holds saves the store does not take in; it goes aside, "
                                         "before the next write");
            if (!right)
                wrong.append(QStringLiteral("bit %1 (length %2 of %3): step %4 loads, %5 kept")
                                 .arg(bit)
                                 .arg(length ^ (1u << bit))
                                 .arg(length)
                                 .arg(step)
                                 .arg(kept.size()));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 of 32 bits:\n").arg(wrong.size()) + wrong.join('\n')));
    }

    // A folder copied while its journal holds saves the store file lacks (the app
    // killed, a backup taken while it ran), as a person copies it: the copy loads
    // the live meeting's newest synced save, and takes the journal in.
    void aCopiedFolderLoadsTheNewestSave_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addRow("cp -a") << "cp -a \"$0\" \"$1\"";
        QTest::addRow("cp -r, new times") << "cp -r \"$0\" \"$1\"";
        QTest::addRow("through tar") << "mkdir \"$1\" && tar -C \"$0\" -cf - . | tar -C \"$1\" -xf -";
    }
    void aCopiedFolderLoadsTheNewestSave()
    {
        QFETCH(QString, copy);
        {
            auto store = makeStore();
            const QList<Meeting> before = base();
            store->save(before, A);
            for (int step = 1; step <= 5; ++step)
                store->save(withStep(before, step), A);
            store->waitForWrites();
        } // no flush: as a kill leaves it
        QVERIFY(QFileInfo::exists(journalPath()));
        QCOMPARE(stepInStoreFile(A), 0);

        QTemporaryDir elsewhere;
        const QString copied = elsewhere.path() + "/sessions";
        QCOMPARE(QProcess::execute("sh", {"-c", copy, m_dir->path(), copied}), 0);
        QVERIFY(MeetingJournal::FileFacts::ofPath(copied + "/meetings.json")->inode !=
                MeetingJournal::FileFacts::ofPath(storePath())->inode);

        LogCapture log;
        {
            FileMeetingPersistence store(copied, &m_clock, enUS, QTimeZone::utc());
            compareStored(store.loadMeetings(), withStep(base(), 5));
            QCOMPARE(store.loadLiveID(), A);
            store.waitForWrites();
        }
        QCOMPARE(filesIn(copied), QStringList{"meetings.json"});
        QVERIFY2(log.messages("meeting").isEmpty(), qPrintable(log.messages("meeting").join('\n')));
        compareStored(FileMeetingPersistence::readStored(copied, enUS, QTimeZone::utc())->meetings, withStep(base(), 5));
    }

    // A folder copied while the app runs, and the copy started: its first whole
    // write takes the journal in, with saves 1 to 3. The first app goes on
    // saving into that journal, 4 to 6, and quits unflushed. The copy's folder
    // at `copied`, with no journal of its own; the first journal's size after
    // each save.
    QList<qint64> aCopyTakesInTheJournalThatGrowsOn(const QString &copied)
    {
        QList<qint64> ends;
        auto first = makeStore();
        const QList<Meeting> before = base();
        first->save(before, A);
        auto saveUpTo = [&](int last) {
            for (int step = int(ends.size()) + 1; step <= last; ++step) {
                first->save(withStep(before, step), A);
                first->waitForWrites();
                ends.append(QFileInfo(journalPath()).size());
            }
        };
        saveUpTo(3);

        if (QProcess::execute("cp", {"-r", m_dir->path(), copied}) != 0)
            return {};
        {
            FileMeetingPersistence copy(copied, &m_clock, enUS, QTimeZone::utc());
            compareStored(copy.loadMeetings(), withStep(base(), 3));
            copy.waitForWrites();
        }
        if (filesIn(copied) != QStringList{"meetings.json"})
            return {};
        saveUpTo(6);
        return ends;
    }

    // That longer journal, laid beside the copy's store by a sync that keeps
    // each file's newest version: the saves made after the copy took it in
    // load; the journal is never deleted unread.
    void aJournalThatGrewAfterACopyTookItInLoads()
    {
        QTemporaryDir elsewhere;
        const QString copied = elsewhere.path() + "/sessions";
        QCOMPARE(aCopyTakesInTheJournalThatGrowsOn(copied).size(), 6);
        QVERIFY(QFile::copy(journalPath(), copied + "/meetings.journal"));

        LogCapture log;
        {
            FileMeetingPersistence copy(copied, &m_clock, enUS, QTimeZone::utc());
            compareStored(copy.loadMeetings(), withStep(base(), 6));
            QCOMPARE(copy.loadLiveID(), A);
            copy.waitForWrites();
        }
        QCOMPARE(filesIn(copied), QStringList{"meetings.json"});
        QVERIFY2(log.messages("meeting").contains("meeting journal: it holds saves made after meetings.json took it "
                                                  "in; they are laid over the store"),
                 qPrintable(log.messages("meeting").join('\n')));
        compareStored(FileMeetingPersistence::readStored(copied, enUS, QTimeZone::utc())->meetings, withStep(base(), 6));
        // Brought back once more, the journal it has taken in whole is of no use.
        QVERIFY(QFile::copy(journalPath(), copied + "/meetings.journal"));
        compareStored(FileMeetingPersistence::readStored(copied, enUS, QTimeZone::utc())->meetings, withStep(base(), 6));
    }

    // That longer journal with one byte changed where the copy's store took it
    // in: the store holds save 3 whole, so the live meeting never loads an
    // earlier one, whatever reads of the journal. The journal, which holds
    // saves 4 to 6 past the damage, goes aside before the first write, and the
    // starts after it load what the first did.
    void aJournalDamagedWhereTheStoreTookItInNeverLoadsAnEarlierSave_data()
    {
        QTest::addColumn<int>("record");   // 0: the journal's header
        QTest::addColumn<int>("offset");   // of the byte changed, from the record's start
        QTest::addColumn<int>("expected"); // the step that loads
        QTest::addColumn<QString>("said");
        const QString within = "meeting journal: it grew after meetings.json took it in, yet what reads of it ends "
                               "at record %1, within what the store took in; the live meeting loads as the store "
                               "has it";
        QTest::addRow("the header's own id")
            << 0 << 30 << 3 << "meeting journal: its header does not read; it is not laid over the store";
        const QList<std::pair<const char *, int>> places{{"length", 0}, {"place", 4}, {"check", 8}, {"text", 18}};
        for (int record = 1; record <= 3; ++record) {
            for (const auto &[what, offset] : places)
                QTest::addRow("record %d's %s", record, what)
                    << record << offset << 3
                    << (record == 1 ? "meeting journal: none of its records can be laid over the store; the live "
                                      "meeting loads as the store has it"
                                    : within.arg(record - 1));
        }
        // Past what the store took in: the records before the damage move it forward or leave it.
        QTest::addRow("record 4's text") << 4 << 18 << 3 << within.arg(3);
        QTest::addRow("record 5's text") << 5 << 18 << 4
                                         << "meeting journal: record 5 fails its check, and what follows it can't be "
                                            "read; the live meeting loads as record 4 left it";
    }
    void aJournalDamagedWhereTheStoreTookItInNeverLoadsAnEarlierSave()
    {
        QFETCH(int, record);
        QFETCH(int, offset);
        QFETCH(int, expected);
        QFETCH(QString, said);
        QTemporaryDir elsewhere;
        const QString copied = elsewhere.path() + "/sessions";
        const QList<qint64> ends = aCopyTakesInTheJournalThatGrowsOn(copied);
        QCOMPARE(ends.size(), 6);
        QByteArray journal = readBytes(journalPath());
        QCOMPARE(journal.size(), ends.last());
        const qint64 at = (record == 0 ? 0 : record == 1 ? MeetingJournal::headerSize : ends.at(record - 2)) + offset;
        journal[at] = char(journal.at(at) ^ 0xFF);
        writeBytes(copied + "/meetings.journal", journal);
        const QList<Meeting> expectedList = withStep(base(), expected);

        const auto read = FileMeetingPersistence::readStored(copied, enUS, QTimeZone::utc());
        QVERIFY(read);
        QCOMPARE(stepOfA(read->meetings), expected);
        compareStored(read->meetings, expectedList);
        LogCapture log;
        {
            FileMeetingPersistence copy(copied, &m_clock, enUS, QTimeZone::utc());
            const QList<Meeting> loaded = copy.loadMeetings();
            QCOMPARE(stepOfA(loaded), expected);
            compareStored(loaded, expectedList);
            QCOMPARE(copy.loadLiveID(), A);
            copy.save(loaded, A);
            copy.flush();
        }
        const QString aside = (record == 0 ? kAsideOfNone : kAsideOfA) + ".journal";
        QCOMPARE(filesIn(copied), (QStringList{aside, "meetings.json"}));
        QCOMPARE(readBytes(copied + "/" + aside), journal);
        QVERIFY2(log.messages("meeting").contains(said) &&
                     log.messages("meeting").contains("meeting journal kept aside as " + aside +
                                                      " with the saves the store could not take in"),
                 qPrintable(log.messages("meeting").join('\n')));
        {
            FileMeetingPersistence copy(copied, &m_clock, enUS, QTimeZone::utc());
            const QList<Meeting> loaded = copy.loadMeetings();
            QCOMPARE(stepOfA(loaded), expected);
            compareStored(loaded, expectedList);
        }
    }

    // Each byte of the part the copy's store took in changed in turn (all its
    // bits turned): what a load reads of the folder is never older than the
    // store's save 3.
    void noByteOfThePartTheStoreTookInLoadsAnEarlierSave()
    {
        QTemporaryDir elsewhere;
        const QString copied = elsewhere.path() + "/sessions";
        const QList<qint64> ends = aCopyTakesInTheJournalThatGrowsOn(copied);
        QCOMPARE(ends.size(), 6);
        const QByteArray journal = readBytes(journalPath());
        const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        QLoggingCategory::setFilterRules(QStringLiteral("ai.brightloom.kestro.meeting=false"));
        QStringList wrong;
        for (qint64 at = 0; at < ends.at(2); ++at) {
            QByteArray damaged = journal;
            damaged[at] = char(damaged.at(at) ^ 0xFF);
            writeBytes(copied + "/meetings.journal", damaged);
            const auto read = FileMeetingPersistence::readStored(copied, enUS, QTimeZone::utc());
            const int step = read ? stepOfA(read->meetings) : -3;
            if (step != 3)
                wrong.append(QStringLiteral("byte %1: step %2 loads").arg(at).arg(step));
        }
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 bytes:\n").arg(wrong.size()).arg(ends.at(2)) + wrong.join('\n')));
    }

    // An append the disk cut short (a limit on a file's size here, as a full
    // disk does), then a journal started afresh refused too: the journal's
    // file holds part of a record past its last whole one. The whole write
    // that follows takes the journal in as its file holds it, so that where a
    // crash leaves it beside the newer store it is known as taken in: it is
    // deleted, never laid over the store.
    void aJournalAnAppendFailedPartwayIsTakenInAsItsFileHoldsIt()
    {
        auto store = makeStore();
        QList<Meeting> meetings = base();
        store->save(meetings, A);
        for (int step = 1; step <= 3; ++step)
            store->save(withStep(meetings, step), A);
        store->waitForWrites();
        const qint64 whole = QFileInfo(journalPath()).size();

        // A save whose record, and a journal holding it whole, both reach past the limit.
        meetings = withStep(meetings, 4);
        find(meetings, A)->userNotes = QString(4000, QLatin1Char('n'));
        {
            const FileSizeLimit limit(whole + 20);
            QVERIFY(limit.isOn());
            store->save(meetings, A);
            store->waitForWrites();
        }
        QVERIFY(store->writeTrouble());
        QCOMPARE(QFileInfo(journalPath()).size(), whole + 20);
        const QByteArray cut = readBytes(journalPath());

        // A change of another meeting writes the whole store.
        find(meetings, C)->rename("Renamed");
        store->save(meetings, A);
        store->waitForWrites();
        QVERIFY(!store->writeTrouble());
        store.reset();
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"});
        // As a crash between the store's replacement and the journal's deletion leaves it.
        writeBytes(journalPath(), cut);

        LogCapture log;
        const auto read = stored();
        QVERIFY(read);
        QCOMPARE(stepOfA(read->meetings), 4);
        compareStored(read->meetings, meetings);
        store = makeStore();
        const QList<Meeting> loaded = store->loadMeetings();
        QCOMPARE(stepOfA(loaded), 4);
        compareStored(loaded, meetings);
        store->waitForWrites();
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"});
        QVERIFY2(log.messages("meeting").isEmpty(), qPrintable(log.messages("meeting").join('\n')));
    }

    // While the journal can't be written (a limit on a file's size here, as a
    // full disk or a folder made read-only), each save of the live meeting
    // tries it again: the log says so once while the failure lasts, and again
    // only when it fails anew after a save reached the journal.
    void aJournalThatCantBeWrittenIsSaidOnceWhileItFails()
    {
        auto store = makeStore();
        QList<Meeting> meetings = base();
        store->save(meetings, A);
        store->save(withStep(meetings, 1), A);
        store->waitForWrites();
        LogCapture log;
        const auto said = [&](const QString &what) { return log.messages("meeting").filter(what).size(); };
        int step = 2;
        for (int failure = 1; failure <= 2; ++failure) {
            {
                // Each save's record, a journal that holds it whole, and the
                // store reach past it.
                const FileSizeLimit limit(1024);
                QVERIFY(limit.isOn());
                for (int save = 0; save < 4; ++save) {
                    meetings = withStep(meetings, step++);
                    find(meetings, A)->userNotes = QString(4000 + step, QLatin1Char('n'));
                    store->save(meetings, A);
                    store->waitForWrites();
                    QVERIFY(store->writeTrouble());
                }
            }
            QCOMPARE(said("meeting journal not written: File too large"), failure);
            meetings = withStep(meetings, step++);
            store->save(meetings, A);
            store->waitForWrites();
            QVERIFY(!store->writeTrouble());
            QCOMPARE(said("meeting journal written again"), failure);
        }
        const auto read = stored();
        QVERIFY(read);
        QCOMPARE(stepOfA(read->meetings), step - 1);
        QCOMPARE(said("meeting journal not written"), 2);
    }

    // A journal that neither belongs to the store file there nor was taken in by
    // it (the store put back from an older copy, or a journal brought from
    // another folder) may hold saves no store has: it is not laid over the store,
    // and it goes aside whole, with a log line, before the first write.
    void aJournalNoStoreTookInGoesAside_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("the store put back from before") << "store put back";
        QTest::addRow("another folder's journal") << "journal brought";
    }
    void aJournalNoStoreTookInGoesAside()
    {
        QFETCH(QString, how);
        QList<Meeting> meetings = base();
        QByteArray storeBytes;
        QByteArray journal;
        {
            auto store = makeStore();
            store->save(meetings, A);
            store->save(withStep(meetings, 1), A);
            store->waitForWrites();
            storeBytes = readBytes(storePath()); // a backup, taken now
            meetings = withStep(meetings, 2);
            find(meetings, C)->rename("Renamed"); // the whole store is written
            store->save(meetings, A);
            for (int step = 3; step <= 4; ++step)
                store->save(withStep(meetings, step), A);
            store->waitForWrites();
            journal = readBytes(journalPath());
        }
        if (how == "store put back") {
            writeBytes(storePath(), storeBytes);
        } else {
            QTemporaryDir other;
            {
                FileMeetingPersistence store(other.path(), &m_clock, enUS, QTimeZone::utc());
                store.save(base(), A);
                store.flush();
            }
            storeBytes = readBytes(other.path() + "/meetings.json");
            writeBytes(storePath(), storeBytes);
        }
        const auto storedNow = stored();
        QVERIFY(storedNow);
        QList<Meeting> asStored = storedNow->meetings;
        QVERIFY(stepOf(*find(asStored, A)) < 2);

        LogCapture log;
        auto store = makeStore();
        const QList<Meeting> loaded = store->loadMeetings();
        compareStored(loaded, asStored);
        store->save(loaded, A);
        store->flush();
        const QString aside = kAsideOfNone;
        QCOMPARE(filesIn(m_dir->path()), (QStringList{aside + ".journal", "meetings.json"}));
        QCOMPARE(readBytes(path(aside + ".journal")), journal);
        const QStringList said = log.messages("meeting");
        QVERIFY2(said.contains("meeting journal: it belongs to another meetings.json than the one there, which did "
                               "not take it in; it is not laid over the store") &&
                     said.contains("meeting journal kept aside as " + aside +
                                   ".journal with the saves the store could not take in"),
                 qPrintable(said.join('\n')));
        // What it holds is all there, for whoever looks.
        const auto kept = MeetingJournal::read(path(aside + ".journal"));
        QVERIFY(kept);
        QCOMPARE(kept->records.size(), 2);
    }

    // A journal an earlier version left, which named its store file by where it
    // lay, still loads over that very file; over any other it goes aside.
    void aJournalOfAnEarlierVersionStillLoads_data()
    {
        QTest::addColumn<bool>("sameFile");
        QTest::addRow("over the file it names") << true;
        QTest::addRow("over another file") << false;
    }
    void aJournalOfAnEarlierVersionStillLoads()
    {
        QFETCH(bool, sameFile);
        journalEnds(3);
        const QByteArray records = readBytes(journalPath()).mid(MeetingJournal::headerSize);
        if (!sameFile) {
            const QByteArray bytes = readBytes(storePath());
            QVERIFY(QFile::remove(storePath()));
            writeBytes(storePath(), bytes);
        }
        const MeetingJournal::FileFacts facts = *MeetingJournal::FileFacts::ofPath(path("meetings.json"));
        QByteArray header("KMJRNL02");
        header.resize(8 + 24);
        qToLittleEndian<quint64>(sameFile ? facts.inode : facts.inode + 1, header.data() + 8);
        qToLittleEndian<qint64>(facts.size, header.data() + 16);
        qToLittleEndian<qint64>(facts.modifiedNs, header.data() + 24);
        header.resize(header.size() + 4);
        qToLittleEndian<quint32>(crc32(header.left(32)), header.data() + 32);
        writeBytes(journalPath(), header + records);

        LogCapture log;
        {
            auto store = makeStore();
            const QList<Meeting> loaded = store->loadMeetings();
            compareStored(loaded, sameFile ? withStep(base(), 3) : base());
            store->save(loaded, A);
            store->flush();
        }
        const QString aside = kAsideOfNone + ".journal";
        const QStringList files = sameFile ? QStringList{"meetings.json"} : QStringList{aside, "meetings.json"};
        QCOMPARE(filesIn(m_dir->path()), files);
        QCOMPARE(stepInStoreFile(A), sameFile ? 3 : 0);
        if (!sameFile)
            QCOMPARE(readBytes(path(aside)), header + records);
    }

    // Should a crash come after the store was replaced and before the journal was
    // deleted, the new store names the journal as taken in, copied or not: the
    // older change it holds never goes over the newer store.
    void aJournalOfAnotherStoreFileIsIgnored_data()
    {
        QTest::addColumn<bool>("copied");
        QTest::addRow("in place") << false;
        QTest::addRow("copied with cp -r") << true;
    }
    void aJournalOfAnotherStoreFileIsIgnored()
    {
        QFETCH(bool, copied);
        auto store = makeStore();
        const QList<Meeting> before = base();
        store->save(before, A);
        store->save(withStep(before, 1), A);
        store->waitForWrites();
        const QByteArray stale = readBytes(journalPath());
        QVERIFY(!stale.isEmpty());

        QList<Meeting> meetings = withStep(before, 2);
        find(meetings, C)->rename("Renamed"); // the whole store is written
        store->save(meetings, A);
        store->flush();
        QVERIFY(!QFileInfo::exists(journalPath()));
        writeBytes(journalPath(), stale);
        store.reset();
        QTemporaryDir elsewhere;
        if (copied) {
            QCOMPARE(QProcess::execute("cp", {"-r", m_dir->path(), elsewhere.path() + "/sessions"}), 0);
            m_dir->remove();
            QCOMPARE(QProcess::execute("cp", {"-r", elsewhere.path() + "/sessions", m_dir->path()}), 0);
        }

        LogCapture log;
        const auto read = stored();
        QVERIFY(read);
        compareStored(read->meetings, meetings);
        store = makeStore();
        compareStored(store->loadMeetings(), meetings);
        store->waitForWrites();
        QCOMPARE(stepInStoreFile(A), 2);
        QCOMPARE(filesIn(m_dir->path()), QStringList{"meetings.json"}); // it goes, being of no use
        QVERIFY2(log.messages("meeting").isEmpty(), qPrintable(log.messages("meeting").join('\n')));
    }

    // A record holds what changed since the one before: a page state a line
    // longer, or notes a word longer, add about that line or word to the journal,
    // not the meeting's whole transcript; a load puts the meeting together again.
    void aRecordHoldsWhatChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addRow("a transcript line") << "line";
        QTest::addRow("a word of notes") << "word";
    }
    void aRecordHoldsWhatChanged()
    {
        QFETCH(QString, change);
        auto store = makeStore();
        QList<Meeting> meetings = base();
        store->save(meetings, A);
        QJsonArray lines;
        for (int i = 0; i < 300; ++i)
            lines.append(QStringLiteral("Line %1: the rollout plan, and who owns which part of it.").arg(i));
        auto stateWith = [&](const QJsonArray &shown) {
            Meeting *live = find(meetings, A);
            live->state = QJsonObject{{"lines", shown}, {"stage", QJsonObject{{"cards", QJsonArray{"k1"}}}}};
            ++live->revision;
            live->updatedAt += 2;
        };
        stateWith(lines);
        find(meetings, A)->userNotes = QString(3000, QLatin1Char('n'));
        store->save(meetings, A);
        store->waitForWrites();
        const qint64 first = QFileInfo(journalPath()).size();
        QVERIFY2(first > 20000, QByteArray::number(first)); // the first record holds it whole

        if (change == "line") {
            lines.append(QStringLiteral("One more line."));
            stateWith(lines);
        } else {
            find(meetings, A)->userNotes += QStringLiteral(" budget");
        }
        store->save(meetings, A);
        store->waitForWrites();
        const qint64 added = QFileInfo(journalPath()).size() - first;
        QVERIFY2(added > 0 && added < 200, QByteArray::number(added));
        const auto read = stored();
        QVERIFY(read);
        compareStored(read->meetings, meetings);
    }

    // A block of another file over an early record of a large journal (a bad
    // copy, a block the disk gave back wrong): the load looks for a whole record
    // after it without checking the rest of the journal from each of its bytes,
    // so it takes about as long as the same journal whole, and the journal goes
    // aside as damaged. Where each byte was checked over the rest, 24 MB took
    // many seconds.
    void aBlockOverARecordCostsAboutOneMoreReading()
    {
        {
            auto store = makeStore();
            store->save(base(), A);
            store->flush();
        }
        // The live A with 1 MB of notes, each record all new notes.
        auto partsAt = [&](int n) {
            QList<Meeting> meetings = withStep(base(), n);
            find(meetings, A)->userNotes = QString(1 << 20, QChar(u'a' + n % 26));
            return *MeetingStoreEncoder::meetingParts(*find(meetings, A));
        };
        constexpr int records = 24;
        {
            MeetingJournal journal(journalPath());
            QVERIFY(!journal.start(writtenBy(storePath()), 0, partsAt(1)));
            for (int n = 2; n <= records; ++n)
                QVERIFY(!journal.append(0, partsAt(n)));
        }
        const QByteArray whole = readBytes(journalPath());
        const qsizetype second = MeetingJournal::headerSize + MeetingJournal::recordOverhead +
                                 qFromLittleEndian<quint32>(whole.constData() + MeetingJournal::headerSize);
        QByteArray damaged = whole;
        QRandomGenerator random(71);
        for (qsizetype i = 0; i < 64 * 1024; ++i)
            damaged[second + i] = char(random.bounded(256));

        const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        QLoggingCategory::setFilterRules(QStringLiteral("ai.brightloom.kestro.meeting=false"));
        // The step the live A loads at. (The two loads' times, bench_meetingstore.)
        auto load = [&](const QByteArray &journal) {
            writeBytes(journalPath(), journal);
            const auto read = stored();
            return read ? stepOf(read->meetings.first()) : -1;
        };
        QCOMPARE(load(whole), records);
        QCOMPARE(load(damaged), 1);
        QCOMPARE(MeetingJournal::read(journalPath())->damage, MeetingJournal::Contents::Damage::length);
    }

    // Records that an older version wrote and the reader refuses (a lone
    // surrogate's escape in the notes) are dropped, and the live meeting loads as
    // the newest record that reads. However many are dropped, a load replays the
    // journal once, or twice when its last record is refused, and reads each
    // record's meeting at most once: it costs about what one replay that reads
    // every record does in the same run, where a replay per dropped record costs
    // several times that at 8,000 records, and grows with their square.
    void recordsThatDoNotReadAreDroppedInOnePass_data()
    {
        QTest::addColumn<int>("refusedFrom"); // the first refused record, counted from 1
        QTest::addColumn<int>("refusedTo");   // the last
        QTest::addColumn<int>("expected");    // the record the live meeting loads as
        QTest::addRow("the last record") << 8000 << 8000 << 7999;
        QTest::addRow("one in the middle") << 4000 << 4000 << 8000;
        QTest::addRow("every record after the first") << 2 << 8000 << 1;
    }
    void recordsThatDoNotReadAreDroppedInOnePass()
    {
        QFETCH(int, refusedFrom);
        QFETCH(int, refusedTo);
        QFETCH(int, expected);
        constexpr int records = 8000;
        {
            auto store = makeStore();
            store->save(base(), A);
            store->flush();
        }
        const MeetingJournal::StoreIdentity identity = writtenBy(storePath());
        QVERIFY(!identity.writeID.isNull());
        // The live A at record n: a page state of 30 kB and notes, as
        // the writer gave them; a refused record's notes end in half a pair.
        const QString said = QStringLiteral("What was said. ").repeated(2000);
        auto liveAt = [&](int n) {
            QList<Meeting> meetings = base();
            Meeting *live = find(meetings, A);
            live->state = QJsonObject{{"step", n}, {"text", said}};
            live->userNotes = QStringLiteral("notes %1").arg(n);
            return *live;
        };
        auto partsAt = [&](int n) {
            MeetingJournal::Parts parts = *MeetingStoreEncoder::meetingParts(liveAt(n));
            if (n >= refusedFrom && n <= refusedTo)
                parts[1] = QStringLiteral("\"notes %1 \\ud83d\"").arg(n).toUtf8();
            return parts;
        };
        MeetingJournal journal(journalPath());
        QVERIFY(!journal.start(identity, 1, partsAt(1)));
        journal.close();
        QByteArray appended;
        for (int n = 2; n <= records; ++n)
            appended += MeetingJournal::encode({1, MeetingJournal::change(partsAt(n - 1), partsAt(n))});
        QFile file(journalPath());
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(appended), appended.size());
        file.close();

        // One replay of the journal that reads each record's meeting, as the
        // store's document holds it; the records that read are those not refused.
        const QByteArray head = "{\"version\":" + QByteArray::number(MeetingStoreEncoder::formatVersion) +
                                ",\"liveID\":\"" + MeetingStoreEncoder::uuidText(A).toLatin1() + "\",\"meetings\":[";
        int reading = 0;
        const std::chrono::nanoseconds onePass = threadCpuTime([&] {
            const std::optional<MeetingJournal::Contents> contents = MeetingJournal::read(journalPath());
            if (!contents)
                return;
            MeetingJournal::replay(contents->records, [&](const MeetingJournal::Entry &entry) {
                const auto meeting = MeetingStoreReader::read(head + MeetingStoreEncoder::joinParts(entry.parts) + "]}",
                                                              enUS, QTimeZone::utc());
                reading += meeting && meeting->loaded.meetings.size() == 1;
                return true;
            });
        });
        QCOMPARE(reading, records - (refusedTo - refusedFrom + 1));

        QList<Meeting> want = base();
        *find(want, A) = liveAt(expected);
        LogCapture log;
        std::optional<MeetingPersisting::Loaded> read;
        const std::chrono::nanoseconds took = threadCpuTime([&] { read = stored(); });
        QVERIFY(read);
        compareStored(read->meetings, want);
        using ms = std::chrono::duration<double, std::milli>;
        QVERIFY2(took <= 3 * onePass, qPrintable(QStringLiteral("one pass: %1 ms, the load: %2 ms")
                                                     .arg(ms(onePass).count(), 0, 'f', 1)
                                                     .arg(ms(took).count(), 0, 'f', 1)));
        const QString dropped = QStringLiteral("meeting journal: the records after record %1 of %2 do not read; the "
                                               "live meeting loads as record %1 left it")
                                    .arg(expected)
                                    .arg(records);
        QCOMPARE(log.messages("meeting").contains(dropped), expected < records);

        // The next start loads the same and takes it into the store; records it
        // dropped go aside, in the journal, with the store file it was written for.
        auto store = makeStore();
        compareStored(store->loadMeetings(), want);
        store->waitForWrites();
        QVERIFY(!QFileInfo::exists(journalPath()));
        compareStored(stored()->meetings, want);
        const QString kept = kAsideOfA + ".journal";
        QCOMPARE(QFileInfo::exists(path(kept)), expected < records);
        if (expected < records)
            QCOMPARE(MeetingJournal::read(path(kept))->records.size(), records);
    }

    // A long meeting appends a record at every save; the journal starts afresh
    // with the live meeting whole before it grows large.
    void aLongMeetingKeepsItsJournalSmall()
    {
        auto store = makeStore();
        const QList<Meeting> before = base();
        store->save(before, A);
        qint64 largest = 0;
        QList<Meeting> meetings;
        for (int step = 1; step <= 250; ++step) {
            meetings = withStep(before, step);
            // Notes that change whole at each step: records as large as they come.
            find(meetings, A)->userNotes = QString(8000, QLatin1Char('a' + step % 26));
            store->save(meetings, A);
            store->waitForWrites();
            largest = std::max(largest, QFileInfo(journalPath()).size());
        }
        QVERIFY2(largest > 1000000, QByteArray::number(largest)); // it did grow by appends
        QVERIFY2(largest < (1 << 20) + 20000, QByteArray::number(largest));
        QCOMPARE(filesIn(m_dir->path()), (QStringList{"meetings.journal", "meetings.json"}));
        const auto read = stored();
        QVERIFY(read);
        compareStored(read->meetings, meetings);
    }

    // The live meeting's entry in the store does not read, or two entries carry
    // its id: the journal written for that file can't be laid over it. It goes
    // aside with the file, before the first write, still naming it, and the log
    // says where; where the entry does not read, the live meeting loads from the
    // journal's records, which hold it whole.
    void aJournalTheStoreCannotTakeInGoesAside_data()
    {
        QTest::addColumn<QByteArray>("liveEntry");
        QTest::addColumn<bool>("fromJournal"); // the live meeting loads from the journal
        QTest::addColumn<QString>("said");
        const QByteArray head = "{\"id\":\"" + MeetingStoreEncoder::uuidText(A).toLatin1() +
                                "\",\"name\":\"A\",\"createdAt\":150,\"updatedAt\":200,\"renamedByUser\":true,";
        const QString notRead = "meeting journal: the live meeting's entry in the store does not read; the meeting "
                                "loads as record 3 of the journal left it";
        QTest::addRow("an older version's half pair in the live notes")
            << head + "\"state\":{\"step\":0},\"userNotes\":\"half \\ud83d\"}" << true << notRead;
        QTest::addRow("a damaged byte in the live entry") << head + "\"state\":{\"step\"\x1a" + "0}}" << true << notRead;
        QTest::addRow("a live state that is not JSON")
            << head + "\"state\":{\"step\":0,\"lines\":[1,,2]}}" << true << notRead;
        QTest::addRow("two entries carry the live id")
            << head + "\"state\":{\"step\":0}}," + head + "\"state\":{\"step\":-5}}" << false
            << "meeting journal: 2 entries of the store carry the live meeting's id; it is laid over none of them";
    }
    void aJournalTheStoreCannotTakeInGoesAside()
    {
        QFETCH(QByteArray, liveEntry);
        QFETCH(bool, fromJournal);
        QFETCH(QString, said);
        auto entry = [](const Meeting &meeting) {
            return MeetingStoreEncoder::joinParts(*MeetingStoreEncoder::meetingParts(meeting));
        };
        const QList<Meeting> others = base();
        const QByteArray storeBytes = "{\"version\":4,\"liveID\":\"" + MeetingStoreEncoder::uuidText(A).toLatin1() +
                                      "\",\"writeID\":\"44444444-4444-4444-8444-444444444444\",\"meetings\":[" +
                                      entry(others.first()) + "," + liveEntry + "," + entry(others.last()) + "]}";
        writeBytes(storePath(), storeBytes);
        const MeetingJournal::StoreIdentity identity = writtenBy(storePath());
        QVERIFY(!identity.writeID.isNull());
        const auto asStored = MeetingStoreReader::read(storeBytes, enUS, QTimeZone::utc());
        QVERIFY(asStored);
        QCOMPARE(asStored->dropped.size(), fromJournal ? 1 : 0);

        // What an earlier run journaled for that file: three saves of the live A,
        // each with its notes, second in the list.
        auto liveAt = [&](int n) {
            Meeting live = sample(A, "A", 200 + n);
            live.state = QJsonObject{{"step", n}};
            live.userNotes = QStringLiteral("Journaled notes %1").arg(n);
            return live;
        };
        {
            MeetingJournal journal(journalPath());
            QVERIFY(!journal.start(identity, 1, *MeetingStoreEncoder::meetingParts(liveAt(1))));
            QVERIFY(!journal.append(1, *MeetingStoreEncoder::meetingParts(liveAt(2))));
            QVERIFY(!journal.append(1, *MeetingStoreEncoder::meetingParts(liveAt(3))));
        }
        const QByteArray journalBytes = readBytes(journalPath());

        QList<Meeting> expected = asStored->loaded.meetings;
        if (fromJournal)
            expected.insert(1, liveAt(3));
        LogCapture log;
        auto store = makeStore();
        const QList<Meeting> loaded = store->loadMeetings();
        compareStored(loaded, expected);
        QCOMPARE(store->loadLiveID(), A);
        QVERIFY2(log.messages("meeting").contains(said), qPrintable(log.messages("meeting").join('\n')));
        compareStored(stored()->meetings, expected); // what a load gives, without writing

        store->save(loaded, A);
        store->flush();
        // The store file goes aside only where an entry of it does not read; the
        // journal still names it.
        const QString aside = kAsideOfA + ".journal";
        const QString storeAside = "meetings-with-unreadable-entries-" + kClockStamp + ".json";
        const QStringList files = fromJournal ? QStringList{aside, storeAside, "meetings.json"}
                                              : QStringList{aside, "meetings.json"};
        QCOMPARE(filesIn(m_dir->path()), files);
        QCOMPARE(readBytes(path(aside)), journalBytes);
        QCOMPARE(MeetingJournal::read(path(aside))->store, identity);
        if (fromJournal)
            QCOMPARE(readBytes(path(storeAside)), storeBytes);
        for (const QString &kept : filesIn(m_dir->path()))
            QCOMPARE(QFileInfo(path(kept)).permissions() & 0x0077, QFile::Permissions());
        QVERIFY2(log.messages("meeting").contains("meeting journal kept aside as " + aside +
                                                  " with the saves the store could not take in"),
                 qPrintable(log.messages("meeting").join('\n')));
        store.reset();
        compareStored(makeStore()->loadMeetings(), expected);
    }

    // An unreadable store goes aside with the journal written for it.
    void anUnreadableStoreTakesItsJournalAside()
    {
        {
            auto store = makeStore();
            const QList<Meeting> before = base();
            store->save(before, A);
            store->save(withStep(before, 1), A);
        }
        const QByteArray journal = readBytes(journalPath());
        QVERIFY(!journal.isEmpty());
        writeBytes(storePath(), "{");
        LogCapture log;
        auto store = makeStore();
        QVERIFY(store->loadMeetings().isEmpty());
        store->save({}, std::nullopt);
        store->flush();
        const QString aside = "meetings-unreadable-" + kClockStamp;
        QCOMPARE(filesIn(m_dir->path()), (QStringList{aside + ".journal", aside + ".json", "meetings.json"}));
        QCOMPARE(readBytes(path(aside + ".journal")), journal);
        QCOMPARE(readBytes(path(aside + ".json")), QByteArray("{"));
        QCOMPARE(QFileInfo(path(aside + ".journal")).permissions() & 0x0077, QFile::Permissions());
        QVERIFY(log.messages("meeting").contains("meeting journal of the unreadable store moved aside with it as " +
                                                 aside + ".journal"));
    }

    // Through the meeting controller: while a meeting is live, the page's states
    // and the notes reach the journal and the store file is left alone; its end
    // writes the store.
    void aLiveMeetingWritesTheStoreOnlyAsItStartsAndEnds()
    {
        {
            auto store = makeStore();
            store->save({sample(B, "B", 300), sample(C, "C", 100)}, std::nullopt);
            store->flush();
        }
        auto owned = makeStore();
        FileMeetingPersistence *store = owned.get();
        MeetingController meetings(std::move(owned), m_clock);
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        meetings.newMeeting();
        const QUuid live = *meetings.liveID();
        store->waitForWrites();
        const auto identity = MeetingJournal::FileFacts::ofPath(storePath());

        QString notes;
        for (int second = 1; second <= 120; ++second) {
            m_clock.advance(1);
            if (second % 2 == 0)
                meetings.applyState(QJsonObject{{"step", second}}, live);
            if (second % 15 == 0)
                meetings.setNotes(notes += QStringLiteral("word "), live);
        }
        m_clock.advance(1); // the notes' quiet second
        store->waitForWrites();
        QCOMPARE(MeetingJournal::FileFacts::ofPath(storePath()), identity);
        auto read = stored();
        QVERIFY(read);
        QCOMPARE(read->liveID, live);
        QCOMPARE(stepOf(read->meetings.first()), 120);
        QCOMPARE(read->meetings.first().userNotes, notes);

        meetings.endMeeting();
        store->waitForWrites();
        QVERIFY(!QFileInfo::exists(journalPath()));
        QVERIFY(storeFile().value("liveID").isNull());
        QCOMPARE(stepInStoreFile(live), 120);
        compareStored(FileMeetingPersistence::readStored(m_dir->path(), enUS, QTimeZone::utc())->meetings,
                      meetings.meetings());
    }

    // A real process runs a live meeting through the store and is killed with
    // SIGKILL at random points, over and over, each run going on from what the
    // last left: every step it reported synced is found, whole, with the rest of
    // the list as that step saved it.
    void killedAtRandomPointsLosesNothingSynced()
    {
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        const QByteArray seedText = "seed " + QByteArray::number(seed);
        int floor = 0;   // the newest step known to be on disk
        int reached = 0; // the rounds killed after some step was synced
        // 30 rounds, and more while fewer than 10 were killed after a sync: on a
        // busy machine the child's start eats more of each round's 0.4 s.
        int round = 0;
        for (; round < 30 || (reached < 10 && round < 120); ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(KESTRO_MEETINGSTORE_CHILD), {m_dir->path()});
            QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
            QByteArray output;
            const int deadline = int(random.bounded(400));
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < deadline) {
                child.waitForReadyRead(int(std::max<qint64>(1, deadline - timer.elapsed())));
                output += child.readAllStandardOutput();
            }
            QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
            QVERIFY(child.waitForFinished(TestSupport::hangMs));
            output += child.readAllStandardOutput();

            // What a write the kill broke off left goes as the store opens; what
            // stays is the store's and its journal's.
            FileMeetingPersistence(m_dir->path(), &m_clock, QLocale::c(), QTimeZone::utc()).waitForWrites();
            for (const QString &name : allFilesIn(m_dir->path()))
                QVERIFY2(name == "meetings.json" || name == "meetings.journal",
                         qPrintable(seedText + ", round " + QByteArray::number(round) + ": " + name));

            int synced = floor;
            for (const QByteArray &line : output.split('\n')) {
                if (line.startsWith("synced "))
                    synced = std::max(synced, line.mid(7).toInt());
            }
            if (synced > floor)
                ++reached;
            const QByteArray where = seedText + ", round " + QByteArray::number(round) + ", synced " +
                                     QByteArray::number(synced);
            const auto read = FileMeetingPersistence::readStored(m_dir->path(), QLocale::c(), QTimeZone::utc());
            if (!read) {
                QVERIFY2(synced == 0, where.constData()); // killed before the first save
                continue;
            }
            QVERIFY2(!read->meetings.isEmpty(), where.constData());
            const int step = stepOf(read->meetings.first());
            // The step after the last one reported may be on disk too: killed
            // between its sync and its report.
            QVERIFY2(step == synced || step == synced + 1, (where + ", found " + QByteArray::number(step)).constData());
            QCOMPARE(read->liveID, LiveMeetingScript::meetingID(0));
            compareStored(read->meetings, LiveMeetingScript::meetingsAt(step));
            floor = step;
        }
        qInfo("%s: %d of %d runs killed after synced steps, %d steps in all", seedText.constData(), reached, round, floor);
        QVERIFY2(reached >= 10, seedText.constData());

        // A load in this process finds the same and leaves the store whole.
        auto store = std::make_unique<FileMeetingPersistence>(m_dir->path(), &m_clock, QLocale::c(), QTimeZone::utc());
        compareStored(store->loadMeetings(), LiveMeetingScript::meetingsAt(floor));
        store->flush();
        QVERIFY(!QFileInfo::exists(journalPath()));
        QCOMPARE(stepInStoreFile(LiveMeetingScript::meetingID(0)), floor);
    }

    // A process dies in the middle of its first write of the whole store: the
    // file it leaves bears the store's own name for it, private, and goes as the
    // store next opens, while a person's copies of the store stay.
    void aWholeWriteKilledMidwayLeavesWhatTheNextOpenRemoves()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(KESTRO_MEETINGSTORE_CHILD), {m_dir->path(), QStringLiteral("1000")});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        QVERIFY(child.waitForFinished(TestSupport::hangMs));
        QCOMPARE(child.exitCode(), 9); // died at the write past its size
        QVERIFY(child.readAllStandardOutput().isEmpty());
        const QStringList left = allFilesIn(m_dir->path());
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.first().startsWith(".meetings.json.kestro-write-") && left.first().size() == 34,
                 qPrintable(left.first()));
        QCOMPARE(QFileInfo(path(left.first())).permissions() & 0x0077, QFile::Permissions());

        const QStringList copies{"meetings.json.SAVED1", "meetings.json.backup", "meetings.json.orig01"};
        for (const QString &copy : copies)
            writeBytes(path(copy), "{\"version\":4,\"meetings\":[]}");
        makeStore()->waitForWrites();
        QCOMPARE(allFilesIn(m_dir->path()), copies);
    }

    // The controller saves each page state of the live meeting as it comes and
    // the notes a second after the last edit. A real process runs it on the real
    // store, streaming both, and is killed with SIGKILL at random points, over
    // and over, each run going on from what the last left: a fresh load holds
    // every state whose applyState() had returned, every save that had returned,
    // and the notes of every edit made more than a second before the kill.
    void aLiveMeetingKilledAtRandomKeepsEverySave()
    {
        // Besides the notes' second: the write in flight, and the child waiting
        // for the processor on a busy machine.
        constexpr qint64 kAllowanceNs = 250'000'000;
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        const QByteArray seedText = "seed " + QByteArray::number(seed);
        int lines = 0;       // the page state the last load found
        int edits = 0;       // the notes the last load found
        int notesByAge = 0;  // rounds where an edit older than its second was due
        int statesSaved = 0; // page states reported as returned, over all rounds
        int round = 0;
        // 12 rounds, and more while too few showed the notes' own save: on a busy
        // machine the child's start eats more of each round.
        for (; round < 12 || ((notesByAge < 3 || statesSaved < 60) && round < 30); ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(KESTRO_LIVEMEETING_CHILD), {m_dir->path(), QString::number(random.generate())});
            QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
            QByteArray output;
            const int deadline = 300 + int(random.bounded(2700));
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < deadline) {
                child.waitForReadyRead(int(std::max<qint64>(1, deadline - timer.elapsed())));
                output += child.readAllStandardOutput();
            }
            const qint64 killed = steadyNs();
            QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
            QVERIFY(child.waitForFinished(TestSupport::hangMs));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit); // it ran until killed
            output += child.readAllStandardOutput();
            // A kill is the crash a journal is made for: nothing of it is kept aside.
            QCOMPARE(filesIn(m_dir->path()).filter("unreadable"), QStringList());

            int needLines = lines;
            int needEdits = edits;
            bool dueByAge = false;
            for (const QByteArray &line : output.split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                if (words.first() == "state" && words.size() == 2) {
                    needLines = std::max(needLines, words.at(1).toInt());
                    ++statesSaved;
                } else if (words.first() == "saved" && words.size() == 3) {
                    needLines = std::max(needLines, words.at(1).toInt());
                    needEdits = std::max(needEdits, words.at(2).toInt());
                } else if (words.first() == "edit" && words.size() == 3 &&
                           words.at(2).toLongLong() < killed - 1'000'000'000 - kAllowanceNs) {
                    dueByAge = dueByAge || words.at(1).toInt() > needEdits;
                    needEdits = std::max(needEdits, words.at(1).toInt());
                }
            }
            notesByAge += dueByAge ? 1 : 0;
            const QByteArray where = seedText + ", round " + QByteArray::number(round) + ", state " +
                                     QByteArray::number(needLines) + ", notes " + QByteArray::number(needEdits);
            const auto read = FileMeetingPersistence::readStored(m_dir->path(), QLocale::c(), QTimeZone::utc());
            if (!read) {
                QVERIFY2(output.indexOf("saved") < 0, where.constData()); // killed before the first save
                continue;
            }
            QVERIFY2(read->liveID, where.constData());
            // Fewer only when killed while the first run made them.
            QVERIFY2(read->meetings.size() == 3 || (read->meetings.size() < 3 && needLines == 0), where.constData());
            const auto live = std::find_if(read->meetings.cbegin(), read->meetings.cend(),
                                           [&](const Meeting &meeting) { return meeting.id == *read->liveID; });
            QVERIFY2(live != read->meetings.cend(), where.constData());
            const int foundLines = live->state ? live->state->value("seq").toInt() : 0;
            const int foundEdits = LiveEditsScript::editsOf(live->userNotes);
            const QByteArray found = where + ", found state " + QByteArray::number(foundLines) + ", notes " +
                                     QByteArray::number(foundEdits);
            QVERIFY2(foundLines >= needLines, found.constData());
            QVERIFY2(foundEdits >= needEdits, found.constData());
            if (foundLines > 0)
                QVERIFY2(*live->state == LiveEditsScript::pageState(foundLines), found.constData());
            QCOMPARE(read->meetings.first().id, live->id); // a state moves it to the front
            lines = foundLines;
            edits = foundEdits;
        }
        qInfo("%s: %d runs, %d page states returned, notes due by their age in %d runs; ended at state %d, notes %d",
              seedText.constData(), round, statesSaved, notesByAge, lines, edits);
        QVERIFY2(notesByAge >= 3 && statesSaved >= 60, seedText.constData());
    }
};

QTEST_GUILESS_MAIN(TestMeetingJournal)
#include "tst_meetingjournal.moc"
