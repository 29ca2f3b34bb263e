#include "meetings/FileMeetingPersistence.h"

#include "platform/base/AppPaths.h"
#include "platform/base/Clock.h"
#include "platform/base/JsonRead.h"
#include "meetings/MeetingInfo.h"
#include "meetings/MeetingStoreReader.h"
#include "meetings/MeetingsLog.h"
#include "meetings/UnsavedMeetings.h"
#include "platform/base/SerialQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const QString kMeetingsFile = QStringLiteral("meetings.json");
const QString kRoomsFile = QStringLiteral("rooms.json");
const QString kRoomsMigratedFile = QStringLiteral("rooms-migrated.json");
const QString kLegacyMeetingFile = QStringLiteral("meeting.json");
const QString kJournalFile = QStringLiteral("meetings.journal");

// A journal that has grown past this many times the live meeting's whole text,
// and past 1 MiB, starts afresh with a record that holds it whole: nothing is
// lost, a long meeting keeps a small journal, and a load replays few records.
constexpr qint64 kJournalGrowth = 4;
constexpr qint64 kJournalFloor = 1 << 20;

// More rows than the meeting list of a tall window shows at once.
constexpr qsizetype kShownFirst = 24;

// The meetings the window shows first: the live one and the most recently
// updated ones, which the list puts on top.
QList<Meeting> shownFirst(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    std::vector<const Meeting *> order;
    order.reserve(size_t(meetings.size()));
    for (const Meeting &meeting : meetings)
        order.push_back(&meeting);
    const auto count = std::min(order.size(), size_t(kShownFirst));
    std::partial_sort(order.begin(), order.begin() + qsizetype(count), order.end(),
                      [](const Meeting *a, const Meeting *b) { return a->updatedAt > b->updatedAt; });
    QList<Meeting> shown;
    for (const Meeting &meeting : meetings) {
        if (liveID && meeting.id == *liveID)
            shown.append(meeting);
    }
    for (size_t i = 0; i < count; ++i)
        shown.append(*order[i]);
    return shown;
}

std::optional<QUuid> parseUuid(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return MeetingStoreReader::parseUuid(value.toString());
}

// The chunks in as few calls as the system takes (a store of 1,000 meetings is
// ~2,000 chunks, the commas between them a byte or two), into a file allocated
// whole first: blocks found at fsync time, a piece at a time, made the sync half
// as long again. The reason when not written.
std::optional<QString> writeChunks(int fd, const QList<QByteArray> &chunks)
{
    std::vector<iovec> pieces;
    pieces.reserve(chunks.size());
    off_t total = 0;
    for (const QByteArray &chunk : chunks) {
        if (!chunk.isEmpty())
            pieces.push_back({const_cast<char *>(chunk.constData()), size_t(chunk.size())});
        total += chunk.size();
    }
    if (total > 0)
        ::fallocate(fd, 0, 0, total);
    size_t next = 0;
    while (next < pieces.size()) {
        const int count = int(std::min<size_t>(pieces.size() - next, IOV_MAX));
        ssize_t written = ::writev(fd, pieces.data() + next, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return qt_error_string(errno);
        }
        if (written == 0)
            return QStringLiteral("nothing written");
        // A short write ends inside a piece: go on from there.
        while (next < pieces.size() && size_t(written) >= pieces[next].iov_len)
            written -= ssize_t(pieces[next++].iov_len);
        if (written > 0) {
            pieces[next].iov_base = static_cast<char *>(pieces[next].iov_base) + written;
            pieces[next].iov_len -= size_t(written);
        }
    }
    return std::nullopt;
}

// The store's text as a read-only mapping of the file, unmapped when the last
// meeting state that keeps a slice of it goes. A store the app wrote or read
// lately is in the page cache, so this costs neither a copy nor fresh memory,
// which for a large store was most of its load (a buffer beyond the allocator's
// largest reused block is mapped and faulted in afresh on every load). The store
// is only ever replaced by renaming a new file over it, never rewritten in place,
// so the mapped text stays what was read.
//
// The reader's padding past the end reads as zeros: within the file's last page
// the mapping shows zeros beyond the file, and where the padding reaches past
// that page (or the file ends on a page boundary) the file is mapped over the
// start of a longer blank mapping, whose pages follow it. Null when the file
// can't be mapped.
std::shared_ptr<const QByteArray> mappedText(const QFile &file, qint64 size)
{
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    if (size <= 0 || page <= 0)
        return nullptr;
    const size_t length = size_t((size + MeetingStoreReader::padding + page - 1) / page * page);
    void *area = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    if (::mmap(area, size_t(size), PROT_READ, MAP_PRIVATE | MAP_FIXED, file.handle(), 0) == MAP_FAILED) {
        ::munmap(area, length);
        return nullptr;
    }
    auto *text = new QByteArray(QByteArray::fromRawData(static_cast<const char *>(area), qsizetype(size)));
    return std::shared_ptr<const QByteArray>(text, [area, length](const QByteArray *mapped) {
        delete mapped;
        ::munmap(area, length);
    });
}

