#pragma once

#include "meetings/Meeting.h"
#include "meetings/MeetingStoreLimits.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QUuid>

#include <optional>

// Turns the meeting list into the bytes of "meetings.json" (version 4, compact).
//
// Every save writes the whole list, but between two saves usually one meeting
// changed. So the encoded text of each meeting is kept and reused while the
// meeting's stored fields are unchanged: the revision gives a quick miss, and the
// fields themselves (the state by its shared data first) confirm a hit, so a
// stale text is never written even when a caller forgot to raise the revision.
//
// Not thread-safe: the store uses it on its queue only.
class MeetingStoreEncoder
{
public:
    static constexpr int formatVersion = 4;

    // The file's bytes in pieces that are written one after the other; the
    // pieces of unchanged meetings are shared with the cache, so a large store is
    // never copied into one buffer first.
    struct Encoded
    {
        QList<QByteArray> chunks;
        qsizetype size = 0;

        QByteArray joined() const;
    };

    // Which whole write made the file, and the journal whose saves it took in:
    // written beside the live id when set, so that a journal can be told to
    // belong to the file (MeetingJournal) wherever the two are copied.
    struct WriteMarks
    {
        QUuid writeID;
        QUuid journalTakenIn;
        qint64 journalTakenInSize; // its bytes then; unknown when 0 (a journal has a header)
    };

    // The file's bytes, or none when some value has no JSON form (a number that
    // is not finite, for instance) or the store's reader would not take it back
    // (MeetingStoreLimits: a state nested too deep, a meeting too large).
    std::optional<Encoded> encode(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID,
                                  const WriteMarks &marks = {});

    // One meeting's object, with exactly the keys the format writes.
    static QJsonObject meetingObject(const Meeting &meeting);
    // Whether every number inside is finite, every value has a JSON form, and
    // the value nests no more than `levels` levels, itself being the first.
    static bool isCarryable(const QJsonValue &value, int levels = MeetingStoreLimits::readDepth);
    static QString uuidText(const QUuid &id);
    // The text with each lone UTF-16 surrogate (half of a pair, cut from its
    // other half) replaced by U+FFFD: Qt's writer gives one as an escape that
    // the store's reader refuses, so none reaches the store.
    static QString wholeCharacters(const QString &text);
    // One meeting's compact text as the file holds it; none when some value has
    // no JSON form or the reader would not take the text back. Lone surrogates in
    // its strings and keys are replaced as wholeCharacters() does, and each whole
    // number that Qt's writer gives as more digits than the reader takes as an
    // integer (one past the 64-bit range, such as -2^63 held as a double) is given
    // as the same number with an exponent.
    static std::optional<QByteArray> encodeMeeting(const Meeting &meeting);
    // The same text in three parts that a live meeting changes apart: the object
    // without its notes and state, the notes' JSON string (empty without notes),
    // the state's text (empty without a state). joinParts() makes the text of them.
    // A state read from the store and never replaced goes back as the text the
    // reader took, in the same place, so it is not measured again.
    static std::optional<QList<QByteArray>> meetingParts(const Meeting &meeting);
    static QByteArray joinParts(const QList<QByteArray> &parts);

    qsizetype cachedMeetings() const { return m_cache.size(); }

private:
    struct Entry
    {
        Meeting meeting;
        QByteArray bytes;
    };

    QHash<QUuid, Entry> m_cache;
};
