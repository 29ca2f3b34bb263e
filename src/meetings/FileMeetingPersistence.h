#pragma once

#include "meetings/MeetingPersisting.h"
#include "meetings/MeetingStoreEncoder.h"
#include "meetings/MeetingStoreReader.h"

#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <memory>
#include <optional>

class Clock;
class SerialQueue;

// The meeting store the app uses: one JSON file, "meetings.json" (version 4), in
// the sessions folder, holding the whole list and the live meeting's id. Older
// stores ("rooms.json", "meeting.json") are brought forward on the first load.
// "meetings.json" is read with MeetingStoreReader (simdjson, states parsed on first
// use); the older files and every write use Qt's JSON.
//
// Thread model: every read and write of the store's files runs on the serial queue
// "ai.brightloom.kestro.meetingstore". The loads wait for the queue (or, through
// loadInBackground, answer from it without blocking the caller); a save copies
// the list and returns at once, and writes reach the disk in the order of the
// saves. Destroying the store finishes the queued writes first.
//
// Safety: the folder is created 0700 and the file 0600; every write is atomic, so
// a reader sees the old or the new store, never a torn one. A "meetings.json" that
// cannot be read is renamed "meetings-unreadable-<UTC stamp>.json" before anything
// is written; so is one with entries that do not read, before the first write that
// would drop them. An older store is moved aside only once its migration was written.
class FileMeetingPersistence final : public MeetingPersisting
{
public:
    // The store in "Kestro/sessions" under the user's data folder.
    FileMeetingPersistence();
    // A store on `dir`, created with its missing parents. The clock dates the
    // files moved aside and a recovered meeting; locale and time zone read the
    // date prefix of older names.
    explicit FileMeetingPersistence(const QString &dir, Clock *clock = nullptr, const QLocale &locale = QLocale(),
                                    const QTimeZone &timeZone = QTimeZone::systemTimeZone());
    ~FileMeetingPersistence() override;

    FileMeetingPersistence(const FileMeetingPersistence &) = delete;
    FileMeetingPersistence &operator=(const FileMeetingPersistence &) = delete;

    QList<Meeting> loadMeetings() override;
    std::optional<QUuid> loadLiveID() override;
    std::shared_future<Loaded> loadInBackground(std::function<void()> ready) override;
    void save(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID) override;
    void flush() override;
    // Waits until the saves queued so far are on the disk.
    void waitForWrites();

    QString dir() const { return m_dir; }
    QString meetingsPath() const;
    QString roomsPath() const;
    QString legacyMeetingPath() const;

    // One meeting object of the store (or a room of "rooms.json"); none when its
    // id, name or times are missing or of the wrong type. Older names are corrected.
    static std::optional<Meeting> decodeMeeting(const QJsonObject &object, const QLocale &locale,
                                                const QTimeZone &timeZone);
    static std::optional<DidItem> decodeDidItem(const QJsonValue &value);
    // The stored name as this version shows it: "New Room" is "New Meeting", and
    // a generated name of an older version loses its date prefix.
    static QString correctedName(const QString &stored, const Meeting &meeting, const QLocale &locale,
                                 const QTimeZone &timeZone);
    // A boolean, or a number (non-zero is true); anything else is false.
    static bool decodeFlag(const QJsonValue &value);

private:
    enum class FileState { missing, unreadable, readable };

    // All of these run on the queue.
    QList<Meeting> loadMeetingsOnQueue();
    std::optional<QUuid> loadLiveIDOnQueue();
    std::optional<Loaded> loadStore();
    std::optional<Meeting> migrateLegacyMeeting();
    bool writeStore(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID);
    FileState readStoreFile(MeetingStoreReader::Read &read) const;
    void moveAsideUnreadable();
    // Moves "meetings.json" aside (0600) under a name of its own; false when it stays.
    bool moveStoreAside();
    // Before the first write after a load that skipped entries: moves the file
    // that still holds them aside. False when it could not, and nothing may be written.
    bool keepDroppedEntries();
    QString stamp(double date) const;

    QString m_dir;
    Clock *m_clock;
    QLocale m_locale;
    QTimeZone m_timeZone;
    MeetingStoreEncoder m_encoder;
    // What loadStore would now answer for the live id, known without reading the
    // file again: set by a load and by each successful write.
    std::optional<std::optional<QUuid>> m_knownLiveID;
    // Set when an unreadable store could not be moved aside: writing then would
    // destroy it, so nothing is written for the rest of the run.
    bool m_writesBlocked = false;
    // Set by a load that skipped entries until the file holding them is moved aside.
    bool m_keepBeforeWrite = false;
    QString m_movedAside;                 // the file name the store was last moved aside as
    std::unique_ptr<SerialQueue> m_queue; // last: drained before the members above go
};