QList<Meeting> decodeAll(const QJsonArray &array, const QLocale &locale, const QTimeZone &timeZone)
{
    QList<Meeting> meetings;
    meetings.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (auto meeting = FileMeetingPersistence::decodeMeeting(element.toObject(), locale, timeZone))
            meetings.append(std::move(*meeting));
    }
    return meetings;
}

// Whether a meeting is stored as it was, judged without parsing a state: one that
// is not the very same value counts as changed, which only ever costs a write of
// the whole store.
bool unchangedSince(const Meeting &now, const Meeting &stored)
{
    return now.id == stored.id && now.revision == stored.revision && now.createdAt == stored.createdAt &&
           now.updatedAt == stored.updatedAt && now.name == stored.name && now.eventKey == stored.eventKey &&
           now.renamedByUser == stored.renamedByUser && now.hasDefaultName == stored.hasDefaultName &&
           now.userNotes == stored.userNotes && now.shareURL == stored.shareURL && now.appDid == stored.appDid &&
           now.state.isSameAs(stored.state);
}

// Why the folder or the file won't take a write, in the system's words: QSaveFile
// words a refusal its own way ("Existing file ... is not writable"), which reads
// badly in the sentence the window shows. `fallback` when neither says.
QString refusal(const QString &dir, const QString &file, const QString &fallback)
{
    for (const QString &path : {dir, file}) {
        if (::access(QFile::encodeName(path).constData(), W_OK) != 0 && errno != ENOENT)
            return qt_error_string(errno);
    }
    return fallback;
}

// Renames within the store's folder; never replaces a file already there.
bool moveTo(const QString &from, const QString &to)
{
    if (!QFile::rename(from, to))
        return false;
    AppPaths::makePrivateFile(to); // a rename keeps the mode the file had
    return true;
}

} // namespace

FileMeetingPersistence::FileMeetingPersistence() : FileMeetingPersistence(AppPaths::sessionsDir())
{
    m_keepFolders = UnsavedMeetings::defaultFolders();
}

FileMeetingPersistence::FileMeetingPersistence(const QString &dir, Clock *clock, const QLocale &locale,
                                               const QTimeZone &timeZone)
    : m_dir(QDir::cleanPath(dir))
    , m_clock(clock ? clock : &Clock::system())
    , m_locale(locale)
    , m_timeZone(timeZone)
    , m_journal(m_dir + QLatin1Char('/') + kJournalFile)
    , m_queue(std::make_unique<SerialQueue>(QStringLiteral("ai.brightloom.kestro.meetingstore")))
{
    AppPaths::makePrivateDir(m_dir); // failure shows later as nothing read, writes failing
    m_queue->async([this] { removeStaleTemporaries(); });
}

void FileMeetingPersistence::removeStaleTemporaries()
{
    // The whole store is written to "meetings.json." and six letters or digits
    // (QSaveFile), then renamed; a kill in between leaves that file, as large as
    // the store, and nothing else here is named so.
    const QDir dir(m_dir);
    const QStringList names = dir.entryList({kMeetingsFile + QStringLiteral(".??????")},
                                            QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    for (const QString &name : names) {
        const QStringView suffix = QStringView(name).sliced(kMeetingsFile.size() + 1);
        const bool temporary = std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        });
        if (temporary && QFile::remove(dir.filePath(name)))
            qCInfo(lcMeeting).noquote() << "removed" << name << "left by a write that never finished";
    }
}

FileMeetingPersistence::~FileMeetingPersistence()
{
    m_queue.reset(); // runs the writes still queued
}

QString FileMeetingPersistence::meetingsPath() const
{
    return m_dir + QLatin1Char('/') + kMeetingsFile;
}

QString FileMeetingPersistence::journalPath() const
{
    return m_dir + QLatin1Char('/') + kJournalFile;
}

QString FileMeetingPersistence::roomsPath() const
{
    return m_dir + QLatin1Char('/') + kRoomsFile;
}

