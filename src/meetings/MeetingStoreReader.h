#pragma once

#include "meetings/MeetingPersisting.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <memory>
#include <optional>

// Reads the bytes of "meetings.json" with simdjson, which parses a large store
// many times faster than Qt's reader. It gives exactly what Qt's reader and
// FileMeetingPersistence::decodeMeeting give, except that each meeting's state is
// kept as its text until something asks for it (MeetingState), and that a
// meeting entry that is not JSON in itself is dropped alone, where Qt's reader
// would refuse the whole text.
//
// Any thread; holds nothing between calls.
class MeetingStoreReader
{
public:
    // A meeting entry that did not read: its place in the list, counted from 1,
    // and its id when that much of it reads.
    struct Dropped
    {
        qsizetype place = 0;
        std::optional<QUuid> id;
    };

    struct Read
    {
        MeetingPersisting::Loaded loaded;
        qsizetype entries = 0;  // meeting objects in the file, those that did not read included
        QList<Dropped> dropped; // in the file's order
        // The whole write that made the file, and the journal it took in (null
        // when the file does not say: one written before they were).
        QUuid writeID;
        QUuid journalTakenIn;
        // The bytes of a journal the write took in; none when the file does not say.
        std::optional<qint64> journalTakenInSize;
        // Every meeting entry in the file's order, those that did not read
        // included, and where its text lies in the text read: so a copy can be
        // written again without some of its entries, the others byte for byte.
        struct Entry
        {
            qsizetype offset = 0;
            qsizetype size = 0;
            std::optional<QUuid> id; // none when not even that reads
            bool read = false;       // it is among the meetings loaded
        };
        QList<Entry> entryList;
    };

    // None when the store is unreadable: not JSON outside its meeting entries, a
    // root that is not an object, "meetings" missing or not an array of objects
    // only, or a newer format. An entry that is not JSON in itself costs that
    // entry alone, as one without the keys a meeting needs does.
    // The meetings' states keep `bytes` alive rather than copying their parts.
    static std::optional<Read> read(QByteArray bytes, const QLocale &locale, const QTimeZone &timeZone);
    // The same for a text whose `readable` bytes from its start may be read (its
    // size and at least `padding` more), such as a mapped file; the states keep
    // slices of it, so it lives as long as they do.
    static std::optional<Read> read(std::shared_ptr<const QByteArray> text, qsizetype readable, const QLocale &locale,
                                    const QTimeZone &timeZone);

    // How far past a text's end the reader may read.
    static constexpr qsizetype padding = 64;

    // Only the hyphenated 36-character form counts as a UUID text, in either case.
    static std::optional<QUuid> parseUuid(const QString &text);
    // "entry 3 (id …), entry 5": the dropped entries as a log names them.
    static QString describe(const QList<Dropped> &dropped);
};
