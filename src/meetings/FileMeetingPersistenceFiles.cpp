// The store's own files: "meetings.json" read and written whole, the older
// stores brought forward, a file that can't be kept moved aside, and each
// meeting object read the way the format says.
#include "meetings/FileMeetingPersistence.h"

#include "meetings/MeetingStoreFiles.h"
#include "meetings/MeetingStoreReader.h"
#include "meetings/MeetingsLog.h"
#include "platform/base/AppPaths.h"
#include "platform/base/Clock.h"
#include "platform/base/JsonRead.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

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

// Renames within the store's folder; never replaces a file already there.
bool moveTo(const QString &from, const QString &to)
{
    if (!QFile::rename(from, to))
        return false;
    AppPaths::makePrivateFile(to); // a rename keeps the mode the file had
    return true;
}

// The file a write of `path` replaces: where a symbolic link there leads, so a
// store kept elsewhere through a link stays there.
QString writtenFile(const QString &path)
{
    QFileInfo file(path);
    for (int depth = 0; depth < 128 && file.isSymLink(); ++depth)
        file.setFile(file.symLinkTarget());
    return file.isSymLink() ? path : file.filePath();
}

// Writes the chunks to a new file beside `target`, syncs it and renames it over
// `target`: a reader finds the old file or the new one, whole. The new file is
// 0600 and named with the store's own prefix, and goes again when the write
// fails. The reason when not written.
std::optional<QString> replaceWhole(const QString &dir, const QString &target, const QList<QByteArray> &chunks)
{
    // A file there that refuses a write is not replaced behind its back.
    const QByteArray targetName = QFile::encodeName(target);
    if (::access(targetName.constData(), W_OK) != 0 && errno != ENOENT)
        return qt_error_string(errno);
    QByteArray temporary = QFile::encodeName(QFileInfo(target).path() + QLatin1Char('/') +
                                             MeetingStoreFiles::storeTemporaryPrefix) +
                           "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const QString reason = qt_error_string(errno);
        return MeetingStoreFiles::refusal(dir, target, reason);
    }
    std::optional<QString> failure;
    if (::fchmod(fd, 0600) != 0)
        failure = qt_error_string(errno);
    if (!failure)
        failure = writeChunks(fd, chunks);
    if (!failure && ::fsync(fd) != 0)
        failure = qt_error_string(errno);
    if (::close(fd) != 0 && !failure)
        failure = qt_error_string(errno);
    if (!failure && ::rename(temporary.constData(), targetName.constData()) != 0)
        failure = qt_error_string(errno);
    if (failure)
        ::unlink(temporary.constData());
    return failure;
}

// A copy of the file, 0600, synced, written as the store is, beside the file
// itself, which stays until a write replaces it: a crash between the two leaves
// both. Not a second link to it, which a change of the file in place (by hand,
// or a sync tool's) would change too.
bool keepCopy(const QString &from, const QString &to)
{
    QFile file(from);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    return file.error() == QFileDevice::NoError && !QFileInfo::exists(to) &&
           !replaceWhole(QFileInfo(to).path(), to, {bytes});
}

} // namespace

std::optional<QString> FileMeetingPersistence::replaceFile(const QString &path, const QByteArray &bytes)
{
    return replaceWhole(QFileInfo(path).path(), path, {bytes});
}

QString FileMeetingPersistence::storeFileFolder() const
{
    return QFileInfo(writtenFile(meetingsPath())).path();
}

void FileMeetingPersistence::removeStaleTemporaries()
{
    // The whole store is written to a file with the store's own prefix beside
    // the file it replaces (where a link leads), then renamed; a kill in between
    // leaves that file, as large as the store. A journal is started in a file of
    // its own too. Only these go: a file of any other name here is the person's
    // (a copy such as "meetings.json.backup").
    QStringList folders{m_dir};
    if (const QString target = storeFileFolder(); target != m_dir)
        folders.append(target);
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System;
    for (const QString &folder : std::as_const(folders)) {
        const QDir dir(folder);
        const QStringList names = dir.entryList({MeetingStoreFiles::storeTemporaryPrefix + QStringLiteral("??????")},
                                                files);
        for (const QString &name : names) {
            if (QFile::remove(dir.filePath(name)))
                qCInfo(lcMeeting).noquote() << "removed" << name << "left by a write that never finished";
        }
    }
    const QFileInfo journalStart(m_journal.temporaryPath());
    if (journalStart.isFile() && !journalStart.isSymLink() &&
        MeetingJournal::mayBeUnfinishedStart(journalStart.filePath()) && QFile::remove(journalStart.filePath()))
        qCInfo(lcMeeting).noquote() << "removed" << journalStart.fileName()
                                    << "left by a journal's start that never finished";
}