QString FileMeetingPersistence::legacyMeetingPath() const
{
    return m_dir + QLatin1Char('/') + kLegacyMeetingFile;
}

QList<Meeting> FileMeetingPersistence::loadMeetings()
{
    QList<Meeting> result;
    m_queue->sync([&] { result = loadMeetingsOnQueue(); });
    // A journal the load found, and what earlier runs kept, go into the store
    // after the answer.
    m_queue->async([this] { foldJournal(); });
    return result;
}

QList<Meeting> FileMeetingPersistence::loadMeetingsOnQueue()
{
    // The file as it was before a load moved or migrated anything: what a list
    // kept by an earlier run is compared with.
    const std::optional<MeetingJournal::StoreIdentity> before = MeetingJournal::StoreIdentity::ofPath(meetingsPath());
    m_grewFrom = before;
    Loaded loaded;
    if (auto stored = loadStore())
        loaded = std::move(*stored);
    else if (auto recovered = migrateLegacyMeeting())
        loaded.meetings = {std::move(*recovered)};
    takeInKept(loaded, before);
    return std::move(loaded.meetings);
}

void FileMeetingPersistence::takeInKept(Loaded &loaded, const std::optional<MeetingJournal::StoreIdentity> &store)
{
    if (m_keepFolders.isEmpty())
        return;
    const QList<UnsavedMeetings::Kept> kept = UnsavedMeetings::find(m_keepFolders, m_dir, m_locale, m_timeZone);
    if (kept.isEmpty())
        return;
    m_grewFrom = UnsavedMeetings::takeIn(kept, store, loaded);
    m_knownLiveID = loaded.liveID;
    m_latest = loaded;
    for (const UnsavedMeetings::Kept &one : kept)
        m_keptTakenIn.append(one.path);
    qCInfo(lcMeeting).noquote() << "took in meetings kept by an earlier run from" << kept.last().path;
}

std::optional<QUuid> FileMeetingPersistence::loadLiveIDOnQueue()
{
    if (m_knownLiveID)
        return *m_knownLiveID;
    if (auto loaded = loadStore())
        return loaded->liveID;
    return std::nullopt;
}

std::shared_future<FileMeetingPersistence::Loaded> FileMeetingPersistence::loadInBackground(std::function<void()> ready)
{
    auto answer = std::make_shared<std::promise<Loaded>>();
    std::shared_future<Loaded> future = answer->get_future().share();
    m_queue->async([this, answer, ready = std::move(ready)] {
        Loaded loaded;
        loaded.meetings = loadMeetingsOnQueue();
        loaded.liveID = loadLiveIDOnQueue();
        // The copies share their states with the list handed over, so what is parsed
        // here is parsed there too.
        const QList<Meeting> firstShown = shownFirst(loaded.meetings, loaded.liveID);
        answer->set_value(std::move(loaded));
        if (ready)
            ready();
        // The window's first frame lists the newest meetings with facts read from
        // their states, and shows the newest or live one's page: their states are
        // parsed, and their contents read from them, here while the window loads,
        // not on the main thread before the frame. A state the main thread asks for
        // meanwhile is parsed once, by whichever asks first.
        for (const Meeting &meeting : firstShown)
            (void)MeetingInfo::content(meeting);
        foldJournal();
    });
    return future;
}

std::optional<QUuid> FileMeetingPersistence::loadLiveID()
{
    std::optional<QUuid> result;
    m_queue->sync([&] { result = loadLiveIDOnQueue(); });
    m_queue->async([this] { foldJournal(); });
    return result;
}

void FileMeetingPersistence::save(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    m_queue->async([this, meetings, liveID] { writeChange(meetings, liveID); });
}

void FileMeetingPersistence::flush()
{
    m_queue->sync([this] {
        // The last save did not reach the disk: one more try before keeping it elsewhere.
        if (const std::optional<WriteTrouble> trouble = writeTrouble(); trouble && trouble->keptIn.isEmpty())
            writeChange(m_latest.meetings, m_latest.liveID);
        foldJournal();
        std::optional<WriteTrouble> trouble = writeTrouble();
        if (!trouble || !trouble->keptIn.isEmpty())
            return;
        const UnsavedMeetings::KeepResult kept = UnsavedMeetings::keep(m_keepFolders, m_dir, m_latest.meetings,
                                                                       m_latest.liveID, m_clock->now(), m_grewFrom);
        trouble->keptIn = kept.path;
        trouble->keepFailure = kept.failure;
        if (kept.path.isEmpty())
            qCCritical(lcMeeting).noquote() << "meetings not saved, and not kept elsewhere either:" << kept.failure;
        else
            qCWarning(lcMeeting).noquote() << "meetings not saved; kept in" << kept.path << "for the next start";
        setTrouble(std::move(trouble));
    });
}

