#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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
// Each record holds the live meeting whole, with its place in the list; the
// other meetings are as the store has them. So the last whole record is all a
// journal means, and the ones before it matter only when the last was cut short:
// a record that is not whole (a crash in the middle of an append) ends the
// journal, and those before it stand.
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

    struct Record
    {
        quint32 position = 0; // the live meeting's place in the list
        QByteArray text;      // a store document that holds the live meeting alone
    };

    // What a journal file holds: the store it belongs to and its whole records, in
    // the order they were appended.
    struct Contents
    {
        StoreIdentity store;
        QList<Record> records;
    };

    explicit MeetingJournal(QString path);
    ~MeetingJournal();

    MeetingJournal(const MeetingJournal &) = delete;
    MeetingJournal &operator=(const MeetingJournal &) = delete;

    // None when there is no file or its header is not whole.
    static std::optional<Contents> read(const QString &path);

    QString path() const { return m_path; }
    // Whether this run has a journal open to append to.
    bool isOpen() const { return m_fd >= 0; }
    // The bytes of the open journal.
    qint64 size() const { return m_size; }

    // A journal for `store` that holds `record` alone, synced, in place of any
    // journal there (which stays whole until the new one replaces it). The reason
    // when it could not be written; the journal is then closed.
    std::optional<QString> start(const StoreIdentity &store, const Record &record);
    // Appends the record and syncs it. The reason when it could not; the journal
    // is then closed, and the next change must start one afresh.
    std::optional<QString> append(const Record &record);
    // Closes the journal and deletes its file, whether this run wrote it or not.
    void remove();
    // Closes the journal and leaves its file.
    void close();

    static QByteArray encode(const Record &record);
    // The bytes a record takes besides its text.
    static constexpr qsizetype recordOverhead = 12;
    // Makes the names just given in the folder survive a power cut.
    static void syncFolder(const QString &dir);

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
};
