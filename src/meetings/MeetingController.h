#pragma once

#include "meetings/DidItem.h"
#include "meetings/Meeting.h"
#include "meetings/MeetingOverlay.h"
#include "meetings/MeetingPersisting.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class LiveMinutes;
class MeetingListModel;
class Timer;

// Owns the presenter's meetings and decides which one is live: the one on camera,
// whose transcript and cards the card page collects and whose notes the presenter
// edits. A meeting that stops being live is wrapped up by the backend into its
// summary and named from its notes.
//
// The list is always ordered by updatedAt, newest first (a stable sort), and is
// handed whole to the store after every change. The live meeting changes only
// through a switch, one at a time: the switch first asks the card page for the
// ending meeting's state, then applies.
//
// Loading: the store is read on its own thread, so creating the controller never
// waits for a large store; the list (meetings(), liveID(), the list model) is
// empty until `loaded` turns true. An action that changes the list, and a reader
// asked about particular meetings (meeting(), liveMeeting(), resumeForEvent()),
// waits for the load if it comes before it (only possible in the first moments
// of a run).
//
// Writing: every change reaches the store as it is made, the card page's saved
// states of the live meeting included (the file store appends those to its
// journal, which is cheap enough for the page's pace); only the presenter's notes
// wait, for 1 s after the last edit, and any save meanwhile takes them along.
// flushNow() writes notes still waiting and has the store take its journal in.
//
// A write the store could not make is said in `saveTrouble`, one sentence naming
// the folder, and the whole list is handed over again every `saveRetryInterval`
// until a write works. At quit the store keeps what it could not write elsewhere,
// and flushNow() tells where. Beside it: each file the store set aside because it
// could not read it (`setAsideNotices`, one sentence each, until dismissed), and
// a delete the store could not finish yet (`unfinishedDelete`, until it is),
// which the store is asked to try again as often. The log says a delete is
// done once the store has finished it.
//
// Thread model: everything runs on the main thread; the wrap-up awaits the backend
// in a coroutine that resumes there, and the store's "loaded" notice is posted to
// it. Tasks and callbacks that outlive a call hold the controller weakly.
class MeetingController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The meeting controller belongs to the root object")
    Q_MOC_INCLUDE("meetings/MeetingListModel.h")
    Q_MOC_INCLUDE("meetings/LiveMinutes.h")
    Q_PROPERTY(QString liveID READ liveIDText NOTIFY liveIDChanged)
    Q_PROPERTY(MeetingListModel *list READ list CONSTANT)
    Q_PROPERTY(LiveMinutes *liveMinutes READ liveMinutes CONSTANT)
    Q_PROPERTY(int setupNudges READ setupNudges NOTIFY setupNudgesChanged)
    Q_PROPERTY(int meetingCount READ meetingCount NOTIFY meetingsChanged)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)
    Q_PROPERTY(QString saveTrouble READ saveTrouble NOTIFY saveTroubleChanged)
    Q_PROPERTY(QStringList setAsideNotices READ setAsideNotices NOTIFY storeNoticesChanged)
    Q_PROPERTY(QString unfinishedDelete READ unfinishedDelete NOTIFY storeNoticesChanged)

