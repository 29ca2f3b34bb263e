// What a person deletes goes from every file the store keeps it in: besides
// "meetings.json", the copies it set aside (a store or journal it could not take
// in, an older store it brought forward) and the lists a flush kept elsewhere.
// A copy is written again without the deleted meetings, and removed once all it
// still holds is in the store; what it holds of other meetings is never lost.
//
// A delete is owed from its first step on: before anything else, a record of
// it (the deleted meetings' ids and creation times, whether all but the live
// one went, and which was live; none of what they held) is written and synced
// beside the store, or where the store's folder refuses it, in the first keep
// folder that takes it. Then the store is written without them, the copies
// lose them, and each folder it wrote in is synced; only then does the record
// go, and once it has gone the delete is finished (Deletion::finished). Until then,
// unfinishedDelete() says where it is held up, and why, and each whole write
// of the store and each retry (retryDelete()) tries again. A load
// that finds a record leaves its meetings out of what it read (the store, its
// journal, the kept lists) and finishes the delete first, so a kill or a power
// cut at any step leaves the meetings listed (nothing of the delete is on the
// disk yet) or on no file the store wrote.
//
// A record may outlive its run by many starts (a folder that refuses writes),
// and takes only what its delete took: the meetings by id, and on a delete of
// all, whatever the files it names held then (entries whose id doesn't read, a
// copy that doesn't read at all, meetings only a copy kept). A meeting made
// after the delete, and any file written since, keeps all it holds.
#include "meetings/FileMeetingPersistence.h"

#include "meetings/MeetingJournal.h"
#include "meetings/MeetingStoreEncoder.h"
#include "meetings/MeetingStoreFiles.h"
#include "meetings/MeetingStoreReader.h"
#include "meetings/MeetingsLog.h"
#include "meetings/UnsavedMeetings.h"
#include "platform/base/AppPaths.h"
#include "platform/base/JsonRead.h"
#include "platform/base/SerialQueue.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Why a file that holds a deleted meeting can't be changed: a file or folder
// that refuses writes is told as the store's own write is.
QString refusal(const QString &path, const QString &failure)
{
    return MeetingStoreFiles::refusal(QFileInfo(path).path(), path, failure);
}

} // namespace

// Which meetings a delete takes: the deleted ones, by id; and on a delete of
// all, of a file it names, every entry but the live one's, those whose id
// can't be read included.
class FileMeetingPersistence::Doomed
{
public:
    explicit Doomed(const Owed &owed) : m_owed(owed)
    {
        for (const Meeting &meeting : owed.deletion.meetings)
            m_ids.insert(meeting.id);
    }

    // Whether the file whose bytes these are held the meetings at a delete of all.
    bool held(const QByteArray &bytes) const
    {
        return m_owed.deletion.allButLive && m_owed.files.contains(digest(bytes));
    }
    // The same of the file at `path`, read only for a delete of all.
    bool heldAt(const QString &path) const { return m_owed.deletion.allButLive && held(readAll(path)); }
    // Whether an entry (its id, none when it doesn't read) of a file goes.
    bool goes(const std::optional<QUuid> &id, bool held) const
    {
        if (!id)
            return held;
        return m_ids.contains(*id) || (held && id != m_owed.deletion.liveID);
    }
    const QSet<QUuid> &ids() const { return m_ids; }
    const QList<Meeting> &meetings() const { return m_owed.deletion.meetings; }
    std::optional<QUuid> live() const { return m_owed.deletion.liveID; }
    // Whether a text that does not read names a deleted meeting as one of its
    // own: all it can tell of what it holds.
    bool namedIn(const QByteArray &bytes) const
    {
        return std::any_of(m_ids.cbegin(), m_ids.cend(), [&](const QUuid &id) { return mentions(bytes, id); });
    }
    static bool mentions(const QByteArray &bytes, const QUuid &id)
    {
        return bytes.contains("\"id\":\"" + MeetingStoreEncoder::uuidText(id).toLatin1() + '"');
    }
    static QByteArray digest(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }

private:
    const Owed &m_owed;
    QSet<QUuid> m_ids;
};

