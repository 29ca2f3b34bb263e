#pragma once

#include "meetings/MeetingPersisting.h"
#include "meetings/MeetingStoreEncoder.h"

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
//
// Thread model: every read and write of the store's files runs on the serial queue
// "ai.brightloom.kestro.meetingstore". The loads wait for the queue; a save copies
// the list and returns at once, and writes reach the disk in the order of the
// saves. Destroying the store finishes the queued writes first.
//
// Safety: the folder is created 0700 and the file 0600; every write is atomic, so
// a reader sees the old or the new store, never a torn one. A "meetings.json" that
// cannot be read is renamed "meetings-unreadable-<UTC stamp>.json" before anything
// is written, and an older store is moved aside only once its migration was written.
class FileMeetingPersistence final : public MeetingPersisting
{
public:
    struct Loaded
    {
        QList<Meeting> meetings;
        std::optional<QUuid> liveID;
    };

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
    void save(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID) override;
    void flush() override;

    QString dir() const { return m_dir; }
    QString meetingsPath() const;
    QString roomsPath() const;
    QString legacyMeetingPath() const;

    // One meeting object of the store (or a room of "rooms.json"); none when its
    // id, name or times are missing or of the wrong type. Older names are corrected.
    static std::optional<Meeting> decodeMeeting(const QJsonObject &object, const QLocale &locale,
                                                const QTimeZone &timeZone);
    static std::optional<DidItem> decodeDidItem(const QJsonValue &value);
    // A boolean, or a number (non-zero is true); anything else is false.
    static bool decodeFlag(const QJsonValue &value);

private:
    enum class FileState { missing, unreadable, readable };

    // All of these run on the queue.
    std::optional<Loaded> loadStore();
    std::optional<Meeting> migrateLegacyMeeting();
    bool writeStore(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID);
    FileState readStoreFile(QJsonObject &root) const;
    void moveAsideUnreadable();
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
    std::unique_ptr<SerialQueue> m_queue; // last: drained before the members above go
};
