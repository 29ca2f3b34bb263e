/*
 * Carries a meeting list over a quit as JSON files and merges it back at a later start. keep()
 * encodes the list and tries the folders in turn until one takes a new file. find() reads back the
 * files whose "keptFrom" matches the cleaned store path and sorts them oldest first, the order
 * takeIn() needs because a later list can replace an earlier one. drop() edits the raw JSON of one
 * file without decoding its meetings. Both writers go through writeWhole() and then sync the
 * folder.
 */
#include "meetings/UnsavedMeetings.h"

#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingStoreEncoder.h"
#include "meetings/MeetingStoreReader.h"
#include "platform/base/AppPaths.h"
#include "platform/base/JsonRead.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <unistd.h>

namespace UnsavedMeetings {

namespace {

const QString kFolder = QStringLiteral("/Kestro/unsaved-meetings");

// The write id is preferred, the file facts come second, and null stands for no identity at all.
// readIdentity() must accept each of these forms.
QJsonValue identityValue(const std::optional<MeetingJournal::StoreIdentity> &identity)
{
    if (!identity)
        return QJsonValue::Null;
    if (!identity->writeID.isNull())
        return QJsonObject{{QStringLiteral("writeID"), MeetingStoreEncoder::uuidText(identity->writeID)}};
    if (!identity->file)
        return QJsonValue::Null;
    // The numbers travel as strings because a JSON number is read as a double, exact only up to
    // 2^53; a present-day time in nanoseconds, about 1.7e18, would lose its last digits.
    return QJsonObject{{QStringLiteral("inode"), QString::number(identity->file->inode)},
                       {QStringLiteral("size"), QString::number(identity->file->size)},
                       {QStringLiteral("modifiedNs"), QString::number(identity->file->modifiedNs)}};
}

// False when the value is neither null nor a whole identity: a store file's
// write id, or where an earlier version found the file.
bool readIdentity(const QJsonValue &value, std::optional<MeetingJournal::StoreIdentity> &identity)
{
    identity.reset();
    // Null means the list grew from no file and is valid. A missing "base" is undefined rather
    // than null, so it falls through to the number checks, fails there and makes readKept() skip
    // the file.
    if (value.isNull())
        return true;
    const QJsonObject object = value.toObject();
    if (object.contains(QLatin1StringView("writeID"))) {
        const std::optional<QUuid> id = MeetingStoreReader::parseUuid(
            object.value(QLatin1StringView("writeID")).toString());
        if (!id || id->isNull())
            return false;
        identity = MeetingJournal::StoreIdentity{*id, std::nullopt};
        return true;
    }
    bool inodeOk = false;
    bool sizeOk = false;
    bool modifiedOk = false;
    MeetingJournal::FileFacts read;
    read.inode = object.value(QLatin1StringView("inode")).toString().toULongLong(&inodeOk);
    read.size = object.value(QLatin1StringView("size")).toString().toLongLong(&sizeOk);
    read.modifiedNs = object.value(QLatin1StringView("modifiedNs")).toString().toLongLong(&modifiedOk);
    if (!inodeOk || !sizeOk || !modifiedOk)
        return false;
    identity = MeetingJournal::StoreIdentity{QUuid(), read};
    return true;
}

// A name no kept file has yet; names sort in the order they were given within a
// second.
QString freshName(const QString &folder, double keptAt)
{
    // The fraction is cut off and colons become dashes: 1700000000.9 gives
    // "meetings-2023-11-14T22-13-20Z-001.json", and a second file kept in that second gets "-002".
    const QString stamp = QDateTime::fromSecsSinceEpoch(qint64(std::floor(keptAt)), Qt::UTC)
                              .toString(Qt::ISODate)
                              .replace(QLatin1Char(':'), QLatin1Char('-'));
    for (int n = 1;; ++n) {
        const QString path = QStringLiteral("%1/meetings-%2-%3.json").arg(folder, stamp).arg(n, 3, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(path))
            return path;
    }
}

// The reason the file could not be written whole; none when it was.
std::optional<QString> writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Narrowed before the first byte is written, so the content is not readable by other users
    // even while it is still in the temporary file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::optional<QString> failure;
    // The order matters: flush() hands Qt's buffer to the system, fsync() then forces it to disk,
    // and only commit() below renames the temporary file over the path. Renaming first could leave
    // the final name on incomplete data after a crash.
    if (file.write(bytes) != bytes.size())
        failure = file.errorString();
    else if (!file.flush())
        failure = file.errorString();
    else if (::fsync(int(file.handle())) != 0)
        failure = qt_error_string(errno);
    if (failure) {
        file.cancelWriting();
        return failure;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<Kept> readKept(const QString &path, const QString &storeDir, const QLocale &locale, const QTimeZone &timeZone)
{
    const std::optional<QJsonObject> read = JsonRead::objectInFile(path);
    if (!read)
        return std::nullopt;
    const QJsonObject &root = *read;
    // An exact text comparison, so storeDir must already have gone through QDir::cleanPath(), as
    // keep() does when writing and find() before calling here.
    if (root.value(QLatin1StringView("keptFrom")).toString() != storeDir)
        return std::nullopt;
    const QJsonValue keptAt = root.value(QLatin1StringView("keptAt"));
    const QJsonValue meetings = root.value(QLatin1StringView("meetings"));
    if (!keptAt.isDouble() || !JsonRead::isListOfObjects(meetings))
        return std::nullopt;
    Kept kept;
    if (!readIdentity(root.value(QLatin1StringView("base")), kept.base))
        return std::nullopt;
    kept.path = path;
    kept.keptAt = keptAt.toDouble();
    const QJsonArray list = meetings.toArray();
    // A meeting that doesn't decode is left out while the rest of the file still counts.
    for (const QJsonValue &element : list) {
        if (auto meeting = FileMeetingPersistence::decodeMeeting(element.toObject(), locale, timeZone))
            kept.loaded.meetings.append(std::move(*meeting));
    }
    const QJsonValue live = root.value(QLatin1StringView("liveID"));
    if (live.isString())
        kept.loaded.liveID = MeetingStoreReader::parseUuid(live.toString());
    return kept;
}

} // namespace

QStringList defaultFolders()
{
    QStringList folders;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // An empty location is skipped, since appending to it would give a path at the root of the
    // file system.
    if (!cache.isEmpty())
        folders.append(cache + kFolder);
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        folders.append(runtime + kFolder);
    folders.removeDuplicates();
    return folders;
}

KeepResult keep(const QStringList &folders, const QString &storeDir, const QList<Meeting> &meetings,
                const std::optional<QUuid> &liveID, double keptAt, const std::optional<MeetingJournal::StoreIdentity> &base)
{
    QJsonArray list;
    for (const Meeting &meeting : meetings)
        list.append(MeetingStoreEncoder::meetingObject(meeting));
    const QJsonObject root{
        {QStringLiteral("version"), MeetingStoreEncoder::formatVersion},
        {QStringLiteral("liveID"), liveID ? QJsonValue(MeetingStoreEncoder::uuidText(*liveID)) : QJsonValue::Null},
        {QStringLiteral("meetings"), list},
        {QStringLiteral("keptFrom"), QDir::cleanPath(storeDir)},
        {QStringLiteral("keptAt"), keptAt},
        {QStringLiteral("base"), identityValue(base)}};
    // Checked before any folder is touched: a list that can't be carried in JSON would fail in the
    // same way everywhere.
    if (!MeetingStoreEncoder::isCarryable(root))
        return {{}, QStringLiteral("a value has no JSON form")};
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);

