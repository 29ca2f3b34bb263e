// What a person deletes goes from every file the store keeps it in: besides
// "meetings.json", the copies it set aside (a store or journal it could not take
// in, an older store it brought forward) and the lists a flush kept elsewhere.
// A copy is written again without the deleted meetings, and removed once all it
// still holds is in the store; what it holds of other meetings is never lost.
#include "meetings/FileMeetingPersistence.h"

#include "meetings/MeetingStoreEncoder.h"
#include "meetings/MeetingStoreFiles.h"
#include "meetings/MeetingStoreReader.h"
#include "meetings/MeetingsLog.h"
#include "meetings/UnsavedMeetings.h"
#include "platform/base/JsonRead.h"
#include "platform/base/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

// Which meetings go, by id: the deleted ones, or on a delete of all, every one
// but the live one, and any entry whose id can't be read.
class FileMeetingPersistence::Doomed
{
public:
    explicit Doomed(const MeetingPersisting::Deletion &deletion) : m_deletion(deletion)
    {
        for (const Meeting &meeting : deletion.meetings)
            m_ids.insert(meeting.id);
    }

    bool operator()(const std::optional<QUuid> &id) const
    {
        if (m_deletion.allButLive)
            return !id || id != m_deletion.liveID;
        return id && m_ids.contains(*id);
    }
    bool all() const { return m_deletion.allButLive; }
    const QList<Meeting> &meetings() const { return m_deletion.meetings; }
    std::optional<QUuid> live() const { return m_deletion.liveID; }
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

private:
    const MeetingPersisting::Deletion &m_deletion;
    QSet<QUuid> m_ids;
};

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The one meeting a journal holds: the live one when it was written. None when
// not even its first record reads.
std::optional<QUuid> meetingOfJournal(const QString &path)
{
    const std::optional<MeetingJournal::Contents> journal = MeetingJournal::read(path);
    if (!journal || journal->records.isEmpty())
        return std::nullopt;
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
    return MeetingStoreReader::parseUuid(object.value(QLatin1StringView("id")).toString());
}

} // namespace

void FileMeetingPersistence::erase(const Deletion &deletion)
{
    m_queue->async([this, deletion] { eraseOnQueue(deletion); });
}

void FileMeetingPersistence::eraseOnQueue(const Deletion &deletion)
{
    const Doomed doomed(deletion);
    // No write is under way on the queue: what one killed midway left goes too.
    removeStaleTemporaries();
    QSet<QUuid> inStore;
    for (const Meeting &meeting : std::as_const(m_latest.meetings))
        inStore.insert(meeting.id);
    const QDir dir(m_dir);
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
    const QStringList copies = dir.entryList(
        {QStringLiteral("meetings-unreadable-*.json"), QStringLiteral("meetings-with-unreadable-entries-*.json")}, files);
    for (const QString &name : copies)
        eraseFromStoreCopy(dir.filePath(name), doomed, inStore);
    const QStringList journals = dir.entryList(
        {QStringLiteral("meetings-unreadable-*.journal"), QStringLiteral("meetings-journal-not-taken-in-*.journal")},
        files);
    for (const QString &name : journals) {
        const QString path = dir.filePath(name);
        const std::optional<QUuid> meeting = meetingOfJournal(path);
        bool goes = false;
        if (meeting) {
            goes = doomed(meeting);
        } else {
            // Not even its first record reads: what it mentions tells.
            const QByteArray bytes = readAll(path);
            goes = doomed.all() ? !(doomed.live() && Doomed::mentions(bytes, *doomed.live())) : doomed.namedIn(bytes);
        }
        if (goes)
            removeCopy(path, QStringLiteral("it held the saves of a deleted meeting"));
    }
    eraseFromOlderStores(doomed, inStore);
    for (const UnsavedMeetings::Kept &kept : UnsavedMeetings::find(m_keepFolders, m_dir, m_locale, m_timeZone)) {
        QString failure;
        if (UnsavedMeetings::drop(kept.path, doomed, failure) && !failure.isEmpty())
            qCWarning(lcMeeting).noquote() << "a deleted meeting stays in" << kept.path << "-" << failure;
    }
}