std::optional<FileMeetingPersistence::Loaded> FileMeetingPersistence::readStored(const QString &dir, const QLocale &locale,
                                                                                 const QTimeZone &timeZone)
{
    const QString folder = QDir::cleanPath(dir) + QLatin1Char('/');
    MeetingStoreReader::Read read;
    std::optional<MeetingJournal::StoreFile> file;
    switch (readStoreFile(folder + MeetingStoreFiles::meetings, locale, timeZone, read, file)) {
    case FileState::readable:
        readJournal(folder + MeetingStoreFiles::journal, file, locale, timeZone, read.loaded);
        return std::move(read.loaded);
    case FileState::missing:
        if (readJournal(folder + MeetingStoreFiles::journal, std::nullopt, locale, timeZone, read.loaded).laid)
            return std::move(read.loaded);
        return std::nullopt;
    case FileState::unreadable:
        break;
    }
    return std::nullopt;
}

FileMeetingPersistence::FileState FileMeetingPersistence::readStoreFile(const QString &path, const QLocale &locale,
                                                                        const QTimeZone &timeZone,
                                                                        MeetingStoreReader::Read &read,
                                                                        std::optional<MeetingJournal::StoreFile> &stored)
{
    QFile file(path);
    if (!file.exists())
        return FileState::missing;
    if (!file.open(QIODevice::ReadOnly))
        return FileState::unreadable;
    // Where it lies tells only a journal of an earlier version whose it is.
    const std::optional<MeetingJournal::FileFacts> facts = MeetingJournal::FileFacts::ofFile(file.handle());
    const auto readWith = [&](std::optional<MeetingStoreReader::Read> &&result) {
        if (!result)
            return FileState::unreadable;
        read = std::move(*result);
        stored = MeetingJournal::StoreFile{read.writeID, read.journalTakenIn, facts, read.journalTakenInSize};
        return FileState::readable;
    };
    const qint64 size = file.size();
    if (std::shared_ptr<const QByteArray> mapped = mappedText(file, size))
        return readWith(MeetingStoreReader::read(mapped, mapped->size() + MeetingStoreReader::padding, locale, timeZone));
    // Else read once into a buffer with room for the reader's padding, so a
    // large store is never copied.
    QByteArray bytes;
    bytes.reserve(qsizetype(size) + 64);
    bytes.resize(qsizetype(size));
    if (file.read(bytes.data(), size) != size)
        return FileState::unreadable;
    return readWith(MeetingStoreReader::read(std::move(bytes), locale, timeZone));
}