    QStringList failures;
    // A folder that fails only adds its reason and the next one is tried. The first success
    // returns with an empty failure, dropping the reasons gathered so far.
    for (const QString &folder : folders) {
        if (!AppPaths::makePrivateDir(folder)) {
            failures.append(folder + QStringLiteral(": the folder can't be made"));
            continue;
        }
        const QString path = freshName(folder, keptAt);
        if (const std::optional<QString> failure = writeWhole(path, bytes)) {
            failures.append(folder + QStringLiteral(": ") + *failure);
            continue;
        }
        MeetingJournal::syncFolder(folder);
        return {path, {}};
    }
    if (failures.isEmpty())
        failures.append(QStringLiteral("no folder to keep them in"));
    return {{}, failures.join(QStringLiteral("; "))};
}

QList<Kept> find(const QStringList &folders, const QString &storeDir, const QLocale &locale, const QTimeZone &timeZone)
{
    const QString store = QDir::cleanPath(storeDir);
    QList<Kept> found;
    QSet<QString> seen;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        const QStringList names = dir.entryList({QStringLiteral("meetings-*.json")}, QDir::Files | QDir::Hidden,
                                                QDir::Name);
        for (const QString &name : names) {
            // The canonical path lets a file reached through two folders or a link count once. It
            // is empty when the file is gone or a link points nowhere.
            const QString path = QFileInfo(dir.filePath(name)).canonicalFilePath();
            if (path.isEmpty() || seen.contains(path))
                continue;
            seen.insert(path);
            if (std::optional<Kept> kept = readKept(path, store, locale, timeZone))
                found.append(std::move(*kept));
        }
    }
    // keptAt keeps its fraction, so it orders files within one second too; the file name with its
    // counter decides only between equal times.
    std::stable_sort(found.begin(), found.end(), [](const Kept &a, const Kept &b) {
        if (a.keptAt != b.keptAt)
            return a.keptAt < b.keptAt;
        return QFileInfo(a.path).fileName() < QFileInfo(b.path).fileName();
    });
    return found;
}