public:
    enum class WrapFailure { signIn, other };

    // The wrap-up hook's answer. With a state it is a success, whatever failure says.
    struct WrapResult
    {
        std::optional<QString> title;
        std::optional<QJsonObject> state;
        std::optional<WrapFailure> failure;
    };

    using WrapUp = std::function<QCoro::Task<WrapResult>(QUuid id, QJsonObject state, QString name, QString userNotes)>;

    // How long a switch waits for the card page's snapshot before it goes on with
    // the ending meeting's last stored state, so a hung page can't pin the live
    // meeting for the rest of the run.
    static constexpr std::chrono::milliseconds snapshotDeadline{5000};
    // The presenter's notes are saved this long after the last edit.
    static constexpr std::chrono::milliseconds notesDelay{1000};
    // While the store can't write, the list is handed over again this often;
    // while a delete is owed, the store tries it again as often.
    static constexpr std::chrono::milliseconds saveRetryInterval{5000};

    // Starts loading the list and the live id from the store; a store without a
    // thread of its own answers before this returns.
    explicit MeetingController(std::unique_ptr<MeetingPersisting> persistence, Clock &clock, QObject *parent = nullptr);
    ~MeetingController() override;

    const QList<Meeting> &meetings() const { return m_meetings; }
    // The list as the sidebar shows it, updated row by row.
    MeetingListModel *list() const { return m_list; }
    // When the live meeting's minutes turn, for every view that shows them.
    LiveMinutes *liveMinutes() const { return m_liveMinutes; }
    // The clock of the controller's times, which the pages read too.
    Clock &clock() const { return m_clock; }
    std::optional<QUuid> liveID() const { return m_liveID; }
    QString liveIDText() const;
    std::optional<Meeting> liveMeeting() const;
    std::optional<Meeting> meeting(const QUuid &id) const;
    int meetingCount() const { return int(m_meetings.size()); }
    int setupNudges() const { return m_setupNudges; }
    bool isLoaded() const { return m_loaded; }
    // Why the meetings aren't being saved, in one sentence; empty while they are.
    QString saveTrouble() const { return m_saveTrouble; }
    // What the store set aside this run, where, and that it isn't listed: one
    // sentence a file, oldest first, but those dismissed.
    QStringList setAsideNotices() const { return m_setAsideNotices; }
    // The person has read the notice at `index`; it is not said again.
    Q_INVOKABLE void dismissSetAsideNotice(int index);
    // A file beside the store that could not be read and went aside (the
    // shared pages' list): told with the store's own, in the same words.
    void noteSetAside(const MeetingPersisting::SetAside &aside);
    // Why a delete isn't finished yet, in one sentence; empty when none is owed.
    QString unfinishedDelete() const { return m_unfinishedDelete; }
    // Takes the store's list in now if the store has finished reading it and its
    // posted notice has not come yet; never waits. A view being made calls it, so
    // that it is made from the list rather than from the empty one before it.
    void takeLoadIfDone();
    const QSet<QUuid> &wrapping() const { return m_wrapping; }
    const QHash<QUuid, WrapFailure> &wrapFailures() const { return m_wrapFailures; }
    bool isSwitching() const { return m_switching; }
    MeetingPersisting &persistence() const { return *m_persistence; }

    // The card page's host. Without a lifetime object the caller clears it before
    // the overlay goes; with one, the overlay counts as gone with that object.
    void setOverlay(MeetingOverlay *overlay, QObject *lifetime = nullptr);
    MeetingOverlay *overlay() const;

    // Hooks the root object sets at start.
    std::function<bool()> mayGoLive = [] { return true; };
    std::function<void(const Meeting &)> onDelete = [](const Meeting &) {};
    WrapUp wrapUp;
    std::function<void(const QUuid &)> onWrapped = [](const QUuid &) {};

    // Tells the card page which meeting is live (or none).
    void showLiveOnOverlay();

    Q_INVOKABLE void newMeeting() { newMeeting(std::nullopt); }
    void newMeeting(const std::optional<CalendarEvent> &event);
    void continueMeeting(const QUuid &id);
    Q_INVOKABLE void endMeeting();
    // For each calendar event key, its most recently updated meeting that is not live.
    QHash<QString, QUuid> resumeForEvent() const;
    void rename(const QUuid &id, const QString &name);
    void deleteMeeting(const QUuid &id);
    void deleteMeetings();

    void startWrapUp(const QUuid &id);
    void retryWrapUp(const QUuid &id);
    // The card page's saved state. Taken only for the live meeting: a late state
    // for a meeting that has ended (and may be wrapping up) is dropped, so it can
    // never overwrite the summary. A state nested deeper than the store reads
    // back (MeetingState::fitsStore) is refused, and the meeting keeps its last.
    // The page never publishes, so its state's link is not its to give or take:
    // the meeting keeps the link it has (or none).
    void applyState(const QJsonObject &state, const QUuid &id);
    void setNotes(const QString &notes, const QUuid &id);
    void appendDid(const DidItem &item, const QUuid &id);
    // Without a URL the meeting's link is withdrawn: a wrap-up answer of this
    // run that still carries it is taken without it. A new link in place of
    // another leaves that one's page public: it is owed a withdrawal
    // (unlinking()). A link the backend gives again after it was withdrawn is
    // the meeting's again, and a wrap-up answer carrying it keeps it.
    void setLink(const std::optional<QString> &url, const QString &slug, const QUuid &id);
    // The links of these slugs are withdrawn, or owed a withdrawal: a meeting
    // still listed with one loses it, as setLink without a URL takes it, in one
    // save, and no wrap-up answer brings one back (the backend tells it, at
    // start, of those withdrawn in earlier runs too).
    void dropLinks(const QStringList &slugs);
    // Calls `done` on the main thread, while `receiver` lives, once all handed to
    // the store so far is on the disk; not at all when the store could not write
    // it, so what waits for it waits for a later try.
    void whenWritten(QObject *receiver, std::function<void()> done);

    // Writes notes that still wait for their quiet second and waits until the
    // store has written everything; the app calls it when it quits or is told to
    // end. None when all is on the disk; else why not, and where the store kept it
    // instead.
    std::optional<MeetingPersisting::WriteTrouble> flushNow();

    // Hands the whole list to the store now.
    void save();

