// The store's use of its journal: which saves may go there, appending them,
// laying the journal over the store file on a load, and taking it into the
// store.
#include "meetings/FileMeetingPersistence.h"

#include "meetings/MeetingStoreReader.h"
#include "meetings/MeetingsLog.h"
#include "platform/base/AppPaths.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// A journal that has grown past this many times the live meeting's whole text,
// and past 1 MiB, starts afresh with a record that holds it whole: nothing is
// lost, a long meeting keeps a small journal, and a load replays few records.
constexpr qint64 kJournalGrowth = 4;
constexpr qint64 kJournalFloor = 1 << 20;

} // namespace

FileMeetingPersistence::JournalUse
FileMeetingPersistence::readJournal(const QString &path, const std::optional<MeetingJournal::StoreFile> &file,
                                    const QLocale &locale, const QTimeZone &timeZone, Loaded &loaded)
{
    JournalUse use;
    const std::optional<MeetingJournal::Contents> journal = MeetingJournal::read(path);
    if (!journal) {
        // A header that does not read can't tell which store file the journal
        // belongs to; all the same, one with more than a header may hold saves.
        if (QFileInfo(path).size() > MeetingJournal::headerSize) {
            qCWarning(lcMeeting) << "meeting journal: its header does not read; it is not laid over the store";
            use.keep = true;
        }
        return use;
    }
    using Damage = MeetingJournal::Contents::Damage;
    const bool holdsAnything = !journal->records.isEmpty() || journal->damage != Damage::none;
    // With no store file, whose the journal is can't be told, and what it holds
    // is all there is: it is read whatever file it names.
    const bool overNothing = !file;
    // The bytes of it the store file took in, when it went on growing after.
    std::optional<qint64> partTakenIn;
    if (!overNothing && !file->isNamedBy(journal->store)) {
        // The store file there was written after the journal and took it in: what
        // it holds is older than the file.
        if (file->tookIn(journal->id, journal->size) || !holdsAnything)
            return use;
        if (file->tookInPartOf(journal->id, journal->size)) {
            // The file took in the journal as it was then, and nothing wrote it
            // since; the journal went on growing (a copy of the folder started
            // while the app kept saving, then a sync brought the longer journal
            // back). What it holds past the part taken in is laid over the live
            // meeting, as over its own file; a reading that ends within that
            // part leaves the store's own meeting, and the journal goes aside.
            partTakenIn = file->journalTakenInSize;
        } else {
            // Neither its own file nor one that took it in: the store was put back
            // from elsewhere (an older copy, another computer's), or the journal was.
            // The saves it holds may be none the store has.
            qCWarning(lcMeeting) << "meeting journal: it belongs to another meetings.json than the one there, which "
                                    "did not take it in; it is not laid over the store";
            use.keep = true;
            return use;
        }
    }
    // Started over the store file there, or one that took part of it in: a
    // journal holds the saves of that file's live meeting alone.
    if (!overNothing)
        use.meeting = loaded.liveID;
    if (journal->lastLengthDamaged)
        qCWarning(lcMeeting).noquote()
            << QStringLiteral("meeting journal: record %1's length reaches past the journal's end, yet its check holds "
                              "over the bytes up to the end; it is read whole")
                   .arg(journal->records.size());
    // Not laid over the store at all: kept when it holds anything.
    auto unlaid = [&](const QString &why) {
        if (overNothing)
            loaded.liveID.reset();
        if (!holdsAnything)
            return use;
        qCWarning(lcMeeting).noquote() << "meeting journal:" << why;
        use.keep = true;
        return use;
    };
    const QString none = QStringLiteral("none of its records can be laid over the store; the live meeting loads as "
                                        "the store has it");
    auto storeDocument = [&](const MeetingJournal::Parts &parts, const QByteArray &liveText) {
        return "{\"version\":" + QByteArray::number(MeetingStoreEncoder::formatVersion) + ",\"liveID\":" + liveText +
               ",\"meetings\":[" + MeetingStoreEncoder::joinParts(parts) + "]}";
    };
    if (overNothing) {
        // The live meeting is the one the first record holds whole.
        std::optional<MeetingStoreReader::Read> first;
        if (journal->whole && !journal->records.isEmpty()) {
            first = MeetingStoreReader::read(journal->records.first().text, locale, timeZone);
        } else if (const std::optional<MeetingJournal::Entry> entry = MeetingJournal::replay(
                       journal->records, [](const MeetingJournal::Entry &) { return false; })) {
            first = MeetingStoreReader::read(storeDocument(entry->parts, "null"), locale, timeZone);
        }
        if (!first || first->loaded.meetings.size() != 1)
            return unlaid(none);
        loaded.liveID = first->loaded.meetings.first().id;
        use.meeting = loaded.liveID;
    }
    if (!loaded.liveID)
        return unlaid(QStringLiteral("the store names no live meeting to lay it over"));
    // The store's live meeting, once, which each record replaces, putting it at
    // its place among the others, as the store has them. An entry of the live
    // meeting that does not read leaves it to the journal's records alone, which
    // hold it whole.
    qsizetype at = -1;
    qsizetype entries = 0;
    for (qsizetype i = 0; i < loaded.meetings.size(); ++i) {
        if (loaded.meetings.at(i).id != *loaded.liveID)
            continue;
        if (at < 0)
            at = i;
        ++entries;
    }
    if (entries > 1)
        return unlaid(
            QStringLiteral("%1 entries of the store carry the live meeting's id; it is laid over none of them").arg(entries));
    const qsizetype others = loaded.meetings.size() - entries;
    // What a record left: the live meeting, in a store document of its own. A
    // document that does not read leaves the record before it to say; one
    // written while another meeting was live is another store's journal.
    enum class Fit { refused, foreign, fits };
    auto fit = [&](const QByteArray &document, quint32 position, std::optional<Meeting> &live) {
        std::optional<MeetingStoreReader::Read> read = MeetingStoreReader::read(document, locale, timeZone);
        if (!read || read->loaded.meetings.size() != 1 || read->entries != 1)
            return Fit::refused;
        Meeting &meeting = read->loaded.meetings.first();
        // Over nothing, the others it was placed among are gone.
        if (read->loaded.liveID != loaded.liveID || meeting.id != *loaded.liveID ||
            (!overNothing && qsizetype(position) > others))
            return Fit::foreign;
        live = std::move(meeting);
        return Fit::fits;
    };
    auto lay = [&](Meeting live, quint32 position, qsizetype record) {
        const qsizetype records = journal->records.size();
        if (partTakenIn) {
            // The store holds the live meeting as the journal's end it took in
            // left it, whole: a record up to there is that save or an older one,
            // and only the saves after it may move the meeting on.
            if (journal->endOf(record) <= *partTakenIn) {
                qCWarning(lcMeeting).noquote()
                    << QStringLiteral("meeting journal: it grew after meetings.json took it in, yet what reads of it "
                                      "ends at record %1, within what the store took in; the live meeting loads as "
                                      "the store has it")
                           .arg(record);
                use.keep = true;
                return use;
            }
            qCWarning(lcMeeting) << "meeting journal: it holds saves made after meetings.json took it in; they are "
                                    "laid over the store";
        }
        if (record < records) {
            qCWarning(lcMeeting).noquote()
                << QStringLiteral("meeting journal: the records after record %1 of %2 do not read; the live meeting "
                                  "loads as record %1 left it")
                       .arg(record)
                       .arg(records);
            use.keep = true;
        }
        const QString damage = [&] {
            switch (journal->damage) {
            case Damage::none:
                return QString();
            case Damage::check:
                return QStringLiteral("record %1 fails its check, and what follows it can't be read");
            case Damage::length:
                return QStringLiteral("record %1's length reaches past the journal's end, yet whole records follow it");
            case Damage::last:
                return QStringLiteral("record %1, the last, fails its check though none of it is missing");
            }
            return QString();
        }();
        if (!damage.isEmpty()) {
            qCWarning(lcMeeting).noquote()
                << QStringLiteral("meeting journal: %1; the live meeting loads as record %2 left it")
                       .arg(damage.arg(records + 1))
                       .arg(record);
            use.keep = true;
        }
        if (at >= 0) {
            loaded.meetings.removeAt(at);
        } else if (overNothing) {
            qCWarning(lcMeeting).noquote()
                << QStringLiteral("meeting journal: meetings.json is missing; the live meeting loads alone, as "
                                  "record %1 of the journal left it")
                       .arg(record);
            position = 0;
        } else {
            qCWarning(lcMeeting).noquote()
                << QStringLiteral("meeting journal: the live meeting's entry in the store does not read; the meeting "
                                  "loads as record %1 of the journal left it")
                       .arg(record);
            use.keep = true;
        }
        loaded.meetings.insert(qsizetype(position), std::move(live));
        use.laid = true;
        use.id = journal->id;
        use.size = journal->size;
        return use;
    };

    if (journal->whole) {
        // Each record a document of its own: the newest that reads.
        for (qsizetype count = journal->records.size(); count > 0; --count) {
            const MeetingJournal::Record &record = journal->records.at(count - 1);
            std::optional<Meeting> live;
            switch (fit(record.text, record.position, live)) {
            case Fit::refused:
                continue;
            case Fit::foreign:
                return unlaid(none);
            case Fit::fits:
                return lay(std::move(*live), record.position, count);
            }
        }
        return unlaid(none);
    }

    const QByteArray liveText = '"' + MeetingStoreEncoder::uuidText(*loaded.liveID).toLatin1() + '"';
    auto documentOf = [&](const MeetingJournal::Entry &entry) { return storeDocument(entry.parts, liveText); };
    // One replay to the last record that follows from those before it, which
    // normally reads. Should it not, one more replay checks each record and keeps
    // the newest that reads: a load never replays once for each record it drops.
    const std::optional<MeetingJournal::Entry> last = MeetingJournal::replay(journal->records);
    if (!last)
        return unlaid(none);
    std::optional<Meeting> live;
    Fit found = fit(documentOf(*last), last->position, live);
    quint32 position = last->position;
    qsizetype record = last->records;
    if (found == Fit::refused) {
        MeetingJournal::replay(journal->records, [&](const MeetingJournal::Entry &entry) {
            if (entry.records >= last->records)
                return false;
            std::optional<Meeting> candidate;
            if (const Fit next = fit(documentOf(entry), entry.position, candidate); next != Fit::refused) {
                found = next;
                live = std::move(candidate);
                position = entry.position;
                record = entry.records;
            }
            return true;
        });
    }
    if (found != Fit::fits)
        return unlaid(none);
    return lay(std::move(*live), position, record);
}

