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
    // The ids whose mention in a text that can't be read tells it holds them.
    QList<QUuid> named() const { return m_ids.values(); }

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

// How a meeting's id stands in any of the store's texts.
QByteArray idKey(const QUuid &id)
{
    return "\"id\":\"" + MeetingStoreEncoder::uuidText(id).toLatin1() + '"';
}

bool mentions(const QByteArray &bytes, const QUuid &id)
{
    return bytes.contains(idKey(id));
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
                     .first()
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
            goes = doomed.all() ? !(doomed.live() && mentions(bytes, *doomed.live()))
                                : std::any_of(doomed.named().cbegin(), doomed.named().cend(),
                                              [&](const QUuid &id) { return mentions(bytes, id); });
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
        } else if (std::any_of(doomed.named().cbegin(), doomed.named().cend(),
                               [&](const QUuid &id) { return mentions(bytes, id); })) {
            qCWarning(lcMeeting).noquote()
                << QFileInfo(path).fileName() << "mentions a deleted meeting, but does not read; it stays as it is";
        }
        return;
    }
    // Each entry's id, in the file's order: those that read, and those that
    // did not, with their ids where that much read.
    QList<std::optional<QUuid>> ids;
    QList<bool> readWhole;
    qsizetype nextRead = 0;
    qsizetype nextDropped = 0;
    for (qsizetype place = 1; place <= read->entries; ++place) {
        if (nextDropped < read->dropped.size() && read->dropped.at(nextDropped).place == place) {
            ids.append(read->dropped.at(nextDropped++).id);
            readWhole.append(false);
        } else {
            ids.append(read->loaded.meetings.at(nextRead++).id);
            readWhole.append(true);
        }
    }
    QList<qsizetype> kept;
    bool others = false; // it holds what the store lacks
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (doomed(ids.at(i)))
            continue;
        kept.append(i);
        others = others || !readWhole.at(i) || !inStore.contains(*ids.at(i));
    }
    if (kept.size() == ids.size())
        return;
    if (!others) {
        removeCopy(path, QStringLiteral("all else it held is in the store"));
        return;
    }
    const auto &spans = read->entrySpans;
    QByteArray cleaned = bytes.left(spans.first().first);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i > 0)
            cleaned += ',';
        cleaned += bytes.mid(spans.at(kept.at(i)).first, spans.at(kept.at(i)).second);
    }
    cleaned += bytes.mid(spans.last().first + spans.last().second);
    rewriteCopy(path, cleaned);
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
        if (kept.size() != all.size()) {
            if (!others) {
                removeCopy(rooms, QStringLiteral("all else it held is in the store"));
            } else {
                root->insert(QStringLiteral("rooms"), kept);
                rewriteCopy(rooms, QJsonDocument(*root).toJson(QJsonDocument::Compact));
            }
        }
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

void FileMeetingPersistence::removeCopy(const QString &path, const QString &why)
{
    if (QFile::remove(path))
        qCInfo(lcMeeting).noquote() << "removed" << QFileInfo(path).fileName() << "kept aside:" << why;
    else
        qCWarning(lcMeeting).noquote() << QFileInfo(path).fileName() << "holds a deleted meeting and can't be removed";
}

void FileMeetingPersistence::rewriteCopy(const QString &path, const QByteArray &bytes)
{
    if (const std::optional<QString> failure = replaceFile(path, bytes))
        qCWarning(lcMeeting).noquote() << QFileInfo(path).fileName()
                                       << "holds a deleted meeting and can't be written without it:" << *failure;
    else
        qCInfo(lcMeeting).noquote() << "took the deleted meetings out of" << QFileInfo(path).fileName();
}