signals:
    void loadedChanged();
    void meetingsChanged();
    void liveIDChanged();
    void setupNudgesChanged();
    void wrappingChanged();
    void wrapFailuresChanged();
    void saveTroubleChanged();
    void storeNoticesChanged();
    // Before a delete's first step, with the meetings it takes: what a delete
    // owes beyond this computer (a shared link's withdrawal) is kept here first,
    // so no kill midway leaves it unowed.
    void deleting(const QList<Meeting> &meetings);
    // Before a meeting is saved without links whose pages no withdrawal took
    // (a wrap-up answer without the link the meeting had, a new link in place
    // of another): each page stays public until it is withdrawn, so it is owed
    // that withdrawal here first. `meeting` is the one that had them.
    void unlinking(const QStringList &slugs, const QUuid &meeting);

private:
    using Change = std::function<std::optional<QUuid>(QList<Meeting> &)>;

    friend QCoro::Task<> runWrapUp(QPointer<MeetingController> self, MeetingController::WrapUp hook, QUuid id,
                                   QJsonObject state, QString name, QString notes, bool hadDefaultName,
                                   std::optional<QString> sentSlug);

    void ensureLoaded();
    // For the readers that answer about particular meetings, which callers act on.
    void waitForLoad() const;
    void applyLoaded();
    // The store's word on its writes, on the main thread.
    void takeWriteTrouble();
    // And on what it set aside and what a delete still owes.
    void takeStoreNotices();

    Meeting *find(const QUuid &id);
    void sort();
    void touch(const QUuid &id);
    void refuse(const char *word);
    void switchLive(Change change);
    void finishSwitch(quint64 generation, const std::optional<QJsonObject> &state, bool timedOut);
    void applySwitch(const Change &change);
    // sentSlug: the meeting's link when the wrap-up was sent.
    void applyWrapResult(const QUuid &id, const WrapResult &answer, bool hadDefaultName,
                         const std::optional<QString> &sentSlug);
    static void putLink(Meeting &meeting, const std::optional<QString> &url, const QString &slug);

    QList<Meeting> m_meetings;
    std::optional<QUuid> m_liveID;
    std::unique_ptr<MeetingPersisting> m_persistence;
    Clock &m_clock;
    MeetingOverlay *m_overlay = nullptr;
    QPointer<QObject> m_overlayLifetime;
    bool m_overlayTracked = false;
    int m_setupNudges = 0;
    QSet<QUuid> m_wrapping;
    // The slugs of links withdrawn (or owed a withdrawal), in this run or one
    // before, as the backend tells them.
    QSet<QString> m_withdrawnLinks;
    QHash<QUuid, WrapFailure> m_wrapFailures;

    bool m_switching = false;
    quint64 m_switchGeneration = 0;
    QUuid m_endingID;
    Change m_pendingChange;
    std::unique_ptr<Timer> m_snapshotTimer;
    std::unique_ptr<Timer> m_notesTimer; // running while a notes save is pending

    MeetingListModel *m_list = nullptr;   // a child
    LiveMinutes *m_liveMinutes = nullptr; // a child
    bool m_loaded = false;
    bool m_showLiveWhenLoaded = false;
    std::shared_future<MeetingPersisting::Loaded> m_load;
    // Running while a failed save, or a delete left owed, waits to be tried again.
    std::unique_ptr<Timer> m_retryTimer;
    QString m_saveTrouble;
    QStringList m_setAsideNotices;
    QStringList m_setAsideShown;                     // the files m_setAsideNotices tell of (a pending one by its kind)
    QSet<QString> m_setAsideRead;                    // the files (or pending kinds) whose notice was dismissed
    QList<MeetingPersisting::SetAside> m_notedAside; // set aside beside the store (noteSetAside)
    QString m_unfinishedDelete;
};