// True means that entries matched, even if the rewrite failed, so the caller must look at
// `failure` as well. It is set only on a failed write and otherwise left as passed in.
bool drop(const QString &path, const std::function<bool(const std::optional<QUuid> &)> &doomed, QString &failure)
{
    std::optional<QJsonObject> root = JsonRead::objectInFile(path);
    if (!root || !JsonRead::isListOfObjects(root->value(QLatin1StringView("meetings"))))
        return false;
    QJsonArray kept;
    const QJsonArray meetings = root->value(QLatin1StringView("meetings")).toArray();
    for (const QJsonValue &entry : meetings) {
        if (!doomed(MeetingStoreReader::parseUuid(entry.toObject().value(QLatin1StringView("id")).toString())))
            kept.append(entry);
    }
    // Nothing matched, so the file is not rewritten.
    if (kept.size() == meetings.size())
        return false;
    // Only "meetings" changes; "keptAt" and "base" stay, so the file keeps its place in find() and
    // its treatment in takeIn(). The list may become empty, and the file remains.
    root->insert(QStringLiteral("meetings"), kept);
    if (const std::optional<QString> reason = writeWhole(path, QJsonDocument(*root).toJson(QJsonDocument::Compact)))
        failure = *reason;
    else
        MeetingJournal::syncFolder(QFileInfo(path).path());
    return true;
}

std::optional<MeetingJournal::StoreIdentity> takeIn(const QList<Kept> &kept,
                                                    const std::optional<MeetingJournal::StoreFile> &store,
                                                    MeetingPersisting::Loaded &loaded)
{
    std::optional<MeetingJournal::StoreIdentity> base;
    if (store)
        base = store->identity();
    for (const Kept &one : kept) {
        // The kept list replaces everything gathered so far, live id included. With no store each
        // file does so in turn, and the newest wins.
        if (!store || (one.base && store->isNamedBy(*one.base))) {
            loaded = one.loaded;
            base = one.base;
            continue;
        }
        // Merging adds only unknown ids, leaving stored meetings, the live id and the base alone.
        // If the store has A and B, a first file based on it has A, B and C, and a second with
        // another base has C and D, the result is A, B, C from the first file plus D.
        for (const Meeting &meeting : one.loaded.meetings) {
            const bool known = std::any_of(loaded.meetings.cbegin(), loaded.meetings.cend(),
                                           [&](const Meeting &stored) { return stored.id == meeting.id; });
            if (!known)
                loaded.meetings.append(meeting);
        }
    }
    return base;
}

} // namespace UnsavedMeetings