std::optional<qsizetype> FileMeetingPersistence::journalPosition(const QList<Meeting> &meetings,
                                                                 const std::optional<QUuid> &liveID) const
{
    if (!liveID || !m_storeFile || m_storeFile->writeID.isNull() || asidePending() || liveID != m_storedLiveID ||
        meetings.size() != m_stored.size())
        return std::nullopt;
    // Both lists without the live meeting must be the same, in the same order.
    std::optional<qsizetype> position;
    int storedLive = 0;
    qsizetype next = 0;
    auto skipLive = [&] {
        while (next < m_stored.size() && m_stored.at(next).id == *liveID) {
            ++storedLive;
            ++next;
        }
    };
    for (qsizetype i = 0; i < meetings.size(); ++i) {
        const Meeting &meeting = meetings.at(i);
        if (meeting.id == *liveID) {
            if (position)
                return std::nullopt;
            position = i;
            continue;
        }
        skipLive();
        if (next == m_stored.size() || !unchangedSince(meeting, m_stored.at(next)))
            return std::nullopt;
        ++next;
    }
    skipLive();
    if (!position || storedLive != 1 || next != m_stored.size())
        return std::nullopt;
    return position;
}

bool FileMeetingPersistence::appendToJournal(const Meeting &live, qsizetype position)
{
    const std::optional<MeetingJournal::Parts> parts = MeetingStoreEncoder::meetingParts(live);
    if (!parts)
        return false; // the whole write says why, and writes nothing either
    qint64 whole = MeetingJournal::recordOverhead;
    for (const QByteArray &part : *parts)
        whole += part.size();
    std::optional<QString> failure;
    const bool appending = m_journal.isOpen() && m_journal.size() <= std::max(kJournalFloor, kJournalGrowth * whole);
    if (appending)
        failure = m_journal.append(quint32(position), *parts);
    if (!appending || failure) {
        AppPaths::makePrivateDir(m_dir);
        failure = m_journal.start(m_storeFile->identity(), quint32(position), *parts);
        if (!failure)
            m_journalID = m_journal.id();
    }
    // As its file holds it, also when an append failed partway and no fresh
    // journal took its place: the next whole write takes in all of it.
    if (m_journal.id() == m_journalID)
        m_journalSize = m_journal.size();
    if (failure) {
        // Each save of the live meeting tries again: said once while it fails.
        if (m_journalFailures.fresh(*failure))
            qCWarning(lcMeeting).noquote() << "meeting journal not written:" << *failure;
        return false;
    }
    if (m_journalFailures.ended())
        qCInfo(lcMeeting) << "meeting journal written again";
    m_journaled = true;
    return true;
}

void FileMeetingPersistence::foldJournal()
{
    if (!m_keptTakenIn.isEmpty())
        writeLatest();
    else if (m_journaled)
        writeStore(m_stored, m_storedLiveID);
}