std::optional<FileMeetingPersistence::Loaded> FileMeetingPersistence::loadStore()
{
    MeetingStoreReader::Read read;
    std::optional<MeetingJournal::StoreFile> file;
    m_loadedFile.reset();
    forgetPendingAside();
    switch (readStoreFile(meetingsPath(), m_locale, m_timeZone, read, file)) {
    case FileState::readable:
        // The next write would lose the entries that did not read; the file they
        // are in goes aside first.
        m_droppedEntries = MeetingStoreReader::describe(read.dropped);
        m_storeAside = read.dropped.isEmpty() ? StoreAside::nothing : StoreAside::droppedEntries;
        m_journalAside = false;
        if (!read.dropped.isEmpty()) {
            qCWarning(lcMeeting).noquote() << "meeting store entries that do not read are left out:" << m_droppedEntries
                                           << "- meetings.json keeps them until it goes aside, before the next write";
            tellSetAside(SetAside{SetAside::What::entries, meetingsPath(), std::nullopt, true});
        }
        m_loadedFile = file;
        takeJournal(file, read.loaded);
        m_storeFile = file;
        takeLoaded(read.loaded);
        return std::move(read.loaded);
    case FileState::unreadable:
        // It stays as it is until the first write, which keeps a copy aside first.
        m_storeAside = StoreAside::unreadable;
        m_journalAside = false;
        tellSetAside(SetAside{SetAside::What::store, meetingsPath(), std::nullopt, true});
        // It names no live meeting meanwhile: the load of the live id does not
        // read it again.
        m_knownLiveID.emplace(std::nullopt);
        break;
    case FileState::missing: {
        // A journal without its store file (moved or deleted by hand) holds the
        // live meeting whole all the same.
        Loaded fromJournal;
        takeJournal(std::nullopt, fromJournal);
        if (m_journaled) {
            m_storeFile.reset();
            takeLoaded(fromJournal);
            return fromJournal;
        }
        break;
    }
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
        if (moveTo(roomsPath(), m_dir + QLatin1Char('/') + MeetingStoreFiles::roomsMigrated))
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
    const double time = legacyTime(legacy->value(QLatin1StringView("savedAt"))).value_or(m_clock->now());

    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.name = QStringLiteral("Recovered meeting");
    meeting.createdAt = time;
    meeting.updatedAt = time;
    meeting.state = state.toObject();

    if (writeStore({meeting}, std::nullopt)) {
        const QString target = m_dir + QStringLiteral("/meeting-migrated-") + stamp(time) + QStringLiteral(".json");
        if (moveTo(legacyMeetingPath(), target)) {
            qCInfo(lcMeeting) << "migrated meeting.json";
            // The copy names the meeting it became, so a delete of that meeting
            // finds it, whatever time the file gave it.
            QFile file(target);
            QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            file.close();
            if (const qsizetype open = bytes.indexOf('{'); open >= 0) {
                bytes.insert(open + 1, "\"meetingID\":\"" + MeetingStoreEncoder::uuidText(meeting.id).toLatin1() + "\",");
                if (!replaceFile(target, bytes))
                    MeetingJournal::syncFolder(m_dir);
            }
        }
    }
    return meeting;
}

std::optional<double> FileMeetingPersistence::legacyTime(const QJsonValue &savedAt)
{
    // A time too far off to be a date is no meeting time.
    if (savedAt.isDouble() && std::isfinite(savedAt.toDouble()) && std::abs(savedAt.toDouble()) < 1e11)
        return savedAt.toDouble();
    return std::nullopt;
}

QString FileMeetingPersistence::asideStem(const QString &prefix, const QString &suffix) const
{
    const QString base = m_dir + QLatin1Char('/') + prefix + stamp(m_clock->now());
    QString stem = base + suffix;
    for (int n = 2;
         QFileInfo::exists(stem + QStringLiteral(".json")) || QFileInfo::exists(stem + QStringLiteral(".journal")); ++n)
        stem = base + QLatin1Char('-') + QString::number(n) + suffix;
    return stem;
}

void FileMeetingPersistence::takeJournal(const std::optional<MeetingJournal::StoreFile> &file, Loaded &loaded)
{
    const JournalUse journal = readJournal(journalPath(), file, m_locale, m_timeZone, loaded);
    m_journaled = journal.laid;
    m_journalID = journal.laid ? journal.id : QUuid();
    m_journalSize = journal.laid ? journal.size : 0;
    // One that holds saves the load could not lay over the store goes aside
    // before anything is written; one that gave nothing else is another file's,
    // or holds no whole record, and the store already has all it can tell.
    if (journal.keep) {
        m_journalAside = true;
        m_journalAsideMeeting = journal.meeting;
        qCWarning(lcMeeting) << "meetings.journal holds saves the store does not take in; it goes aside, before the "
                                "next write";
        tellSetAside(SetAside{SetAside::What::journal, journalPath(), journal.meeting, true});
    } else if (!m_journaled && QFileInfo::exists(journalPath())) {
        m_journal.remove();
    }
}

void FileMeetingPersistence::takeLoaded(const Loaded &loaded)
{
    m_stored = loaded.meetings;
    m_storedLiveID = loaded.liveID;
    m_knownLiveID = loaded.liveID;
    m_writtenThisRun = false;
}

bool FileMeetingPersistence::putAside()
{
    if (!asidePending())
        return true;
    // The store's journal goes with a store that does not read; it names that
    // file, and the store that follows starts without one.
    const bool unreadable = m_storeAside == StoreAside::unreadable;
    // An unreadable store and its journal share one name, as a pair.
    const QString pair = unreadable ? asideStem(QStringLiteral("meetings-unreadable-")) : QString();
    // An unreadable store's journal is told with it, as the pair it is.
    std::optional<SetAside> pairedJournal;
    if (m_journalAside || unreadable) {
        m_journal.close();
        if (QFileInfo::exists(journalPath())) {
            const QString to = (unreadable ? pair
                                           : asideStem(QStringLiteral("meetings-journal-not-taken-in-"),
                                                       m_journalAsideMeeting
                                                           ? MeetingStoreFiles::ofMeeting(*m_journalAsideMeeting)
                                                           : QString())) +
                               QStringLiteral(".journal");
            // Moved, not kept beside: the store's journal name must not hold it
            // when the next journal starts.
            if (!moveTo(journalPath(), to)) {
                writeFailed(QStringLiteral("the meetings.journal there can't be moved aside, and would be lost"));
                return false;
            }
            if (unreadable)
                qCWarning(lcMeeting).noquote()
                    << "meeting journal of the unreadable store moved aside with it as" << QFileInfo(to).fileName();
            else
                qCWarning(lcMeeting).noquote() << "meeting journal kept aside as" << QFileInfo(to).fileName()
                                               << "with the saves the store could not take in";
            const SetAside aside{SetAside::What::journal, to, unreadable ? std::nullopt : m_journalAsideMeeting};
            if (unreadable)
                pairedJournal = aside;
            else
                tellSetAside(aside);
        }
        m_journaled = false;
        m_journalID = QUuid();
        m_journalAside = false;
    }
    if (m_storeAside != StoreAside::nothing) {
        // Gone since (moved by hand): nothing of it is left to lose.
        if (QFileInfo::exists(meetingsPath())) {
            const QString to = (unreadable ? pair : asideStem(QStringLiteral("meetings-with-unreadable-entries-"))) +
                               QStringLiteral(".json");
            if (!keepCopy(writtenFile(meetingsPath()), to)) {
                writeFailed(QStringLiteral("the meetings.json there can't be kept aside, and would be lost"));
                return false;
            }
            const QString name = QFileInfo(to).fileName();
            pairedJournal.reset();
            tellSetAside(SetAside{unreadable ? SetAside::What::store : SetAside::What::entries, to, std::nullopt});
            if (unreadable) {
                qCWarning(lcMeeting).noquote() << "meeting store unreadable, kept aside as" << name;
            } else {
                qCWarning(lcMeeting).noquote() << "meeting store has entries that do not read, kept aside whole as" << name;
                qCInfo(lcMeeting).noquote() << "kept in" << name << "and left out of the store:" << m_droppedEntries;
            }
        }
        // Not journaled over again: the write that follows replaces it.
        m_storeFile.reset();
        m_storeAside = StoreAside::nothing;
        m_droppedEntries.clear();
    }
    if (pairedJournal)
        tellSetAside(*pairedJournal);
    forgetPendingAside();
    // The names set aside outlast a power cut before the write replaces the store.
    MeetingJournal::syncFolder(m_dir);
    return true;
}

bool FileMeetingPersistence::writeStore(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    // A new id for each whole write, which a journal started over the file
    // names; and the journal there, should the write outlast it, is known to be
    // taken in. One that goes aside first is not.
    const MeetingStoreEncoder::WriteMarks marks{QUuid::createUuid(), m_journalAside ? QUuid() : m_journalID,
                                                m_journalAside ? 0 : m_journalSize};
    const std::optional<MeetingStoreEncoder::Encoded> encoded = m_encoder.encode(meetings, liveID, marks);
    if (!encoded) {
        writeFailed(QStringLiteral("a value has no JSON form"));
        return false;
    }
    if (!putAside())
        return false;
    AppPaths::makePrivateDir(m_dir);
    const QString target = writtenFile(meetingsPath());
    const QString targetDir = QFileInfo(target).path();
    if (const std::optional<QString> failure = replaceWhole(targetDir, target, encoded->chunks)) {
        writeFailed(*failure);
        return false;
    }
    if (m_storeFailures.ended())
        qCInfo(lcMeeting) << "meeting store written again";
    m_knownLiveID = liveID;
    // Nothing the new file replaces goes (the journal here, kept lists after it)
    // before its name is sure to outlast a power cut. Should the journal outlast
    // a crash instead, the new file names it as taken in, and no load reads it.
    MeetingJournal::syncFolder(targetDir);
    if (m_journal.isOpen() || QFileInfo::exists(journalPath()))
        m_journal.remove();
    m_journaled = false;
    m_journalID = QUuid();
    remember(meetings, liveID);
    m_storeFile = MeetingJournal::StoreFile{marks.writeID, marks.journalTakenIn, std::nullopt,
                                            marks.journalTakenInSize > 0 ? std::optional(marks.journalTakenInSize)
                                                                         : std::nullopt};
    m_grewFrom = m_storeFile->identity();
    m_writtenThisRun = true;
    ++m_wholeWrites;
    return true;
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
