#include "meetings/FileMeetingPersistence.h"

#include "meetings/MeetingInfo.h"
#include "meetings/MeetingStoreFiles.h"
#include "meetings/MeetingsLog.h"
#include "meetings/UnsavedMeetings.h"
#include "platform/base/AppPaths.h"
#include "platform/base/Clock.h"
#include "platform/base/SerialQueue.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

// The store's life and its calls: each runs on the queue, and a save goes to the
// journal when it may, else to the whole store. The files themselves are read
// and written in FileMeetingPersistenceFiles.cpp, the journal is used in
// FileMeetingPersistenceJournal.cpp, kept unsaved meetings are handled in
// FileMeetingPersistenceKept.cpp, and failures are told in
// FileMeetingPersistenceTrouble.cpp.

namespace {

// More rows than the meeting list of a tall window shows at once.
constexpr qsizetype kShownFirst = 24;

// The meetings the window shows first: the live one and the most recently
// updated ones, which the list puts on top.
QList<Meeting> shownFirst(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    std::vector<const Meeting *> order;
    order.reserve(size_t(meetings.size()));
    for (const Meeting &meeting : meetings)
        order.push_back(&meeting);
    const auto count = std::min(order.size(), size_t(kShownFirst));
    std::partial_sort(order.begin(), order.begin() + qsizetype(count), order.end(),
                      [](const Meeting *a, const Meeting *b) { return a->updatedAt > b->updatedAt; });
    QList<Meeting> shown;
    for (const Meeting &meeting : meetings) {
        if (liveID && meeting.id == *liveID)
            shown.append(meeting);
    }
    for (size_t i = 0; i < count; ++i)
        shown.append(*order[i]);
    return shown;
}

} // namespace

FileMeetingPersistence::FileMeetingPersistence() : FileMeetingPersistence(AppPaths::sessionsDir())
{
    m_keepFolders = UnsavedMeetings::defaultFolders();
}

FileMeetingPersistence::FileMeetingPersistence(const QString &dir, Clock *clock, const QLocale &locale,
                                               const QTimeZone &timeZone)
    : m_dir(QDir::cleanPath(dir))
    , m_clock(clock ? clock : &Clock::system())
    , m_locale(locale)
    , m_timeZone(timeZone)
    , m_journal(m_dir + QLatin1Char('/') + MeetingStoreFiles::journal)
    , m_queue(std::make_unique<SerialQueue>(QStringLiteral("ai.brightloom.kestro.meetingstore")))
{
    AppPaths::makePrivateDir(m_dir); // failure shows later as nothing read, writes failing
    m_queue->async([this] { removeStaleTemporaries(); });
}

FileMeetingPersistence::~FileMeetingPersistence()
{
    m_queue.reset(); // runs the writes still queued
}

QString FileMeetingPersistence::meetingsPath() const
{
    return m_dir + QLatin1Char('/') + MeetingStoreFiles::meetings;
}

QString FileMeetingPersistence::journalPath() const
{
    return m_dir + QLatin1Char('/') + MeetingStoreFiles::journal;
}

QString FileMeetingPersistence::roomsPath() const
{
    return m_dir + QLatin1Char('/') + MeetingStoreFiles::rooms;
}

QString FileMeetingPersistence::legacyMeetingPath() const
{
    return m_dir + QLatin1Char('/') + MeetingStoreFiles::legacyMeeting;
}

QList<Meeting> FileMeetingPersistence::loadMeetings()
{
    QList<Meeting> result;
    m_queue->sync([&] { result = loadMeetingsOnQueue(); });
    // A journal the load found, and what earlier runs kept, go into the store
    // after the answer.
    m_queue->async([this] { foldJournal(); });
    return result;
}

QList<Meeting> FileMeetingPersistence::loadMeetingsOnQueue()
{
    m_grewFrom.reset();
    Loaded loaded;
    if (auto stored = loadStore())
        loaded = std::move(*stored);
    else if (auto recovered = migrateLegacyMeeting())
        loaded.meetings = {std::move(*recovered)};
    // The file as the load read it, before anything moved: what a list kept by
    // an earlier run is compared with. (A store that read was not written since.)
    if (m_loadedFile)
        m_grewFrom = m_loadedFile->identity();
    takeInKept(loaded, m_loadedFile);
    m_latest = loaded;
    // A delete an earlier run did not finish: what it deleted stays out of the
    // list whatever file still holds it, and the delete is finished now, or
    // when it can be (the log says which).
    m_owed = findOwed();
    for (Owed &owed : m_owed)
        owed.earlier = true;
    if (!m_owed.isEmpty()) {
        // That run may have written in a keep folder that holds a list of this
        // store: each is synced before the record goes, chosen now, as the
        // write below removes the lists taken in.
        for (const QString &path : std::as_const(m_keptTakenIn))
            m_deleteTouched.insert(QFileInfo(path).path());
        if (dropOwed(loaded))
            writeList(loaded.meetings, loaded.liveID);
        settleOwed();
    }
    return std::move(loaded.meetings);
}