std::optional<MeetingPersisting::WriteTrouble> FileMeetingPersistence::writeTrouble() const
{
    std::lock_guard lock(m_troubleMutex);
    return m_trouble;
}

void FileMeetingPersistence::setOnWriteTrouble(std::function<void()> changed)
{
    std::lock_guard lock(m_troubleMutex);
    m_onTrouble = std::move(changed);
}

void FileMeetingPersistence::setTrouble(std::optional<WriteTrouble> trouble)
{
    std::function<void()> tell;
    {
        std::lock_guard lock(m_troubleMutex);
        // Each failure is told, so the controller knows to try again; a working
        // write only when it ends a failure.
        if (!trouble && !m_trouble)
            return;
        m_trouble = std::move(trouble);
        tell = m_onTrouble;
    }
    if (tell)
        tell();
}

void FileMeetingPersistence::writeFailed(const QString &reason)
{
    m_writeFailure = reason;
    if (reason == m_loggedFailure)
        return;
    m_loggedFailure = reason;
    qCWarning(lcMeeting).noquote() << "meeting store not written:" << reason;
}

void FileMeetingPersistence::waitForWrites()
{
    m_queue->drain();
}

std::optional<FileMeetingPersistence::Loaded> FileMeetingPersistence::readStored(const QString &dir, const QLocale &locale,
                                                                                 const QTimeZone &timeZone)
{
    const QString folder = QDir::cleanPath(dir) + QLatin1Char('/');
    MeetingStoreReader::Read read;
    std::optional<MeetingJournal::StoreIdentity> identity;
    if (readStoreFile(folder + kMeetingsFile, locale, timeZone, read, identity) != FileState::readable)
        return std::nullopt;
    readJournal(folder + kJournalFile, identity, locale, timeZone, read.loaded);
    return std::move(read.loaded);
}

FileMeetingPersistence::FileState
FileMeetingPersistence::readStoreFile(const QString &path, const QLocale &locale, const QTimeZone &timeZone,
                                      MeetingStoreReader::Read &read,
                                      std::optional<MeetingJournal::StoreIdentity> &identity)
{
    QFile file(path);
    if (!file.exists())
        return FileState::missing;
    if (!file.open(QIODevice::ReadOnly))
        return FileState::unreadable;
    identity = MeetingJournal::StoreIdentity::ofFile(file.handle());
    const qint64 size = file.size();
    if (std::shared_ptr<const QByteArray> mapped = mappedText(file, size)) {
        std::optional<MeetingStoreReader::Read> stored = MeetingStoreReader::read(
            mapped, mapped->size() + MeetingStoreReader::padding, locale, timeZone);
        if (!stored)
            return FileState::unreadable;
        read = std::move(*stored);
        return FileState::readable;
    }
    // Else read once into a buffer with room for the reader's padding, so a
    // large store is never copied.
    QByteArray bytes;
    bytes.reserve(qsizetype(size) + 64);
    bytes.resize(qsizetype(size));
    if (file.read(bytes.data(), size) != size)
        return FileState::unreadable;
    std::optional<MeetingStoreReader::Read> stored = MeetingStoreReader::read(std::move(bytes), locale, timeZone);
    if (!stored)
        return FileState::unreadable;
    read = std::move(*stored);
    return FileState::readable;
}

