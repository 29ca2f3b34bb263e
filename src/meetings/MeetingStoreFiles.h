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
// The whole store is written to a file named this and six letters or digits,
// then renamed over "meetings.json". A name no person gives a copy of their own,
// so what a write killed midway left can be told apart and removed.
inline const QString storeTemporaryPrefix = QStringLiteral(".meetings.json.kestro-write-");

} // namespace MeetingStoreFiles
