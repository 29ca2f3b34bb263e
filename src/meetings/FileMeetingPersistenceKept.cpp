// Meetings the store could not write: a flush keeps the last list elsewhere
// (UnsavedMeetings), and the next load takes it in and writes it to the store.
#include "meetings/FileMeetingPersistence.h"

#include "meetings/MeetingsLog.h"
#include "meetings/UnsavedMeetings.h"
#include "platform/base/Clock.h"

#include <QFile>

void FileMeetingPersistence::takeInKept(Loaded &loaded, const std::optional<MeetingJournal::StoreFile> &store)
{
    if (m_keepFolders.isEmpty())
        return;
    const QList<UnsavedMeetings::Kept> kept = UnsavedMeetings::find(m_keepFolders, m_dir, m_locale, m_timeZone);
    if (kept.isEmpty())
        return;
    m_grewFrom = UnsavedMeetings::takeIn(kept, store, loaded);
    m_knownLiveID = loaded.liveID;
    m_latest = loaded;
    for (const UnsavedMeetings::Kept &one : kept)
        m_keptTakenIn.append(one.path);
    qCInfo(lcMeeting).noquote() << "took in meetings kept by an earlier run from" << kept.last().path;
}

bool FileMeetingPersistence::writeLatest()
{
    if (!writeStore(m_latest.meetings, m_latest.liveID)) {
        setTrouble(WriteTrouble{m_dir, m_writeFailure, {}, {}});
        return false;
    }
    // The store holds the kept meetings now; a file that can't be deleted is
    // taken in again by the next start, where it adds nothing the store has.
    for (const QString &path : std::as_const(m_keptTakenIn))
        QFile::remove(path);
    m_keptTakenIn.clear();
    setTrouble(std::nullopt);
    return true;
}

void FileMeetingPersistence::keepLatest(WriteTrouble trouble)
{
    const UnsavedMeetings::KeepResult kept = UnsavedMeetings::keep(m_keepFolders, m_dir, m_latest.meetings,
                                                                   m_latest.liveID, m_clock->now(), m_grewFrom);
    trouble.keptIn = kept.path;
    trouble.keepFailure = kept.failure;
    if (kept.path.isEmpty())
        qCCritical(lcMeeting).noquote() << "meetings not saved, and not kept elsewhere either:" << kept.failure;
    else
        qCWarning(lcMeeting).noquote() << "meetings not saved; kept in" << kept.path << "for the next start";
    setTrouble(std::move(trouble));
}