bool FileMeetingPersistence::readJournal(const QString &path, const std::optional<MeetingJournal::StoreIdentity> &identity,
                                         const QLocale &locale, const QTimeZone &timeZone, Loaded &loaded)
{
    const std::optional<MeetingJournal::Contents> journal = MeetingJournal::read(path);
    if (!journal || !identity || journal->store != *identity || !loaded.liveID)
        return false;
    // The store's live meeting, once; each record replaces it and puts it at its
    // place among the others, which are as the store has them.
    qsizetype at = -1;
    for (qsizetype i = 0; i < loaded.meetings.size(); ++i) {
        if (loaded.meetings.at(i).id != *loaded.liveID)
            continue;
        if (at >= 0)
            return false;
        at = i;
    }
    if (at < 0)
        return false;
    // What a record left: the live meeting, in a store document of its own. A
    // document that does not read leaves the record before it to say; one
    // written while another meeting was live is another store's journal.
    enum class Fit { refused, foreign, fits };
    auto fit = [&](const QByteArray &document, quint32 position, std::optional<Meeting> &live) {
        std::optional<MeetingStoreReader::Read> read = MeetingStoreReader::read(document, locale, timeZone);
        if (!read || read->loaded.meetings.size() != 1 || read->entries != 1)
            return Fit::refused;
        Meeting &meeting = read->loaded.meetings.first();
        if (read->loaded.liveID != loaded.liveID || meeting.id != *loaded.liveID ||
            qsizetype(position) >= loaded.meetings.size())
            return Fit::foreign;
        live = std::move(meeting);
        return Fit::fits;
    };
    auto lay = [&](Meeting live, quint32 position, qsizetype record) {
        if (record < journal->records.size())
            qCWarning(lcMeeting).noquote()
                << QStringLiteral("meeting journal: the records after record %1 of %2 do not read; the live meeting "
                                  "loads as record %1 left it")
                       .arg(record)
                       .arg(journal->records.size());
        loaded.meetings.removeAt(at);
        loaded.meetings.insert(qsizetype(position), std::move(live));
        return true;
    };

    if (journal->whole) {
        // Each record a document of its own: the newest that reads.
        for (qsizetype count = journal->records.size(); count > 0; --count) {
            const MeetingJournal::Record &record = journal->records.at(count - 1);
            std::optional<Meeting> live;
            switch (fit(record.text, record.position, live)) {
            case Fit::refused:
                continue;
            case Fit::foreign:
                return false;
            case Fit::fits:
                return lay(std::move(*live), record.position, count);
            }
        }
        return false;
    }

    const QByteArray head = "{\"version\":" + QByteArray::number(MeetingStoreEncoder::formatVersion) + ",\"liveID\":\"" +
                            MeetingStoreEncoder::uuidText(*loaded.liveID).toLatin1() + "\",\"meetings\":[";
    auto documentOf = [&](const MeetingJournal::Entry &entry) {
        return head + MeetingStoreEncoder::joinParts(entry.parts) + "]}";
    };
    // One replay to the last record that follows from those before it, which
    // normally reads. Should it not, one more replay checks each record and keeps
    // the newest that reads: a load never replays once for each record it drops.
    const std::optional<MeetingJournal::Entry> last = MeetingJournal::replay(journal->records);
    if (!last)
        return false;
    std::optional<Meeting> live;
    Fit found = fit(documentOf(*last), last->position, live);
    quint32 position = last->position;
    qsizetype record = last->records;
    if (found == Fit::refused) {
        MeetingJournal::replay(journal->records, [&](const MeetingJournal::Entry &entry) {
            if (entry.records >= last->records)
                return false;
            std::optional<Meeting> candidate;
            if (const Fit next = fit(documentOf(entry), entry.position, candidate); next != Fit::refused) {
                found = next;
                live = std::move(candidate);
                position = entry.position;
                record = entry.records;
            }
            return true;
        });
    }
    if (found != Fit::fits)
        return false;
    return lay(std::move(*live), position, record);
}

std::optional<FileMeetingPersistence::Loaded> FileMeetingPersistence::loadStore()
{
    MeetingStoreReader::Read read;
    std::optional<MeetingJournal::StoreIdentity> identity;
    switch (readStoreFile(meetingsPath(), m_locale, m_timeZone, read, identity)) {
    case FileState::readable:
        // The next write would lose the entries that did not read; the file they
        // are in goes aside first.
        m_keepBeforeWrite = !read.dropped.isEmpty();
        m_droppedEntries = MeetingStoreReader::describe(read.dropped);
        if (m_keepBeforeWrite)
            qCWarning(lcMeeting).noquote() << "meeting store entries that do not read are left out:" << m_droppedEntries
                                           << "- meetings.json keeps them until it goes aside, before the next write";
        m_knownLiveID = read.loaded.liveID;
        m_journaled = readJournal(journalPath(), identity, m_locale, m_timeZone, read.loaded);
        // One that gave nothing is another file's, or holds no whole record: the
        // store already has all it can tell.
        if (!m_journaled && QFileInfo::exists(journalPath()))
            m_journal.remove();
        m_stored = read.loaded.meetings;
        m_storedLiveID = read.loaded.liveID;
        m_storeIdentity = identity;
        m_writtenThisRun = false;
        return std::move(read.loaded);
    case FileState::unreadable:
        moveAsideUnreadable();
        break;
    case FileState::missing:
        break;
    }

    const std::optional<QJsonObject> rooms = JsonRead::objectInFile(roomsPath());
    if (!rooms || !JsonRead::isListOfObjects(rooms->value(QLatin1StringView("rooms"))))
        return std::nullopt;
    Loaded loaded;
    loaded.meetings = decodeAll(rooms->value(QLatin1StringView("rooms")).toArray(), m_locale, m_timeZone);
    loaded.liveID = parseUuid(rooms->value(QLatin1StringView("currentOpenRoomID")));
    m_knownLiveID = loaded.liveID;
    // The older file goes only once its meetings are safely in the new store;
    // otherwise the next launch tries again.
    if (writeStore(loaded.meetings, loaded.liveID)) {
        if (moveTo(roomsPath(), m_dir + QLatin1Char('/') + kRoomsMigratedFile))
            qCInfo(lcMeeting) << "migrated rooms.json";
    }
    return loaded;
}

