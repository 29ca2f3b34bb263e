#pragma once

#include "meetings/MeetingJournal.h"
#include "meetings/MeetingPersisting.h"
#include "meetings/MeetingStoreEncoder.h"
#include "meetings/MeetingStoreReader.h"

#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Clock;
class SerialQueue;

// The meeting store the app uses: one JSON file, "meetings.json" (version 4), in
// the sessions folder, holding the whole list and the live meeting's id. Older
// stores ("rooms.json", "meeting.json") are brought forward on the first load.
// "meetings.json" is read with MeetingStoreReader (simdjson, states parsed on first
// use); the older files and every write use Qt's JSON.
//
// The journal: a save that changes nothing but the live meeting (the card page's
// states, the presenter's notes while it is live) is appended to
// "meetings.journal" (MeetingJournal) and synced, instead of rewriting the whole
// file; a record holds what changed in the live meeting since the one before. Any other save (a switch, a wrap-up, a
// delete, a change of another meeting) writes the whole store, which takes the journal in and deletes it; so do flush()
// (the app calls it when it quits) and the first load of a run that finds a
// journal. A load reads the journal over the file, so what was saved is what
// loads, whether or not the journal was taken in. A store destroyed without a
// flush leaves its journal for the next run, as a crash would. A meeting counts
// as unchanged when its fields are and its state is the very same value (as the
// controller hands over the meetings a change left alone); a save of exactly what
// this run last wrote writes nothing.
//
// Thread model: every read and write of the store's files runs on the serial queue
// "ai.brightloom.kestro.meetingstore". The loads wait for the queue (or, through
// loadInBackground, answer from it without blocking the caller); a save copies
// the list and returns at once, and writes reach the disk in the order of the
// saves. Destroying the store finishes the queued writes first.
//
// Safety: the folder is created 0700 and the files 0600; every write of the store
// is atomic, so a reader sees the old or the new store, never a torn one, and a
// journal record counts only when it is whole. A "meetings.json" that cannot be
// read is copied to "meetings-unreadable-<UTC stamp>.json" before anything is
// written, its journal moved beside it as ".journal"; one with entries that do
// not read (an entry that is not JSON in itself costs that entry alone, never
// the file) is copied to "meetings-with-unreadable-entries-<UTC stamp>.json"
// before the first write that would drop them, and the log names them. The
// copy is synced before the write, and the store's own name stays on the old
// file until the new one replaces it, so no crash leaves the folder without a
// "meetings.json". An older store is moved aside only once its migration was
// written. A journal record that does not read leaves the newest one before it
// to load, found in one more replay at most. A journal is deleted only once the
// store holds what it did (the store file there names it as taken in, with its
// length then, and it has grown no longer since), or when it holds nothing: one
// the load could not lay over the store whole (the live meeting's entry does
// not read, or two entries carry its id, or records that do not read come before
// its end), or that belongs to another store file which did not take it in (the
// store put back from an older copy), goes aside alone, as
// "meetings-journal-not-taken-in-<UTC stamp>.journal", before the first write,
// and the log names it; where the store file it grew over told whose saves it
// holds, "-of-<meeting id>" follows the stamp, so a delete of that meeting
// finds it even when none of its records reads. Each whole write gives the file
// an id of its own, which the journal started over it names, so a copy of the
// folder keeps the two together; a journal that grew after a copy of the store took it in is laid
// over that copy when what reads of it reaches past the part the copy took in,
// and otherwise goes aside, the copy's own live meeting standing: it only ever
// moves the meeting on. A journal is taken in as its file holds it, part of a
// record a failed append left included. What a person deletes goes from these
// copies too (erase()), and a delete is recorded before its first step, so a
// crash midway leaves it to the next load to finish, never half done.
// Where the journal holds the live meeting
// and the store's entry for it does not read, the meeting loads from the journal;
// where "meetings.json" is missing, it loads from the journal alone. Only a last
// record cut short (nothing whole after it), or with blocks never written, is the
// append a crash broke off: the records before it stand, and nothing is kept;
// any other record that does not read is damage (MeetingJournal). What a write
// killed midway left (a file with the store's own temporary prefix, beside the
// store file or where its link leads, and "meetings.journal.new") is removed
// when the store opens; no other file is. Nothing a whole write replaces is
// deleted before the new file and its folder are synced.
// What goes aside is told (setAside()) as it goes, so that the window can say
// where what the list lacks is.
//
// A write that fails (a folder made read-only, a full disk) is told through
// writeTrouble(), after each failed save and once when a save works again; the
// controller's next save tries again. A flush that finds the last save still
// unwritten keeps the list in the first keep folder that takes it
// (UnsavedMeetings), and the next load takes it in and writes it to the store.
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

    // Where a flush keeps what it could not write, and where a load looks for
    // what an earlier run kept; set before the first load. The app's store keeps
    // them in UnsavedMeetings::defaultFolders(), a store on a folder of its own
    // nowhere until told.
    void setKeepFolders(const QStringList &folders) { m_keepFolders = folders; }
    QStringList keepFolders() const { return m_keepFolders; }

    FileMeetingPersistence(const FileMeetingPersistence &) = delete;
    FileMeetingPersistence &operator=(const FileMeetingPersistence &) = delete;

    QList<Meeting> loadMeetings() override;
    std::optional<QUuid> loadLiveID() override;
    std::shared_future<Loaded> loadInBackground(std::function<void()> ready) override;
    void save(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID) override;
    // Waits for the queued saves, then takes the journal into the store; keeps
    // the last save elsewhere when it could not be written.
    void flush() override;
    // Records the delete, writes the store without the deleted meetings and
    // takes them out of what it keeps besides its list.
    void erase(const Deletion &deletion) override;
    void retryDelete() override;
    void afterWrites(std::function<void()> done) override;
    std::optional<WriteTrouble> writeTrouble() const override;
    QList<SetAside> setAside() const override;
    std::optional<UnfinishedDelete> unfinishedDelete() const override;
    void setOnWriteTrouble(std::function<void()> changed) override;
    // Waits until the saves queued so far are on the disk, in the journal or the
    // store, without taking the journal in.
    void waitForWrites();

    // What the store in `dir` holds now, its journal read over it, without writing
    // or moving anything: what a load would give. None when "meetings.json" is
    // unreadable, or missing with no journal that holds the live meeting.
    static std::optional<Loaded> readStored(const QString &dir, const QLocale &locale = QLocale(),
                                            const QTimeZone &timeZone = QTimeZone::systemTimeZone());

    QString dir() const { return m_dir; }
    QString meetingsPath() const;
    QString journalPath() const;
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

    // The loads and saves (FileMeetingPersistence.cpp).
    QList<Meeting> loadMeetingsOnQueue();
    std::optional<QUuid> loadLiveIDOnQueue();
    // A save: to the journal when it may go there, else the whole store, after
    // which a delete still owed is finished.
    void writeChange(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID);
    // The save alone.
    void writeList(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID);
    void remember(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID);
    // Whether a meeting is stored as it was, judged without parsing a state.
    static bool unchangedSince(const Meeting &now, const Meeting &stored);

    // The store's files (FileMeetingPersistenceFiles.cpp).
    std::optional<Loaded> loadStore();
    std::optional<Meeting> migrateLegacyMeeting();
    // The time the oldest store's "savedAt" dates its meeting: a number of
    // seconds near enough to be a date; none else (the meeting is dated by the clock).
    static std::optional<double> legacyTime(const QJsonValue &savedAt);
    bool writeStore(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID);
    static FileState readStoreFile(const QString &path, const QLocale &locale, const QTimeZone &timeZone,
                                   MeetingStoreReader::Read &read, std::optional<MeetingJournal::StoreFile> &file);
    // Sets aside what must go before the next write (m_storeAside,
    // m_journalAside), and says so: the journal moved, the store kept under a
    // second name while its own stays until the write replaces it. False when it
    // could not, and nothing may be written.
    bool putAside();
    // A name for a file set aside, "<prefix><UTC stamp>" and a number where
    // needed, that neither `.json` nor `.journal` has yet.
    // A suffix after the stamp is part of what must be new.
    QString asideStem(const QString &prefix, const QString &suffix = QString()) const;
    // What the store file's load (or, with no store file, none) makes of the
    // journal beside it: laid over `loaded`, set to go aside, or deleted as of no use.
    void takeJournal(const std::optional<MeetingJournal::StoreFile> &file, Loaded &loaded);
    // What a load found is what the disk holds.
    void takeLoaded(const Loaded &loaded);
    QString stamp(double date) const;
    // Removes what a whole-store write killed midway left behind.
    void removeStaleTemporaries();
    // The folder "meetings.json" is written in: where a link there leads.
    QString storeFileFolder() const;

    // The journal (FileMeetingPersistenceJournal.cpp).
    // The live meeting's place in `meetings` when it is all that changed since the
    // last write; none when the save must write the whole store.
    std::optional<qsizetype> journalPosition(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID) const;
    bool appendToJournal(const Meeting &live, qsizetype position);
    // Writes the whole store when the journal holds changes it lacks, or when
    // kept meetings taken in are still to be written.
    void foldJournal();
    // What a load made of the journal beside the store file.
    struct JournalUse
    {
        bool laid = false; // it changed what the store file gave
        // It is the store file's (or can't be shown to be another's that the
        // store took in) and holds saves the load did not lay over the store: it
        // must go aside with it, not be deleted.
        bool keep = false;
        QUuid id;        // the journal's own id, when it was laid
        qint64 size = 0; // and its bytes
        // The meeting whose saves it holds, known from the store file it was
        // started over (or that took part of it in), whatever its records say.
        std::optional<QUuid> meeting;
    };
    // Lays the journal's last whole record over what the store file gave; nothing
    // changed when there is none, or the journal is another file's. With no store
    // file it is laid over nothing, `loaded` being empty: its live meeting loads
    // alone, and live.
    static JournalUse readJournal(const QString &path, const std::optional<MeetingJournal::StoreFile> &file,
                                  const QLocale &locale, const QTimeZone &timeZone, Loaded &loaded);

    // Kept unsaved meetings (FileMeetingPersistenceKept.cpp).
    // After the first load: lays what earlier runs kept over the loaded list.
    void takeInKept(Loaded &loaded, const std::optional<MeetingJournal::StoreFile> &store);
    // Writes the last list handed over (with what was taken in), then deletes the
    // kept files it holds.
    bool writeLatest();
    // After a flush that could not write the last list: keeps it elsewhere, and
    // tells where (or why nowhere) through the trouble.
    void keepLatest(WriteTrouble trouble);

    // Deleted meetings taken out of the store and its copies
    // (FileMeetingPersistenceErase.cpp).
    class Doomed;
    // A delete not yet finished, and the record that says it is owed (none when
    // no folder took one).
    struct Owed
    {
        QString record;
        Deletion deletion;
        // On a delete of all: the files that held meetings when it was made, by
        // the SHA-256 of their bytes, as a copy or a restore keeps them. Only
        // these lose entries whose id doesn't read, or meetings the list lacked.
        QSet<QByteArray> files;
        // Found by a load: an earlier run made it, and may have changed names
        // in any folder that holds a file of this store.
        bool earlier = false;
    };
    void eraseOnQueue(const Deletion &deletion);
    // What every file the store keeps meetings in holds now, by its SHA-256.
    QSet<QByteArray> filesHeld() const;
    // Writes and syncs the record of a delete, beside the store or else in the
    // first keep folder that takes it; its path, empty when none did.
    QString oweDeletion(const Owed &owed);
    // The records of deletes earlier runs did not finish.
    QList<Owed> findOwed() const;
    // The delete a record owes, when it is one of the store in `storeDir` (any
    // store's beside it, none given).
    static std::optional<Owed> readOwed(const QString &path, const std::optional<QString> &storeDir);
    // Leaves the meetings of the deletes owed out of a loaded list; whether the
    // store must be written again for them (the list or the store file had one).
    bool dropOwed(Loaded &loaded) const;
    // Takes the meetings of the deletes owed out of the copies and syncs the
    // folders; once no file the store loads holds one, and every folder they
    // touched is synced, the records go. A delete whose record can't go stays
    // owed.
    void settleOwed();
    // Says why the deletes owed are not finished (the log when that changed).
    void stayOwed();
    // Says a delete is finished: its own `finished`, or the log for one an
    // earlier run made.
    void sayFinished(const Owed &owed);
    // Syncs every folder the deletes owed may have changed a name in: the
    // store's, their records', and those in m_deleteTouched. False, and the
    // delete unfinished, when one of them can't be.
    bool syncTouchedFolders();
    // Logs a failure of a try to finish the deletes owed, once while they are.
    void warnWhileOwed(const QString &line);
    // Notes why the deletes owed are not finished, the first reason of a try.
    void unfinishedAt(const QString &path, const QString &reason);
    // Whether every copy that held a deleted meeting lost it, or never loads.
    bool eraseCopies(const Doomed &doomed, const QSet<QUuid> &inStore);
    bool eraseFromStoreCopy(const QString &path, const Doomed &doomed, const QSet<QUuid> &inStore);
    bool eraseFromOlderStores(const Doomed &doomed, const QSet<QUuid> &inStore);
    // A copy that `lost` entries of deleted meetings: removed unless it still
    // `holdsOthers` the store lacks, else written again as `cleaned` makes it.
    // False when it could be neither.
    bool settleCopy(const QString &path, bool lost, bool holdsOthers, const std::function<QByteArray()> &cleaned);
    bool removeCopy(const QString &path, const QString &why);
    // Replaces the file whole, as the store is written; the reason when not.
    static std::optional<QString> replaceFile(const QString &path, const QByteArray &bytes);

    // Failures (FileMeetingPersistenceTrouble.cpp).
    // A failure every try meets again (each save while a folder refuses writes)
    // is logged once while it lasts: again for another reason, or once a try
    // has worked in between.
    class FailureLog
    {
    public:
        // Whether `reason` is to be logged: it is not the one logged last.
        bool fresh(const QString &reason);
        // A try worked; whether it ends a failure that was logged.
        bool ended();

    private:
        QString m_logged; // the reason logged last, until a try works
    };
    void setTrouble(std::optional<WriteTrouble> trouble);
    // Records why the store was not written, logging it once while it lasts.
    void writeFailed(const QString &reason);
    // Tells what went aside, or (pending) what a load found that goes aside
    // before the next write; what went aside takes the place of what was
    // pending of its kind.
    void tellSetAside(const SetAside &aside);
    // Forgets what was found pending: a new load finds it again, and once it
    // has gone aside (or was gone already) nothing of it is pending.
    void forgetPendingAside();
    // Tells why a delete is still owed, or (none) that it is finished, and
    // forgets what went aside that a delete removed.
    void tellUnfinished(const std::optional<UnfinishedDelete> &unfinished);

    QString m_dir;
    Clock *m_clock;
    QLocale m_locale;
    QTimeZone m_timeZone;
    MeetingStoreEncoder m_encoder;
    // What loadStore would now answer for the live id, known without reading the
    // file again: set by a load and by each successful write.
    std::optional<std::optional<QUuid>> m_knownLiveID;
    // What must go aside before the next write, which would destroy it. Set by a
    // load, it stays until it is done: each write tries it first, and writes
    // nothing until it could, nor appends to the journal.
    enum class StoreAside {
        nothing,
        unreadable,     // "meetings.json" does not read; its journal goes with it
        droppedEntries, // it has entries the load left out (m_droppedEntries)
    };
    StoreAside m_storeAside = StoreAside::nothing;
    // The journal holds saves the load could not lay over the store: it goes
    // aside alone, the store being written again in its place.
    bool m_journalAside = false;
    // Whose saves that journal holds, when the store file told: its name carries
    // it, so a delete of that meeting finds it though no record of it reads.
    std::optional<QUuid> m_journalAsideMeeting;
    bool asidePending() const { return m_storeAside != StoreAside::nothing || m_journalAside; }
    QString m_droppedEntries; // which entries the load left out, as the log names them
    MeetingJournal m_journal;
    // What the disk holds, the journal included: what the last write or load left.
    QList<Meeting> m_stored;
    std::optional<QUuid> m_storedLiveID;
    // The store file the journal may be laid over: the one this run last wrote or
    // read. None until then, and while there is none, or it has no write id (an
    // earlier version wrote it), the journal is not written.
    std::optional<MeetingJournal::StoreFile> m_storeFile;
    // The store file the last load read, as it was before anything moved.
    std::optional<MeetingJournal::StoreFile> m_loadedFile;
    bool m_journaled = false; // the journal holds changes the store file lacks
    // The journal there that the next whole write takes in: the one this run
    // laid over the store or started, and its bytes. Null when none is.
    QUuid m_journalID;
    qint64 m_journalSize = 0;
    // Whether the store file is one this run wrote, and so exactly what it would
    // write for m_stored.
    bool m_writtenThisRun = false;
    // The list last handed over, or loaded: what a flush keeps when it is not on the disk.
    Loaded m_latest;
    QStringList m_keepFolders;
    QStringList m_keptTakenIn; // kept files whose meetings are not yet in the store
    QList<Owed> m_owed;        // deletes made or found, not yet finished
    quint64 m_wholeWrites = 0; // the whole writes of the store that worked
    // The "meetings.json" the list grew from: the one loaded or last written, or
    // the one a kept list taken in grew from.
    std::optional<MeetingJournal::StoreIdentity> m_grewFrom;
    QString m_writeFailure; // why the last write of the store failed
    FailureLog m_storeFailures;
    FailureLog m_journalFailures;
    // Why the deletes owed were not finished by the try under way.
    std::optional<UnfinishedDelete> m_unfinishedNow;
    // The folders this run changed a file in for the deletes owed; and for a
    // delete an earlier run made, each keep folder that held a list of this
    // store at the start (that run may have written there), chosen before the
    // start removes the lists it took in.
    QSet<QString> m_deleteTouched;
    QSet<QString> m_warnedWhileOwed; // what warnWhileOwed() said
    mutable std::mutex m_troubleMutex;
    std::optional<WriteTrouble> m_trouble;
    QList<SetAside> m_setAside;
    std::optional<UnfinishedDelete> m_unfinished;
    std::function<void()> m_onTrouble;
    std::unique_ptr<SerialQueue> m_queue; // last: drained before the members above go
};