std::optional<QUuid> FileMeetingPersistence::loadLiveIDOnQueue()
{
    if (m_knownLiveID)
        return *m_knownLiveID;
    if (auto loaded = loadStore())
        return loaded->liveID;
    return std::nullopt;
}

std::shared_future<FileMeetingPersistence::Loaded> FileMeetingPersistence::loadInBackground(std::function<void()> ready)
{
    auto answer = std::make_shared<std::promise<Loaded>>();
    std::shared_future<Loaded> future = answer->get_future().share();
    m_queue->async([this, answer, ready = std::move(ready)] {
        Loaded loaded;
        loaded.meetings = loadMeetingsOnQueue();
        loaded.liveID = loadLiveIDOnQueue();
        // The copies share their states with the list handed over, so what is parsed
        // here is parsed there too.
        const QList<Meeting> firstShown = shownFirst(loaded.meetings, loaded.liveID);
        answer->set_value(std::move(loaded));
        if (ready)
            ready();
        // The window's first frame lists the newest meetings with facts read from
        // their states, and shows the newest or live one's page: their states are
        // parsed, and their contents read from them, here while the window loads,
        // not on the main thread before the frame. A state the main thread asks for
        // meanwhile is parsed once, by whichever asks first.
        for (const Meeting &meeting : firstShown)
            (void)MeetingInfo::content(meeting);
        foldJournal();
    });
    return future;
}

std::optional<QUuid> FileMeetingPersistence::loadLiveID()
{
    std::optional<QUuid> result;
    m_queue->sync([&] { result = loadLiveIDOnQueue(); });
    m_queue->async([this] { foldJournal(); });
    return result;
}

void FileMeetingPersistence::save(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    m_queue->async([this, meetings, liveID] { writeChange(meetings, liveID); });
}

void FileMeetingPersistence::flush()
{
    m_queue->sync([this] {
        // The last save did not reach the disk: one more try before keeping it elsewhere.
        if (const std::optional<WriteTrouble> trouble = writeTrouble(); trouble && trouble->keptIn.isEmpty())
            writeChange(m_latest.meetings, m_latest.liveID);
        foldJournal();
        std::optional<WriteTrouble> trouble = writeTrouble();
        if (!trouble || !trouble->keptIn.isEmpty())
            return;
        keepLatest(std::move(*trouble));
    });
}

void FileMeetingPersistence::afterWrites(std::function<void()> done)
{
    m_queue->async(std::move(done));
}

void FileMeetingPersistence::waitForWrites()
{
    m_queue->drain();
}

void FileMeetingPersistence::writeChange(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    const quint64 wholeWrites = m_wholeWrites;
    writeList(meetings, liveID);
    // A delete left owed is taken up again by a write of the whole store, not
    // by each save of a live meeting's journal.
    if (m_wholeWrites != wholeWrites)
        settleOwed();
}

void FileMeetingPersistence::writeList(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    m_latest = {meetings, liveID};
    if (!m_keptTakenIn.isEmpty()) {
        writeLatest();
        return;
    }
    // What this run wrote itself is on the disk as it would be written again (a
    // held save of notes that a switch already took along, for instance).
    if (m_writtenThisRun && liveID == m_storedLiveID && meetings.size() == m_stored.size() &&
        std::equal(meetings.cbegin(), meetings.cend(), m_stored.cbegin(), unchangedSince)) {
        setTrouble(std::nullopt);
        return;
    }
    if (const std::optional<qsizetype> position = journalPosition(meetings, liveID)) {
        if (appendToJournal(meetings.at(*position), *position)) {
            remember(meetings, liveID);
            setTrouble(std::nullopt);
            return;
        }
    }
    if (writeStore(meetings, liveID))
        setTrouble(std::nullopt);
    else
        setTrouble(WriteTrouble{m_dir, m_writeFailure, {}, {}});
}

void FileMeetingPersistence::remember(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID)
{
    m_stored = meetings;
    m_storedLiveID = liveID;
}

// Whether a meeting is stored as it was, judged without parsing a state: one that
// is not the very same value counts as changed, which only ever costs a write of
// the whole store.
bool FileMeetingPersistence::unchangedSince(const Meeting &now, const Meeting &stored)
{
    return now.id == stored.id && now.revision == stored.revision && now.createdAt == stored.createdAt &&
           now.updatedAt == stored.updatedAt && now.name == stored.name && now.eventKey == stored.eventKey &&
           now.renamedByUser == stored.renamedByUser && now.hasDefaultName == stored.hasDefaultName &&
           now.userNotes == stored.userNotes && now.shareURL == stored.shareURL && now.appDid == stored.appDid &&
           now.state.isSameAs(stored.state);
}
