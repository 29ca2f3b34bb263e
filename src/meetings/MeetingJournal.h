#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// The file beside "meetings.json" that carries the live meeting's changes between
// two writes of the whole store, so that a live hour appends kilobytes instead of
// rewriting tens of megabytes every few seconds.
//
// A journal belongs to one whole write of the store: its header names the id
// that write gave the store file, which the file carries in its text, so a copy
// of the folder (a backup put back, a new computer, a sync tool) keeps them
// together. A journal also has an id of its own, which the next whole write
// names as the journal it took in; so a journal left beside that newer store (a
// crash between the store's replacement and the journal's deletion) is known to
// hold nothing the store lacks, and is never laid over it.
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
// A last record whose length reaches past the file's end, yet whose check holds
// over the bytes up to the end, lost no byte: only its length changed on the
// disk, and it is read whole (Contents::lastLengthDamaged).
//
// Journals of the earlier forms, which named their store file by where it lay,
// still read: those whose records each held a store document with the live
// meeting whole (Contents::whole), and those of records as above.
//
// Not thread-safe: the store uses it on its queue only.
class MeetingJournal
{
public:
    // Where a file lies on its disk, which a copy does not keep: how journals and
    // kept lists written before stores carried write ids named their store file.
    struct FileFacts
    {
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;

        friend bool operator==(const FileFacts &, const FileFacts &) = default;

        static std::optional<FileFacts> ofFile(int fd);
        static std::optional<FileFacts> ofPath(const QString &path);
    };

    // A store file as what grew from it names it: by the id of the whole write
    // that made it, or, from before write ids, by where it lay.
    struct StoreIdentity
    {
        QUuid writeID;
        std::optional<FileFacts> file;

        friend bool operator==(const StoreIdentity &, const StoreIdentity &) = default;
    };

    // What a load knows of the store file there.
    struct StoreFile
    {
        QUuid writeID;        // null in a file written before write ids
        QUuid journalTakenIn; // the journal whose saves its write took in, if any
        std::optional<FileFacts> file;
        // That journal's bytes when taken in; none in a file written before the
        // store said, which is taken to hold all of it.
        std::optional<qint64> journalTakenInSize;

        // Whether a journal or kept list that names `named` grew from this file.
        bool isNamedBy(const StoreIdentity &named) const;
        // Whether the file was written after the journal `journalID` and holds
        // all it did: the journal has grown no longer since (a copy of the
        // folder took it in while the first app went on saving into it).
        bool tookIn(const QUuid &journalID, qint64 journalSize) const
        {
            return !journalID.isNull() && journalID == journalTakenIn &&
                   (!journalTakenInSize || journalSize <= *journalTakenInSize);
        }
        // Whether it took in an earlier, shorter state of that journal.
        bool tookInPartOf(const QUuid &journalID, qint64 journalSize) const
        {
            return !journalID.isNull() && journalID == journalTakenIn && !tookIn(journalID, journalSize);
        }
        // What grows from this file names it by.
        StoreIdentity identity() const
        {
            return writeID.isNull() ? StoreIdentity{QUuid(), file} : StoreIdentity{writeID, std::nullopt};
        }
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
        QUuid id;           // none in a journal written before journals had ids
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
        // The last record's length reached past the file's end, yet its check held
        // over the bytes up to the end: a byte of its length changed on the disk,
        // and it was read whole all the same.
        bool lastLengthDamaged = false;
        qint64 size = 0;   // the file's bytes, as read
        qint64 header = 0; // its header's bytes

        // Where the first `count` records end in the file.
        qint64 endOf(qsizetype count) const
        {
            qint64 end = header;
            for (qsizetype r = 0; r < count && r < records.size(); ++r)
                end += recordOverhead + records.at(r).text.size();
            return end;
        }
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
    // The bytes of the journal this run last started, as its file holds them (a
    // part of a record an append that failed left included), until it is removed.
    qint64 size() const { return m_size; }
    // The id of the journal this run last started, until it is removed.
    QUuid id() const { return m_id; }

    // A journal for `store` (which has a write id) whose one record holds the
    // parts whole, synced, in place of any journal there (which stays whole
    // until the new one replaces it), with an id of its own. The reason when it
    // could not be written; the journal is then closed.
    std::optional<QString> start(const StoreIdentity &store, quint32 position, const Parts &parts);
    // Appends a record of what changed since the last one and syncs it. The reason
    // when it could not; the journal is then closed, and the next change must
    // start one afresh. A part of the record may be on the file all the same.
    std::optional<QString> append(quint32 position, const Parts &parts);
    // Closes the journal and deletes its file, whether this run wrote it or not.
    void remove();
    // Closes the journal and leaves its file, its id and size known.
    void close();

    static QByteArray encode(const Record &record);
    // The text of a record that turns `before` into `after`; with no parts
    // before, one that holds them whole.
    static QByteArray change(const Parts &before, const Parts &after);
    // The bytes a record takes besides its text.
    static constexpr qsizetype recordOverhead = 12;
    // The bytes of a journal's header, before its first record: its magic, the
    // store's write id, its own id, their checksum.
    static constexpr qsizetype headerSize = 8 + 16 + 16 + 4;
    // Makes the names just given in the folder survive a power cut. False when
    // the system would not say they do, errno saying why (a folder that is not
    // there has none to keep). Where the file system can't sync a folder at all
    // (EINVAL, ENOTSUP: some network, FUSE and local ones), the whole file
    // system is synced instead, and the folder counts as synced when that works.
    static bool syncFolder(const QString &dir);

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    QUuid m_id;
    Parts m_parts; // what the last record written made
};