void FileMeetingPersistence::eraseFromStoreCopy(const QString &path, const Doomed &doomed, const QSet<QUuid> &inStore)
{
    const QByteArray bytes = readAll(path);
    const std::optional<MeetingStoreReader::Read> read = MeetingStoreReader::read(bytes, m_locale, m_timeZone);
    if (!read) {
        // Its entries can't be told apart. All of them go with every meeting;
        // one meeting can't be taken out of it.
        if (doomed.all()) {
            removeCopy(path, QStringLiteral("every meeting was deleted"));
        } else if (doomed.namedIn(bytes)) {
            qCWarning(lcMeeting).noquote()
                << QFileInfo(path).fileName() << "mentions a deleted meeting, but does not read; it stays as it is";
        }
        return;
    }
    QList<MeetingStoreReader::Read::Entry> kept;
    bool others = false; // it holds what the store lacks
    for (const MeetingStoreReader::Read::Entry &entry : read->entryList) {
        if (doomed(entry.id))
            continue;
        kept.append(entry);
        others = others || !entry.read || !inStore.contains(*entry.id);
    }
    settleCopy(path, kept.size() != read->entryList.size(), others, [&] {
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

void FileMeetingPersistence::eraseFromOlderStores(const Doomed &doomed, const QSet<QUuid> &inStore)
{
    // The room list brought forward: its rooms are meetings of the store.
    const QString rooms = m_dir + QLatin1Char('/') + MeetingStoreFiles::roomsMigrated;
    if (std::optional<QJsonObject> root = JsonRead::objectInFile(rooms)) {
        const QJsonArray all = root->value(QLatin1StringView("rooms")).toArray();
        QJsonArray kept;
        bool others = false;
        for (const QJsonValue &room : all) {
            const std::optional<QUuid> id = MeetingStoreReader::parseUuid(
                room.toObject().value(QLatin1StringView("id")).toString());
            if (doomed(id))
                continue;
            kept.append(room);
            others = others || !id || !inStore.contains(*id);
        }
        settleCopy(rooms, kept.size() != all.size(), others, [&] {
            root->insert(QStringLiteral("rooms"), kept);
            return QJsonDocument(*root).toJson(QJsonDocument::Compact);
        });
    } else if (doomed.all() && QFileInfo::exists(rooms)) {
        removeCopy(rooms, QStringLiteral("every meeting was deleted"));
    }
    // The single meeting of the oldest store became one meeting of the store,
    // created at the time the file was saved, under an id of its own.
    const QDir dir(m_dir);
    const QStringList legacy = dir.entryList({QStringLiteral("meeting-migrated-*.json")}, QDir::Files | QDir::Hidden);
    for (const QString &name : legacy) {
        const QString path = dir.filePath(name);
        const QJsonValue savedAt = JsonRead::objectInFile(path).value_or(QJsonObject()).value(QLatin1StringView("savedAt"));
        const bool deleted = savedAt.isDouble() &&
                             std::any_of(doomed.meetings().cbegin(), doomed.meetings().cend(),
                                         [&](const Meeting &meeting) { return meeting.createdAt == savedAt.toDouble(); });
        if (doomed.all() || deleted)
            removeCopy(path, QStringLiteral("its meeting was deleted"));
    }
}

void FileMeetingPersistence::settleCopy(const QString &path, bool lost, bool holdsOthers,
                                        const std::function<QByteArray()> &cleaned)
{
    if (!lost)
        return;
    if (!holdsOthers)
        removeCopy(path, QStringLiteral("all else it held is in the store"));
    else if (const std::optional<QString> failure = replaceFile(path, cleaned()))
        qCWarning(lcMeeting).noquote() << QFileInfo(path).fileName()
                                       << "holds a deleted meeting and can't be written without it:" << *failure;
    else
        qCInfo(lcMeeting).noquote() << "took the deleted meetings out of" << QFileInfo(path).fileName();
}

void FileMeetingPersistence::removeCopy(const QString &path, const QString &why)
{
    if (QFile::remove(path))
        qCInfo(lcMeeting).noquote() << "removed" << QFileInfo(path).fileName() << "kept aside:" << why;
    else
        qCWarning(lcMeeting).noquote() << QFileInfo(path).fileName() << "holds a deleted meeting and can't be removed";
}
