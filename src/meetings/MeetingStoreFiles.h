#pragma once

#include <QFile>
#include <QString>
#include <QUuid>

#include <cerrno>
#include <optional>

#include <unistd.h>

// The files in a meeting store's folder, named once for the parts of
// FileMeetingPersistence.
namespace MeetingStoreFiles {

inline const QString meetings = QStringLiteral("meetings.json");
inline const QString rooms = QStringLiteral("rooms.json");
inline const QString roomsMigrated = QStringLiteral("rooms-migrated.json");
inline const QString legacyMeeting = QStringLiteral("meeting.json");
inline const QString journal = QStringLiteral("meetings.journal");
// The whole store is written to a file named this and six letters or digits,
// then renamed over "meetings.json". A name no person gives a copy of their own,
// so what a write killed midway left can be told apart and removed.
inline const QString storeTemporaryPrefix = QStringLiteral(".meetings.json.kestro-write-");

// A journal set aside carries, after its stamp, the meeting whose saves it
// holds where the store told it ("...-of-<id>.journal"): damage to its records
// can't take that, and a delete of the meeting still finds the file.
inline const QString ofMeetingMark = QStringLiteral("-of-");
inline QString ofMeeting(const QUuid &id)
{
    return ofMeetingMark + id.toString(QUuid::WithoutBraces).toUpper();
}
inline std::optional<QUuid> meetingNamedBy(const QString &fileName)
{
    const qsizetype mark = fileName.lastIndexOf(ofMeetingMark);
    if (mark < 0)
        return std::nullopt;
    const QUuid id = QUuid::fromString(QStringView(fileName).mid(mark + ofMeetingMark.size(), 36));
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

// Why the folder or the file won't take a write, in the system's words, which
// read well in the sentences the window shows. `fallback` when neither says.
inline QString refusal(const QString &dir, const QString &file, const QString &fallback)
{
    for (const QString &path : {dir, file}) {
        if (::access(QFile::encodeName(path).constData(), W_OK) != 0 && errno != ENOENT)
            return qt_error_string(errno);
    }
    return fallback;
}

} // namespace MeetingStoreFiles