std::optional<Meeting> FileMeetingPersistence::migrateLegacyMeeting()
{
    const std::optional<QJsonObject> legacy = JsonRead::objectInFile(legacyMeetingPath());
    if (!legacy)
        return std::nullopt;
    const QJsonValue state = legacy->value(QLatin1StringView("state"));
    if (!state.isObject())
        return std::nullopt;
    const QJsonValue savedAt = legacy->value(QLatin1StringView("savedAt"));
    double time = m_clock->now();
    // A time too far off to be a date is no meeting time.
    if (savedAt.isDouble() && std::isfinite(savedAt.toDouble()) && std::abs(savedAt.toDouble()) < 1e11)
        time = savedAt.toDouble();

    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.name = QStringLiteral("Recovered meeting");
    meeting.createdAt = time;
    meeting.updatedAt = time;
    meeting.state = state.toObject();

    if (writeStore({meeting}, std::nullopt)) {
        const QString target = m_dir + QStringLiteral("/meeting-migrated-") + stamp(time) + QStringLiteral(".json");
        if (moveTo(legacyMeetingPath(), target))
            qCInfo(lcMeeting) << "migrated meeting.json";
    }
    return meeting;
}

bool FileMeetingPersistence::moveStoreAside()
{
    const QString base = m_dir + QStringLiteral("/meetings-unreadable-") + stamp(m_clock->now());
    QString target = base + QStringLiteral(".json");
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n) + QStringLiteral(".json");
    if (!moveTo(meetingsPath(), target))
        return false;
    // It holds meeting content like the store itself, whatever mode it had.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_movedAside = QFileInfo(target).fileName();
    // The journal belongs to the file moved aside (it still names it), and stays
    // with it; the store that follows starts without one.
    m_journal.close();
    if (QFileInfo::exists(journalPath()))
        moveTo(journalPath(), target.chopped(5) + QStringLiteral(".journal"));
    m_storeIdentity.reset();
    m_journaled = false;
    return true;
}

void FileMeetingPersistence::moveAsideUnreadable()
{
    if (moveStoreAside()) {
        qCWarning(lcMeeting).noquote() << "meeting store unreadable, moved aside as" << m_movedAside;
        return;
    }
    m_writesBlocked = true;
    qCWarning(lcMeeting) << "meeting store unreadable and could not be moved aside; not saving until it can be";
}

bool FileMeetingPersistence::keepDroppedEntries()
{
    if (!m_keepBeforeWrite)
        return true;
    if (!QFileInfo::exists(meetingsPath())) {
        m_keepBeforeWrite = false;
        return true;
    }
    if (moveStoreAside()) {
        m_keepBeforeWrite = false;
        qCWarning(lcMeeting).noquote() << "meeting store has entries that do not read, moved aside as" << m_movedAside;
        qCInfo(lcMeeting).noquote() << "kept in" << m_movedAside << "and left out of the store:" << m_droppedEntries;
        return true;
    }
    m_writesBlocked = true;
    qCWarning(lcMeeting)
        << "meeting store has entries that do not read and could not be moved aside; not saving until it can be";
    return false;
}

