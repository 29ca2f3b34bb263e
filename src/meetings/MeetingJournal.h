#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The file beside "meetings.json" that carries the live meeting's changes between
// two writes of the whole store, so that a live hour appends kilobytes instead of
// rewriting tens of megabytes every few seconds.
//
// A journal belongs to one store file: its header names that file (its inode,
// size and time of last change), and a journal found beside any other file is
// stale and read as empty. So the store can be replaced first and the journal
// deleted after it, and a crash in between never lays an old change over a newer
// store.
//
// A record holds the live meeting as a few parts of its stored text (see Parts)
// and its place in the list; the other meetings are as the store has them. The
// first record of a journal holds each part whole, and every later one only what
// changed in each since the record before: the bytes kept from its start and its
// end, and those between. So a live hour of page states, each a transcript line
// longer, appends a few hundred bytes a save. A journal is read from its first
// record to its last whole one, and a record that is not whole (a crash in the
// middle of an append) ends it: those before it stand. A crash leaves only the
// last record short, or with blocks of it never written, which read as zeros;
// any other record that does not read is damage, and the reading tells
// (Contents::damage).
//
// A journal of the earlier form, whose records each held a store document with
// the live meeting whole, still reads (Contents::whole).
//
// Not thread-safe: the store uses it on its queue only.
class MeetingJournal
{
public:
    // The store file a journal belongs to.
    struct StoreIdentity
    {
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;

        friend bool operator==(const StoreIdentity &, const StoreIdentity &) = default;

        static std::optional<StoreIdentity> ofFile(int fd);
        static std::optional<StoreIdentity> ofPath(const QString &path);
    };

    // The live meeting's stored text in the parts that change apart: the rest of
    // its object, its notes, its state (MeetingStoreEncoder::meetingParts).
    using Parts = QList<QByteArray>;

    struct Record
    {
        quint32 position = 0; // the live meeting's place in the list
        QByteArray text;      // what changed (or, in a journal of the earlier form, a store document)
    };

    // What a journal file holds: the store it belongs to and its whole records, in
    // the order they were appended.
    struct Contents
    {
        StoreIdentity store;
        bool whole = false; // the earlier form: each record's text a store document
        QList<Record> records;
        // How the reading ended before the file's end, when no crash did it.
        enum class Damage {
            none,
            // A record fails its check with more than zeros after it: records
            // past it that the reading can't reach.
            check,
            // A record's length reaches past the file's end, yet a whole record
            // follows it.
            length,
            // The last record fails its check though none of it is missing or
            // was left unwritten.
            last,
        };
        Damage damage = Damage::none;
    };

    // What the first records of a journal (not of the earlier form) make: the
    // live meeting's place and parts, and how many records made them.
    struct Entry
    {
        quint32 position = 0;
        Parts parts;
        qsizetype records = 0;
    };
    // Replays the records once, in order, up to the first that does not follow
    // from those before, handing `each` (when given) what every one makes; an
    // answer of false from it ends the replay there. What the last record
    // replayed made; none when not even the first record reads.
    static std::optional<Entry> replay(const QList<Record> &records, const std::function<bool(const Entry &)> &each = {});

    explicit MeetingJournal(QString path);
    ~MeetingJournal();

    MeetingJournal(const MeetingJournal &) = delete;
    MeetingJournal &operator=(const MeetingJournal &) = delete;

    // None when there is no file or its header is not whole.
    static std::optional<Contents> read(const QString &path);
    // Whether the file at `path` may be what a start() killed midway left at
    // temporaryPath(): empty, or beginning with a journal's magic (as much of it
    // as there is).
    static bool mayBeUnfinishedStart(const QString &path);

    QString path() const { return m_path; }
    // Where start() writes a journal before it takes the journal's name.
    QString temporaryPath() const { return m_path + QStringLiteral(".new"); }
    // Whether this run has a journal open to append to.
    bool isOpen() const { return m_fd >= 0; }
    // The bytes of the open journal.
    qint64 size() const { return m_size; }

    // A journal for `store` whose one record holds the parts whole, synced, in
    // place of any journal there (which stays whole until the new one replaces
    // it). The reason when it could not be written; the journal is then closed.
    std::optional<QString> start(const StoreIdentity &store, quint32 position, const Parts &parts);
    // Appends a record of what changed since the last one and syncs it. The reason
    // when it could not; the journal is then closed, and the next change must
    // start one afresh.
    std::optional<QString> append(quint32 position, const Parts &parts);
    // Closes the journal and deletes its file, whether this run wrote it or not.
    void remove();
    // Closes the journal and leaves its file.
    void close();

    static QByteArray encode(const Record &record);
    // The text of a record that turns `before` into `after`; with no parts
    // before, one that holds them whole.
    static QByteArray change(const Parts &before, const Parts &after);
    // The bytes a record takes besides its text.
    static constexpr qsizetype recordOverhead = 12;
    // The bytes of a journal's header, before its first record.
    static constexpr qsizetype headerSize = 8 + 3 * 8 + 4;
    // Makes the names just given in the folder survive a power cut.
    static void syncFolder(const QString &dir);

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    Parts m_parts; // what the last record written made
};
