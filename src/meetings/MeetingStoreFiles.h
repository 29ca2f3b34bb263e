#pragma once

#include <QString>

// The files in a meeting store's folder, named once for the parts of
// FileMeetingPersistence.
namespace MeetingStoreFiles {

inline const QString meetings = QStringLiteral("meetings.json");
inline const QString rooms = QStringLiteral("rooms.json");
inline const QString roomsMigrated = QStringLiteral("rooms-migrated.json");
inline const QString legacyMeeting = QStringLiteral("meeting.json");
inline const QString journal = QStringLiteral("meetings.journal");

} // namespace MeetingStoreFiles