bool FileMeetingPersistence::writeStore(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    if (m_writesBlocked) {
        // The file that must go aside first may go now (the folder writable again).
        if (QFileInfo::exists(meetingsPath()) && !moveStoreAside()) {
            writeFailed(QStringLiteral("the meetings.json there can't be moved aside, and would be lost"));
            return false;
        }
        m_writesBlocked = false;
    }
    const std::optional<MeetingStoreEncoder::Encoded> encoded = m_encoder.encode(meetings, liveID);
    if (!encoded) {
        writeFailed(QStringLiteral("a value has no JSON form"));
        return false;
    }
    if (!keepDroppedEntries()) {
        writeFailed(QStringLiteral("the meetings.json there can't be moved aside, and would be lost"));
        return false;
    }
    AppPaths::makePrivateDir(m_dir);
    QSaveFile file(meetingsPath());
    if (!file.open(QIODevice::WriteOnly)) {
        writeFailed(refusal(m_dir, meetingsPath(), file.errorString()));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // commit() notices neither a failed write nor a failed sync, and would then
    // put a torn file in place of the good one (a full disk does this): both
    // are checked here first. The chunks go straight to the file, past the
    // device's buffer, which is empty.
    std::optional<QString> failure = writeChunks(int(file.handle()), encoded->chunks);
    if (!failure && ::fsync(file.handle()) != 0)
        failure = qt_error_string(errno);
    if (!failure && !file.commit())
        failure = file.errorString();
    if (failure) {
        writeFailed(*failure);
        file.cancelWriting();
        return false;
    }
    if (!m_loggedFailure.isEmpty())
        qCInfo(lcMeeting) << "meeting store written again";
    m_loggedFailure.clear();
    m_knownLiveID = liveID;
    // Nothing the new file replaces goes (the journal here, kept lists after it)
    // before its name is sure to outlast a power cut. Should the journal outlast
    // a crash instead, it names the file replaced, and no load reads it.
    MeetingJournal::syncFolder(m_dir);
    if (m_journal.isOpen() || QFileInfo::exists(journalPath()))
        m_journal.remove();
    m_journaled = false;
    remember(meetings, liveID);
    m_storeIdentity = MeetingJournal::StoreIdentity::ofPath(meetingsPath());
    m_grewFrom = m_storeIdentity;
    m_writtenThisRun = true;
    return true;
}

void FileMeetingPersistence::remember(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    m_stored = meetings;
    m_storedLiveID = liveID;
}

void FileMeetingPersistence::writeChange(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    m_latest = {meetings, liveID};
    if (!m_keptTakenIn.isEmpty()) {
        writeLatest();
        return;
    }
    // What this run wrote itself is on the disk as it would be written again (a
    // held save of notes that a switch already took along, for instance).
    if (m_writtenThisRun && liveID == m_storedLiveID && meetings.size() == m_stored.size() &&
        std::equal(meetings.cbegin(), meetings.cend(), m_stored.cbegin(), unchangedSince)) {
        setTrouble(std::nullopt);
        return;
    }
    if (const std::optional<qsizetype> position = journalPosition(meetings, liveID)) {
        if (appendToJournal(meetings.at(*position), *position)) {
            remember(meetings, liveID);
            setTrouble(std::nullopt);
            return;
        }
    }
    if (writeStore(meetings, liveID))
        setTrouble(std::nullopt);
    else
        setTrouble(WriteTrouble{m_dir, m_writeFailure, {}, {}});
}

bool FileMeetingPersistence::writeLatest()
{
    if (!writeStore(m_latest.meetings, m_latest.liveID)) {
        setTrouble(WriteTrouble{m_dir, m_writeFailure, {}, {}});
        return false;
    }
    // The store holds the kept meetings now; a file that can't be deleted is
    // taken in again by the next start, where it adds nothing the store has.
    for (const QString &path : std::as_const(m_keptTakenIn))
        QFile::remove(path);
    m_keptTakenIn.clear();
    setTrouble(std::nullopt);
    return true;
}

std::optional<qsizetype> FileMeetingPersistence::journalPosition(const QList<Meeting> &meetings,
                                                                 const std::optional<QUuid> &liveID) const
{
    if (!liveID || !m_storeIdentity || m_writesBlocked || m_keepBeforeWrite || liveID != m_storedLiveID ||
        meetings.size() != m_stored.size())
        return std::nullopt;
    // Both lists without the live meeting must be the same, in the same order.
    std::optional<qsizetype> position;
    int storedLive = 0;
    qsizetype next = 0;
    auto skipLive = [&] {
        while (next < m_stored.size() && m_stored.at(next).id == *liveID) {
            ++storedLive;
            ++next;
        }
    };
    for (qsizetype i = 0; i < meetings.size(); ++i) {
        const Meeting &meeting = meetings.at(i);
        if (meeting.id == *liveID) {
            if (position)
                return std::nullopt;
            position = i;
            continue;
        }
        skipLive();
        if (next == m_stored.size() || !unchangedSince(meeting, m_stored.at(next)))
            return std::nullopt;
        ++next;
    }
    skipLive();
    if (!position || storedLive != 1 || next != m_stored.size())
        return std::nullopt;
    return position;
}

bool FileMeetingPersistence::appendToJournal(const Meeting &live, qsizetype position)
{
    const std::optional<MeetingJournal::Parts> parts = MeetingStoreEncoder::meetingParts(live);
    if (!parts)
        return false; // the whole write says why, and writes nothing either
    qint64 whole = MeetingJournal::recordOverhead;
    for (const QByteArray &part : *parts)
        whole += part.size();
    std::optional<QString> failure;
    const bool appending = m_journal.isOpen() && m_journal.size() <= std::max(kJournalFloor, kJournalGrowth * whole);
    if (appending)
        failure = m_journal.append(quint32(position), *parts);
    if (!appending || failure) {
        AppPaths::makePrivateDir(m_dir);
        failure = m_journal.start(*m_storeIdentity, quint32(position), *parts);
    }
    if (failure) {
        qCWarning(lcMeeting).noquote() << "meeting journal not written:" << *failure;
        return false;
    }
    m_journaled = true;
    return true;
}

void FileMeetingPersistence::foldJournal()
{
    if (!m_keptTakenIn.isEmpty())
        writeLatest();
    else if (m_journaled)
        writeStore(m_stored, m_storedLiveID);
}

QString FileMeetingPersistence::stamp(double date) const
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(std::floor(date)), Qt::UTC);
    return time.toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
}