namespace {

const QString kOwedPattern = QStringLiteral("deleted-meetings-*.json");

// The copies the store sets aside beside itself.
const QStringList kStoreCopies{QStringLiteral("meetings-unreadable-*.json"),
                               QStringLiteral("meetings-with-unreadable-entries-*.json")};
const QStringList kJournalCopies{QStringLiteral("meetings-unreadable-*.journal"),
                                 QStringLiteral("meetings-journal-not-taken-in-*.journal")};
const QString kLegacyCopyPrefix = QStringLiteral("meeting-migrated-");

QByteArray owedRecord(const QString &storeDir, const MeetingPersisting::Deletion &deletion, const QSet<QByteArray> &files)
{
    QJsonArray meetings;
    for (const Meeting &meeting : deletion.meetings)
        meetings.append(QJsonObject{{QStringLiteral("id"), MeetingStoreEncoder::uuidText(meeting.id)},
                                    {QStringLiteral("createdAt"), meeting.createdAt}});
    QStringList held(files.cbegin(), files.cend());
    held.sort();
    QJsonObject root{{QStringLiteral("store"), storeDir},
                     {QStringLiteral("meetings"), meetings},
                     {QStringLiteral("allButLive"), deletion.allButLive},
                     {QStringLiteral("liveID"),
                      deletion.liveID ? QJsonValue(MeetingStoreEncoder::uuidText(*deletion.liveID)) : QJsonValue::Null}};
    if (deletion.allButLive)
        root.insert(QStringLiteral("files"), QJsonArray::fromStringList(held));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The one meeting a journal holds: the live one when it was written, as its
// first record or, where that does not read, its name tells. None when neither does.
std::optional<QUuid> meetingOfJournal(const QString &path)
{
    const std::optional<QUuid> named = MeetingStoreFiles::meetingNamedBy(QFileInfo(path).fileName());
    const std::optional<MeetingJournal::Contents> journal = MeetingJournal::read(path);
    if (!journal || journal->records.isEmpty())
        return named;
    QJsonObject object;
    if (journal->whole) {
        object = QJsonDocument::fromJson(journal->records.first().text)
                     .object()
                     .value(QLatin1StringView("meetings"))
                     .toArray()
                     .at(0)
                     .toObject();
    } else if (const std::optional<MeetingJournal::Entry> first = MeetingJournal::replay(
                   journal->records, [](const MeetingJournal::Entry &) { return false; })) {
        object = QJsonDocument::fromJson(first->parts.value(0)).object();
    }
    const std::optional<QUuid> read = MeetingStoreReader::parseUuid(object.value(QLatin1StringView("id")).toString());
    return read ? read : named;
}

} // namespace

// The delete a record owes, when it is one of the store in `storeDir`. A record
// beside the store is its own, wherever the folder was copied or restored to;
// one in a keep folder names the store it is for. An earlier version's record
// of a delete of all names no files: it takes its meetings by id alone.
std::optional<FileMeetingPersistence::Owed> FileMeetingPersistence::readOwed(const QString &path,
                                                                             const std::optional<QString> &storeDir)
{
    const std::optional<QJsonObject> root = JsonRead::objectInFile(path);
    if (!root || (storeDir && root->value(QLatin1StringView("store")).toString() != *storeDir))
        return std::nullopt;
    Owed owed;
    owed.record = path;
    MeetingPersisting::Deletion &deletion = owed.deletion;
    const QJsonArray meetings = root->value(QLatin1StringView("meetings")).toArray();
    for (const QJsonValue &value : meetings) {
        const QJsonObject object = value.toObject();
        const std::optional<QUuid> id = MeetingStoreReader::parseUuid(object.value(QLatin1StringView("id")).toString());
        if (!id)
            continue;
        Meeting meeting;
        meeting.id = *id;
        meeting.createdAt = object.value(QLatin1StringView("createdAt")).toDouble();
        deletion.meetings.append(meeting);
    }
    deletion.allButLive = root->value(QLatin1StringView("allButLive")).toBool();
    deletion.liveID = MeetingStoreReader::parseUuid(root->value(QLatin1StringView("liveID")).toString());
    const QJsonArray files = root->value(QLatin1StringView("files")).toArray();
    for (const QJsonValue &file : files) {
        if (file.isString())
            owed.files.insert(file.toString().toLatin1());
    }
    return owed;
}

void FileMeetingPersistence::erase(const Deletion &deletion)
{
    m_queue->async([this, deletion] { eraseOnQueue(deletion); });
}

void FileMeetingPersistence::eraseOnQueue(const Deletion &deletion)
{
    Owed owed{{}, deletion, deletion.allButLive ? filesHeld() : QSet<QByteArray>()};
    owed.record = oweDeletion(owed);
    m_owed.append(std::move(owed));
    QSet<QUuid> ids;
    for (const Meeting &meeting : deletion.meetings)
        ids.insert(meeting.id);
    QList<Meeting> left;
    for (const Meeting &meeting : std::as_const(m_latest.meetings)) {
        if (!ids.contains(meeting.id))
            left.append(meeting);
    }
    // The store loses them first (the save that follows finds it written),
    // then the copies; where the store can't be written, the record stays for
    // the next whole write, or the next load, to finish.
    if (left.size() != m_latest.meetings.size())
        writeList(left, m_latest.liveID);
    settleOwed();
}

QSet<QByteArray> FileMeetingPersistence::filesHeld() const
{
    QStringList paths{meetingsPath(), journalPath(), m_dir + QLatin1Char('/') + MeetingStoreFiles::roomsMigrated};
    const QDir dir(m_dir);
    const QStringList names = dir.entryList(kStoreCopies + kJournalCopies + QStringList{kLegacyCopyPrefix + "*.json"},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        paths.append(dir.filePath(name));
    for (const UnsavedMeetings::Kept &kept : UnsavedMeetings::find(m_keepFolders, m_dir, m_locale, m_timeZone))
        paths.append(kept.path);
    QSet<QByteArray> files;
    for (const QString &path : std::as_const(paths)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (hash.addData(&file))
            files.insert(hash.result().toHex());
    }
    return files;
}

QString FileMeetingPersistence::oweDeletion(const Owed &owed)
{
    const QByteArray record = owedRecord(m_dir, owed.deletion, owed.files);
    const QString name = kOwedPattern.left(kOwedPattern.indexOf(QLatin1Char('*'))) +
                         MeetingStoreEncoder::uuidText(QUuid::createUuid()) + QStringLiteral(".json");
    QStringList failures;
    for (const QString &folder : QStringList{m_dir} + m_keepFolders) {
        if (folder != m_dir && !AppPaths::makePrivateDir(folder))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        if (const std::optional<QString> failure = replaceFile(path, record)) {
            failures.append(folder + QStringLiteral(": ") + *failure);
            continue;
        }
        // On the disk, if not sure to outlast a power cut: the delete goes on,
        // and the record stays until a sync of every folder it touched works.
        if (!MeetingJournal::syncFolder(folder))
            qCWarning(lcMeeting).noquote() << "the record of a delete can't be synced in" << folder;
        return path;
    }
    qCWarning(lcMeeting).noquote() << "a delete can't be recorded before it is made, so a crash may leave it half done:"
                                   << failures.join(QStringLiteral("; "));
    return {};
}

QList<FileMeetingPersistence::Owed> FileMeetingPersistence::findOwed() const
{
    QList<Owed> owed;
    for (const QString &folder : QStringList{m_dir} + m_keepFolders) {
        const QDir dir(folder);
        const QStringList names = dir.entryList({kOwedPattern}, QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString &name : names) {
            const std::optional<QString> store = folder == m_dir ? std::nullopt : std::optional<QString>(m_dir);
            if (std::optional<Owed> one = readOwed(dir.filePath(name), store))
                owed.append(std::move(*one));
        }
    }
    return owed;
}

bool FileMeetingPersistence::dropOwed(Loaded &loaded) const
{
    QSet<QUuid> ids;
    for (const Owed &owed : m_owed) {
        for (const Meeting &meeting : owed.deletion.meetings)
            ids.insert(meeting.id);
    }
    const qsizetype before = loaded.meetings.size();
    loaded.meetings.removeIf([&](const Meeting &meeting) { return ids.contains(meeting.id); });
    const bool heldByStore = std::any_of(m_stored.cbegin(), m_stored.cend(),
                                         [&](const Meeting &meeting) { return ids.contains(meeting.id); });
    return loaded.meetings.size() != before || heldByStore;
}

void FileMeetingPersistence::settleOwed()
{
    if (m_owed.isEmpty())
        return;
    m_unfinishedNow.reset();
    // No write is under way on the queue: what one killed midway left goes too.
    removeStaleTemporaries();
    QSet<QUuid> inStore;
    for (const Meeting &meeting : std::as_const(m_latest.meetings))
        inStore.insert(meeting.id);
    bool inStoreFile = false;
    for (const Owed &owed : std::as_const(m_owed)) {
        const Doomed doomed(owed);
        inStoreFile = inStoreFile || std::any_of(m_stored.cbegin(), m_stored.cend(), [&](const Meeting &meeting) {
                          return doomed.ids().contains(meeting.id);
                      });
    }
    // The store file is the first place a person's meetings are read from.
    if (inStoreFile)
        unfinishedAt(storeFileFolder(), m_writeFailure.isEmpty() ? QStringLiteral("not written") : m_writeFailure);
    bool erased = true;
    for (const Owed &owed : std::as_const(m_owed))
        erased = eraseCopies(Doomed(owed), inStore) && erased;
    // The store's write and the removals and rewrites here outlast a power cut
    // before the record goes, or the record stays for the next try.
    const bool synced = syncTouchedFolders();
    if (inStoreFile || !erased || !synced) {
        stayOwed();
        return;
    }
    // A record left would have the next start take its meetings again, and
    // say it deleted them: a delete is finished, and said so, by the try that
    // removes its record. One whose record stays is owed, and tried again.
    QList<Owed> left;
    for (Owed &owed : m_owed) {
        if (!owed.record.isEmpty()) {
            QFile record(owed.record);
            if (!record.remove()) {
                unfinishedAt(owed.record, refusal(owed.record, record.errorString()));
                left.append(std::move(owed));
                continue;
            }
        }
        // Said before the sync: a kill there finds the record gone, and no
        // later start would say it.
        sayFinished(owed);
        if (!owed.record.isEmpty())
            MeetingJournal::syncFolder(QFileInfo(owed.record).path());
    }
    m_owed = std::move(left);
    if (!m_owed.isEmpty()) {
        stayOwed();
        return;
    }
    if (unfinishedDelete())
        qCInfo(lcMeeting) << "the delete left owed is finished";
    m_deleteTouched.clear();
    m_warnedWhileOwed.clear();
    tellUnfinished(std::nullopt);
}

void FileMeetingPersistence::stayOwed()
{
    const bool earlier = std::any_of(m_owed.cbegin(), m_owed.cend(), [](const Owed &owed) { return owed.earlier; });
    const UnfinishedDelete unfinished = m_unfinishedNow.value_or(
        UnfinishedDelete{m_dir, QStringLiteral("not finished")});
    if (unfinishedDelete() != unfinished)
        qCWarning(lcMeeting).noquote() << (earlier ? "a delete an earlier run left owed" : "a delete")
                                       << "isn't finished:" << unfinished.path << "(" + unfinished.reason + ");"
                                       << "it stays owed";
    tellUnfinished(unfinished);
}

void FileMeetingPersistence::sayFinished(const Owed &owed)
{
    // This run's own deletes are told by whoever made them.
    if (!owed.earlier) {
        if (owed.deletion.finished)
            owed.deletion.finished();
        return;
    }
    if (owed.deletion.allButLive) {
        qCInfo(lcMeeting, "deleted %lld meetings, a delete an earlier run left owed",
               static_cast<long long>(owed.deletion.meetings.size()));
        return;
    }
    for (const Meeting &meeting : owed.deletion.meetings)
        qCInfo(lcMeeting, "meeting deleted %s, a delete an earlier run left owed",
               qPrintable(MeetingStoreEncoder::uuidText(meeting.id)));
}

void FileMeetingPersistence::retryDelete()
{
    m_queue->async([this] { settleOwed(); });
}

void FileMeetingPersistence::warnWhileOwed(const QString &line)
{
    // A delete held up is tried again every few seconds: the log says each
    // reason once, not at every try.
    if (m_warnedWhileOwed.contains(line))
        return;
    m_warnedWhileOwed.insert(line);
    qCWarning(lcMeeting).noquote() << line;
}

bool FileMeetingPersistence::syncTouchedFolders()
{
    QStringList folders{m_dir, storeFileFolder()};
    for (const Owed &owed : std::as_const(m_owed)) {
        if (!owed.record.isEmpty())
            folders.append(QFileInfo(owed.record).path());
    }
    // A keep folder that holds no list of this store was never written in for
    // it: one that can't even be opened (another user's, a file in its place)
    // holds nothing a delete must wait for.
    folders += QStringList(m_deleteTouched.cbegin(), m_deleteTouched.cend());
    folders.removeDuplicates();
    bool synced = true;
    for (const QString &folder : std::as_const(folders)) {
        if (!MeetingJournal::syncFolder(folder)) {
            unfinishedAt(folder, qt_error_string(errno));
            synced = false;
        }
    }
    return synced;
}

void FileMeetingPersistence::unfinishedAt(const QString &path, const QString &reason)
{
    if (!m_unfinishedNow)
        m_unfinishedNow = UnfinishedDelete{path, reason};
}

bool FileMeetingPersistence::eraseCopies(const Doomed &doomed, const QSet<QUuid> &inStore)
{
    bool erased = true;
    const QDir dir(m_dir);
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
    const QStringList copies = dir.entryList(kStoreCopies, files);
    for (const QString &name : copies)
        erased = eraseFromStoreCopy(dir.filePath(name), doomed, inStore) && erased;
    const QStringList journals = dir.entryList(kJournalCopies, files);
    for (const QString &name : journals) {
        const QString path = dir.filePath(name);
        const bool held = doomed.heldAt(path);
        const std::optional<QUuid> meeting = meetingOfJournal(path);
        bool goes = false;
        if (meeting) {
            goes = doomed.goes(meeting, held);
        } else {
            // Not even its first record reads, and the damage may have taken the
            // id it was written under: only the ids it still names tell. A
            // journal holds one meeting's saves, so one that names a deleted
            // meeting and not the live one is that meeting's; any other may be
            // the live meeting's, with its newest saves, and goes only with a
            // delete of all it was there for when none was live.
            const QByteArray bytes = readAll(path);
            const bool namesLive = doomed.live() && Doomed::mentions(bytes, *doomed.live());
            goes = (doomed.namedIn(bytes) && !namesLive) || (held && !doomed.live());
        }
        if (goes)
            erased = removeCopy(path, QStringLiteral("it held the saves of a deleted meeting")) && erased;
    }
    erased = eraseFromOlderStores(doomed, inStore) && erased;
    for (const UnsavedMeetings::Kept &kept : UnsavedMeetings::find(m_keepFolders, m_dir, m_locale, m_timeZone)) {
        const bool held = doomed.heldAt(kept.path);
        QString failure;
        if (!UnsavedMeetings::drop(
                kept.path, [&](const std::optional<QUuid> &id) { return doomed.goes(id, held); }, failure))
            continue;
        if (failure.isEmpty()) {
            m_deleteTouched.insert(QFileInfo(kept.path).path());
            continue;
        }
        warnWhileOwed(QStringLiteral("a deleted meeting stays in %1 - %2").arg(kept.path, failure));
        unfinishedAt(kept.path, refusal(kept.path, failure));
        erased = false;
    }
    return erased;
}

bool FileMeetingPersistence::eraseFromStoreCopy(const QString &path, const Doomed &doomed, const QSet<QUuid> &inStore)
{
    const QByteArray bytes = readAll(path);
    const bool held = doomed.held(bytes);
    const std::optional<MeetingStoreReader::Read> read = MeetingStoreReader::read(bytes, m_locale, m_timeZone);
    if (!read) {
        // Its entries can't be told apart. All of them go with every meeting
        // it held; one meeting can't be taken out of it.
        if (held)
            return removeCopy(path, QStringLiteral("every meeting was deleted"));
        if (doomed.namedIn(bytes))
            warnWhileOwed(QFileInfo(path).fileName() +
                          QStringLiteral(" mentions a deleted meeting, but does not read; it stays as it is"));
        return true;
    }
    QList<MeetingStoreReader::Read::Entry> kept;
    bool others = false; // it holds what the store lacks
    for (const MeetingStoreReader::Read::Entry &entry : read->entryList) {
        if (doomed.goes(entry.id, held))
            continue;
        kept.append(entry);
        others = others || !entry.read || !inStore.contains(*entry.id);
    }
    return settleCopy(path, kept.size() != read->entryList.size(), others, [&] {
        const MeetingStoreReader::Read::Entry &first = read->entryList.first();
        const MeetingStoreReader::Read::Entry &last = read->entryList.last();
        QByteArray cleaned = bytes.left(first.offset);
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (i > 0)
                cleaned += ',';
            cleaned += bytes.mid(kept.at(i).offset, kept.at(i).size);
        }
        return cleaned + bytes.mid(last.offset + last.size);
    });
}

bool FileMeetingPersistence::eraseFromOlderStores(const Doomed &doomed, const QSet<QUuid> &inStore)
{
    bool erased = true;
    // The room list brought forward: its rooms are meetings of the store.
    const QString rooms = m_dir + QLatin1Char('/') + MeetingStoreFiles::roomsMigrated;
    const bool roomsHeld = doomed.heldAt(rooms);
    if (std::optional<QJsonObject> root = JsonRead::objectInFile(rooms)) {
        const QJsonArray all = root->value(QLatin1StringView("rooms")).toArray();
        QJsonArray kept;
        bool others = false;
        for (const QJsonValue &room : all) {
            const std::optional<QUuid> id = MeetingStoreReader::parseUuid(
                room.toObject().value(QLatin1StringView("id")).toString());
            if (doomed.goes(id, roomsHeld))
                continue;
            kept.append(room);
            others = others || !id || !inStore.contains(*id);
        }
        erased = settleCopy(rooms, kept.size() != all.size(), others, [&] {
            root->insert(QStringLiteral("rooms"), kept);
            return QJsonDocument(*root).toJson(QJsonDocument::Compact);
        });
    } else if (roomsHeld) {
        erased = removeCopy(rooms, QStringLiteral("every meeting was deleted"));
    }
    // The single meeting of the oldest store became one meeting of the store,
    // under an id of its own, which the copy names. A copy an earlier version
    // made names none: its meeting was created when the file was saved, or,
    // where that time was no date, at the time its name carries.
    const QDir dir(m_dir);
    const QStringList legacy = dir.entryList({kLegacyCopyPrefix + QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
    for (const QString &name : legacy) {
        const QString path = dir.filePath(name);
        const bool held = doomed.heldAt(path);
        const QJsonObject copy = JsonRead::objectInFile(path).value_or(QJsonObject());
        bool deleted = false;
        if (const std::optional<QUuid> id = MeetingStoreReader::parseUuid(
                copy.value(QLatin1StringView("meetingID")).toString())) {
            deleted = doomed.goes(id, held);
        } else {
            const std::optional<double> savedAt = legacyTime(copy.value(QLatin1StringView("savedAt")));
            const QString named = name.mid(kLegacyCopyPrefix.size()).chopped(5);
            deleted = held ||
                      std::any_of(doomed.meetings().cbegin(), doomed.meetings().cend(), [&](const Meeting &meeting) {
                          return savedAt ? meeting.createdAt == *savedAt : stamp(meeting.createdAt) == named;
                      });
        }
        if (deleted)
            erased = removeCopy(path, QStringLiteral("its meeting was deleted")) && erased;
    }
    return erased;
}

bool FileMeetingPersistence::settleCopy(const QString &path, bool lost, bool holdsOthers,
                                        const std::function<QByteArray()> &cleaned)
{
    if (!lost)
        return true;
    if (!holdsOthers)
        return removeCopy(path, QStringLiteral("all else it held is in the store"));
    if (const std::optional<QString> failure = replaceFile(path, cleaned())) {
        warnWhileOwed(QStringLiteral("%1 holds a deleted meeting and can't be written without it: %2")
                          .arg(QFileInfo(path).fileName(), *failure));
        unfinishedAt(path, refusal(path, *failure));
        return false;
    }
    qCInfo(lcMeeting).noquote() << "took the deleted meetings out of" << QFileInfo(path).fileName();
    return true;
}

bool FileMeetingPersistence::removeCopy(const QString &path, const QString &why)
{
    QFile file(path);
    if (file.remove()) {
        qCInfo(lcMeeting).noquote() << "removed" << QFileInfo(path).fileName() << "kept aside:" << why;
        return true;
    }
    warnWhileOwed(QFileInfo(path).fileName() + QStringLiteral(" holds a deleted meeting and can't be removed"));
    unfinishedAt(path, refusal(path, file.errorString()));
    return false;
}