bool FileMeetingPersistence::decodeFlag(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0;
    return false;
}

std::optional<DidItem> FileMeetingPersistence::decodeDidItem(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    return DidItem::fromJson(value.toObject());
}

std::optional<Meeting> FileMeetingPersistence::decodeMeeting(const QJsonObject &object, const QLocale &locale,
                                                             const QTimeZone &timeZone)
{
    const std::optional<QUuid> id = parseUuid(object.value(QLatin1StringView("id")));
    const QJsonValue name = object.value(QLatin1StringView("name"));
    const QJsonValue createdAt = object.value(QLatin1StringView("createdAt"));
    const QJsonValue updatedAt = object.value(QLatin1StringView("updatedAt"));
    if (!id || !name.isString() || !createdAt.isDouble() || !updatedAt.isDouble())
        return std::nullopt;

    Meeting meeting;
    meeting.id = *id;
    meeting.createdAt = createdAt.toDouble();
    meeting.updatedAt = updatedAt.toDouble();
    meeting.renamedByUser = decodeFlag(object.value(QLatin1StringView("renamedByUser")));
    meeting.hasDefaultName = decodeFlag(object.value(QLatin1StringView("hasDefaultName")));

    const QJsonValue eventKey = object.value(QLatin1StringView("eventKey"));
    if (eventKey.isString())
        meeting.eventKey = eventKey.toString();

    const QJsonValue state = object.contains(QLatin1StringView("state"))
                                 ? object.value(QLatin1StringView("state"))
                                 : object.value(QLatin1StringView("meetingState"));
    if (state.isObject())
        meeting.state = state.toObject();

    const QJsonValue notes = object.value(QLatin1StringView("userNotes"));
    if (notes.isString())
        meeting.userNotes = notes.toString();

    const QJsonValue appDid = object.value(QLatin1StringView("appDid"));
    if (JsonRead::isListOfObjects(appDid)) {
        const QJsonArray items = appDid.toArray();
        for (const QJsonValue &item : items) {
            if (auto did = decodeDidItem(item))
                meeting.appDid.append(std::move(*did));
        }
    }

    const QJsonValue shareURL = object.value(QLatin1StringView("shareURL"));
    if (shareURL.isString() && !shareURL.toString().isEmpty())
        meeting.shareURL = shareURL.toString();

    meeting.name = correctedName(name.toString(), meeting, locale, timeZone);
    return meeting;
}

QString FileMeetingPersistence::correctedName(const QString &stored, const Meeting &meeting, const QLocale &locale,
                                              const QTimeZone &timeZone)
{
    if (stored == QLatin1StringView("New Room"))
        return QStringLiteral("New Meeting");
    if (!meeting.eventKey && !meeting.renamedByUser && !meeting.hasDefaultName)
        return Meeting::stripDatePrefix(stored, meeting.createdAt, locale, timeZone);
    return stored;
}
