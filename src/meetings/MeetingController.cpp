#include "meetings/MeetingController.h"

#include "core/KestroIDs.h"
#include "platform/base/Clock.h"
#include "meetings/LiveMinutes.h"
#include "meetings/MeetingListModel.h"
#include "meetings/MeetingStoreLimits.h"
#include "meetings/MeetingsLog.h"

#include <QDir>

#include <algorithm>

namespace {

QByteArray idText(const QUuid &id)
{
    return KestroIDs::uuidString(id).toUtf8();
}

} // namespace

MeetingController::MeetingController(std::unique_ptr<MeetingPersisting> persistence, Clock &clock, QObject *parent)
    : QObject(parent), m_persistence(std::move(persistence)), m_clock(clock)
{
    wrapUp = [](QUuid, QJsonObject, QString, QString) -> QCoro::Task<WrapResult> {
        co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
    };

    m_snapshotTimer = m_clock.createTimer(this);
    m_snapshotTimer->setSingleShot(true);
    connect(m_snapshotTimer.get(), &Timer::timeout, this,
            [this] { finishSwitch(m_switchGeneration, std::nullopt, true); });

    m_notesTimer = m_clock.createTimer(this);
    m_notesTimer->setSingleShot(true);
    connect(m_notesTimer.get(), &Timer::timeout, this, [this] { save(); });

    m_retryTimer = m_clock.createTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer.get(), &Timer::timeout, this, [this] {
        ensureLoaded();
        if (!m_saveTrouble.isEmpty())
            save();
        if (!m_unfinishedDelete.isEmpty()) {
            m_persistence->retryDelete();
            // The store tells only when that changes.
            m_retryTimer->start(saveRetryInterval);
        }
    });
    // Told on the store's thread; the same lifetime holds as for `ready` below.
    m_persistence->setOnWriteTrouble([this] {
        QMetaObject::invokeMethod(
            this, [this] { takeWriteTrouble(); }, Qt::QueuedConnection);
    });

    m_list = new MeetingListModel(*this, m_clock, this);
    m_liveMinutes = new LiveMinutes(*this, m_clock, this);

    // The store calls `ready` on its own thread. It can't outlive the controller
    // (it is a member, and finishes its queue when it goes), and an event posted to
    // a QObject that is being destroyed is dropped with it.
    m_load = m_persistence->loadInBackground([this] {
        QMetaObject::invokeMethod(
            this, [this] { applyLoaded(); }, Qt::QueuedConnection);
    });
    if (m_load.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        applyLoaded();
}

MeetingController::~MeetingController()
{
    // Notes still waiting for their quiet second go to the store, which finishes
    // its queue as it goes.
    if (m_notesTimer->isActive())
        save();
}

void MeetingController::applyLoaded()
{
    if (m_loaded)
        return;
    const MeetingPersisting::Loaded &loaded = m_load.get(); // waits when the load is still under way
    m_meetings = loaded.meetings;
    sort();
    const auto stored = loaded.liveID;
    if (stored && std::any_of(m_meetings.cbegin(), m_meetings.cend(),
                              [&](const Meeting &meeting) { return meeting.id == *stored; }))
        m_liveID = stored;
    m_load = {};
    m_loaded = true;
    takeStoreNotices(); // a set-aside journal's notice names its meeting
    emit meetingsChanged();
    if (m_liveID)
        emit liveIDChanged();
    emit loadedChanged();
    if (m_showLiveWhenLoaded) {
        m_showLiveWhenLoaded = false;
        showLiveOnOverlay();
    }
}

void MeetingController::ensureLoaded()
{
    if (!m_loaded)
        applyLoaded();
}

void MeetingController::takeLoadIfDone()
{
    if (!m_loaded && m_load.valid() && m_load.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        applyLoaded();
}

void MeetingController::waitForLoad() const
{
    // Taking the list in early is no change of the controller's meaning: it is
    // what the posted notice would do a moment later.
    if (!m_loaded)
        const_cast<MeetingController *>(this)->applyLoaded();
}

QString MeetingController::liveIDText() const
{
    return m_liveID ? QString::fromUtf8(idText(*m_liveID)) : QString();
}

std::optional<Meeting> MeetingController::liveMeeting() const
{
    waitForLoad();
    if (!m_liveID)
        return std::nullopt;
    return meeting(*m_liveID);
}

std::optional<Meeting> MeetingController::meeting(const QUuid &id) const
{
    waitForLoad();
    for (const Meeting &meeting : m_meetings) {
        if (meeting.id == id)
            return meeting;
    }
    return std::nullopt;
}

Meeting *MeetingController::find(const QUuid &id)
{
    for (Meeting &meeting : m_meetings) {
        if (meeting.id == id)
            return &meeting;
    }
    return nullptr;
}

void MeetingController::setOverlay(MeetingOverlay *overlay, QObject *lifetime)
{
    m_overlay = overlay;
    m_overlayLifetime = lifetime;
    m_overlayTracked = overlay && lifetime;
}

MeetingOverlay *MeetingController::overlay() const
{
    if (m_overlayTracked && !m_overlayLifetime)
        return nullptr;
    return m_overlay;
}

void MeetingController::showLiveOnOverlay()
{
    if (!m_loaded) {
        m_showLiveWhenLoaded = true;
        return;
    }
    if (MeetingOverlay *host = overlay())
        host->setMeeting(liveMeeting());
}

void MeetingController::sort()
{
    std::stable_sort(m_meetings.begin(), m_meetings.end(),
                     [](const Meeting &a, const Meeting &b) { return a.updatedAt > b.updatedAt; });
}

void MeetingController::save()
{
    if (!m_loaded)
        return; // nothing can have changed, and an empty list must never replace the store
    m_persistence->save(m_meetings, m_liveID);
}

void MeetingController::touch(const QUuid &id)
{
    Meeting *meeting = find(id);
    if (!meeting)
        return;
    meeting->updatedAt = m_clock.now();
    sort();
    save();
    emit meetingsChanged();
}

void MeetingController::refuse(const char *word)
{
    qCInfo(lcMeeting, "%s refused: setup isn't done", word);
    ++m_setupNudges;
    emit setupNudgesChanged();
}

// --- The switch of the live meeting ------------------------------------------

void MeetingController::newMeeting(const std::optional<CalendarEvent> &event)
{
    ensureLoaded();
    if (!mayGoLive()) {
        refuse("new meeting");
        return;
    }
    switchLive([this, event](QList<Meeting> &meetings) -> std::optional<QUuid> {
        QSet<QString> names;
        for (const Meeting &meeting : meetings)
            names.insert(meeting.name);
        const Meeting created = Meeting::create(m_clock.now(), event, names);
        meetings.prepend(created);
        qCInfo(lcMeeting, "meeting started %s", idText(created.id).constData());
        return created.id;
    });
}

void MeetingController::continueMeeting(const QUuid &id)
{
    ensureLoaded();
    if (m_liveID == id || !find(id))
        return;
    if (!mayGoLive()) {
        refuse("continue");
        return;
    }
    switchLive([id](QList<Meeting> &) -> std::optional<QUuid> {
        qCInfo(lcMeeting, "meeting continued %s", idText(id).constData());
        return id;
    });
}

void MeetingController::endMeeting()
{
    ensureLoaded();
    if (!m_liveID)
        return;
    const QUuid ending = *m_liveID;
    switchLive([ending](QList<Meeting> &) -> std::optional<QUuid> {
        qCInfo(lcMeeting, "meeting ended %s", idText(ending).constData());
        return std::nullopt;
    });
}

void MeetingController::switchLive(Change change)
{
    if (m_switching)
        return;
    MeetingOverlay *host = overlay();
    if (!m_liveID || !host) {
        applySwitch(change);
        return;
    }

    m_switching = true;
    m_endingID = *m_liveID;
    m_pendingChange = std::move(change);
    const quint64 generation = ++m_switchGeneration;
    m_snapshotTimer->start(snapshotDeadline);
    QPointer<MeetingController> self(this);
    host->pageSnapshot([self, generation](const std::optional<QJsonObject> &state) {
        if (self)
            self->finishSwitch(generation, state, false);
    });
}

void MeetingController::finishSwitch(quint64 generation, const std::optional<QJsonObject> &state, bool timedOut)
{
    if (!m_switching || generation != m_switchGeneration) {
        // The switch went on without this answer (it came past the deadline).
        if (!timedOut)
            qCInfo(lcMeeting, "late page snapshot dropped");
        return;
    }
    m_switching = false;
    m_snapshotTimer->stop();
    Change change = std::move(m_pendingChange);
    m_pendingChange = nullptr;
    if (timedOut)
        qCWarning(lcMeeting, "page snapshot timed out; switching with the stored state of %s",
                  idText(m_endingID).constData());
    else if (state)
        applyState(*state, m_endingID); // still live here, so it is also touched
    applySwitch(change);
}

void MeetingController::applySwitch(const Change &change)
{
    const double now = m_clock.now();
    const std::optional<QUuid> oldID = m_liveID;
    if (oldID) {
        if (Meeting *old = find(*oldID))
            old->updatedAt = now;
    }
    const std::optional<QUuid> newID = change(m_meetings);
    m_liveID = newID;
    if (newID) {
        if (Meeting *live = find(*newID))
            live->updatedAt = now;
    }
    sort();
    save();
    emit meetingsChanged();
    if (oldID != newID)
        emit liveIDChanged();
    if (MeetingOverlay *host = overlay())
        host->setMeeting(liveMeeting());
    if (oldID && oldID != newID)
        startWrapUp(*oldID);
}

QHash<QString, QUuid> MeetingController::resumeForEvent() const
{
    waitForLoad();
    QHash<QString, QUuid> result;
    for (const Meeting &meeting : m_meetings) {
        if (meeting.id == m_liveID || !meeting.eventKey)
            continue;
        if (!result.contains(*meeting.eventKey))
            result.insert(*meeting.eventKey, meeting.id);
    }
    return result;
}

void MeetingController::rename(const QUuid &id, const QString &name)
{
    ensureLoaded();
    Meeting *meeting = find(id);
    if (!meeting || !meeting->rename(name))
        return;
    touch(id);
}

void MeetingController::deleteMeeting(const QUuid &id)
{
    ensureLoaded();
    if (m_liveID == id)
        return;
    const auto it = std::find_if(m_meetings.begin(), m_meetings.end(),
                                 [&](const Meeting &meeting) { return meeting.id == id; });
    if (it == m_meetings.end())
        return;
    const Meeting removed = *it;
    emit deleting({removed});
    m_meetings.erase(it);
    // Said once the store has finished it: until then a kill may bring the
    // meeting back, and the store says the delete is owed.
    m_persistence->erase(
        {{removed}, false, m_liveID, [text = idText(id)] { qCInfo(lcMeeting, "meeting deleted %s", text.constData()); }});
    save();
    emit meetingsChanged();
    onDelete(removed);
}

void MeetingController::deleteMeetings()
{
    ensureLoaded();
    QList<Meeting> removed;
    QList<Meeting> kept;
    for (const Meeting &meeting : std::as_const(m_meetings))
        (meeting.id == m_liveID ? kept : removed).append(meeting);
    emit deleting(removed);
    m_meetings = kept;
    m_wrapFailures.clear();
    emit wrapFailuresChanged();
    m_persistence->erase({removed, true, m_liveID, [count = static_cast<long long>(removed.size())] {
                              qCInfo(lcMeeting, "deleted %lld meetings", count);
                          }});
    save();
    emit meetingsChanged();
    for (const Meeting &meeting : std::as_const(removed))
        onDelete(meeting);
}

// --- Wrap-up -----------------------------------------------------------------

namespace {

// The "link" of a state's notes as it stands, JSON null when there is none.
QJsonValue notesLink(const QJsonObject &state)
{
    const QJsonValue link = state.value(QLatin1StringView("notes")).toObject().value(QLatin1StringView("link"));
    return link.isUndefined() ? QJsonValue(QJsonValue::Null) : link;
}

// Puts `link` under the state's "notes", which becomes an object if it wasn't one.
void putNotesLink(QJsonObject &state, const QJsonValue &link)
{
    const QJsonValue notesValue = state.value(QLatin1StringView("notes"));
    QJsonObject notes = notesValue.isObject() ? notesValue.toObject() : QJsonObject();
    notes.insert(QStringLiteral("link"), link);
    state.insert(QStringLiteral("notes"), notes);
}

} // namespace

// A free function, so nothing it needs lives in a lambda's captures across the
// suspension.
QCoro::Task<> runWrapUp(QPointer<MeetingController> self, MeetingController::WrapUp hook, QUuid id, QJsonObject state,
                        QString name, QString notes, bool hadDefaultName, std::optional<QString> sentSlug)
{
    MeetingController::WrapResult result{std::nullopt, std::nullopt, MeetingController::WrapFailure::other};
    try {
        if (hook)
            result = co_await hook(id, state, name, notes);
    } catch (...) {
        // The hook answers failures inside its result; anything thrown is one too.
        result = {std::nullopt, std::nullopt, MeetingController::WrapFailure::other};
    }
    if (self)
        self->applyWrapResult(id, result, hadDefaultName, sentSlug);
}

void MeetingController::startWrapUp(const QUuid &id)
{
    ensureLoaded();
    if (m_wrapping.contains(id))
        return;
    const Meeting *meeting = find(id);
    if (!meeting || !meeting->state)
        return;
    m_wrapping.insert(id);
    m_wrapFailures.remove(id);
    emit wrappingChanged();
    emit wrapFailuresChanged();
    // Taken now: the answer is matched against the meeting as it was when asked.
    runWrapUp(QPointer<MeetingController>(this), wrapUp, id, *meeting->state, meeting->name, meeting->userNotes,
              meeting->hasDefaultName, meeting->slug());
}

void MeetingController::retryWrapUp(const QUuid &id)
{
    ensureLoaded();
    if (m_liveID == id)
        return;
    startWrapUp(id);
}

void MeetingController::applyWrapResult(const QUuid &id, const WrapResult &answer, bool hadDefaultName,
                                        const std::optional<QString> &sentSlug)
{
    m_wrapping.remove(id);
    emit wrappingChanged();
    if (m_liveID == id)
        return; // continued meanwhile: a new wrap-up follows when it ends again
    Meeting *meeting = find(id);
    if (!meeting)
        return;

    // A state the store could not read back fails the wrap-up, and the meeting
    // keeps the state it had.
    WrapResult result = answer;
    if (result.state && !MeetingState::fitsStore(*result.state)) {
        qCWarning(lcMeeting,
                  "wrap-up state for %s refused: it nests more than the %d levels the store reads back; the meeting "
                  "keeps its state",
                  idText(id).constData(), MeetingStoreLimits::stateDepth);
        result.state.reset();
        result.failure = WrapFailure::other;
    }

    if (result.state)
        m_wrapFailures.remove(id);
    else
        m_wrapFailures.insert(id, result.failure.value_or(WrapFailure::other));
    emit wrapFailuresChanged();

    if (result.state) {
        QJsonObject state = *result.state;
        const std::optional<QString> current = meeting->slug();
        const QJsonValue slugValue = notesLink(state).toObject().value(QLatin1StringView("slug"));
        const std::optional<QString> answered = slugValue.isString() ? std::optional<QString>(slugValue.toString())
                                                                     : std::nullopt;
        // The answer is built from the meeting as it was when asked. A link
        // published since is one it can't know of, and must not undo; one it
        // carries whose page is gone (Stop sharing while it was out, a
        // withdrawal owed, one withdrawn in an earlier run) must not come
        // back. Either way the meeting keeps the link it has now, none when it
        // has none.
        const bool sharedSince = current && current != sentSlug;
        const bool answeredWithdrawn = answered && m_withdrawnLinks.contains(*answered);
        if (sharedSince || answeredWithdrawn)
            putNotesLink(state, notesLink(meeting->state.value_or(QJsonObject())));
        if (answeredWithdrawn)
            qCInfo(lcMeeting, "wrap-up of %s answered a withdrawn link: taken without it", idText(id).constData());
        else if (sharedSince)
            qCInfo(lcMeeting, "wrap-up of %s answered from before its link was published: the link stays",
                   idText(id).constData());
        const std::optional<QString> kept = (sharedSince || answeredWithdrawn) ? current : answered;
        // A published page the meeting no longer names stays public until it is
        // withdrawn: it is owed that before the meeting is saved without it.
        QStringList unlinked;
        for (const std::optional<QString> &slug : {current, answered}) {
            if (slug && slug != kept && !m_withdrawnLinks.contains(*slug) && !unlinked.contains(*slug))
                unlinked.append(*slug);
        }
        if (!unlinked.isEmpty()) {
            for (const QString &slug : std::as_const(unlinked))
                m_withdrawnLinks.insert(slug);
            qCInfo(lcMeeting, "wrap-up of %s leaves a published link behind: withdrawing it", idText(id).constData());
            emit unlinking(unlinked, id);
        }
        meeting->state = state;
        // The URL the publish answered belongs to the link the meeting had; a
        // link in its place is reached through the backend's page for it.
        if (!kept || (current && kept != current))
            meeting->shareURL.reset();
        ++meeting->revision;
    }

    if (result.title && hadDefaultName) {
        QSet<QString> names;
        for (const Meeting &other : std::as_const(m_meetings))
            names.insert(other.name);
        if (meeting->nameFromNotes(*result.title, names))
            qCInfo(lcMeeting, "meeting named from its notes %s", idText(id).constData());
    }

    save();
    emit meetingsChanged();
    if (result.state)
        onWrapped(id);
}

// --- Edits of one meeting ----------------------------------------------------

void MeetingController::applyState(const QJsonObject &state, const QUuid &id)
{
    ensureLoaded();
    Meeting *meeting = find(id);
    if (!meeting)
        return;
    if (m_liveID != id) {
        qCInfo(lcMeeting, "page state for %s dropped: the meeting is not live", idText(id).constData());
        return;
    }
    // Qt's parser takes a state nested a little deeper than the store's reader
    // does; saved, it would load as the save before it, or cost the meeting.
    if (!MeetingState::fitsStore(state)) {
        qCWarning(lcMeeting,
                  "page state for %s refused: it nests more than the %d levels the store reads back; the last state "
                  "stays",
                  idText(id).constData(), MeetingStoreLimits::stateDepth);
        return;
    }
    // The page may have been made from a state without the link (a page
    // downloaded apart from the app), or from one before Stop sharing: taken
    // whole, its state would drop a public page's link with nothing owed, or
    // bring back one withdrawn.
    QJsonObject taken = state;
    const QJsonValue link = notesLink(meeting->state.value_or(QJsonObject()));
    if (notesLink(taken) != link)
        putNotesLink(taken, link);
    meeting->state = taken;
    ++meeting->revision;
    meeting->updatedAt = m_clock.now();
    sort();
    save();
    emit meetingsChanged();
}

void MeetingController::setNotes(const QString &notes, const QUuid &id)
{
    ensureLoaded();
    if (m_liveID != id)
        return;
    Meeting *meeting = find(id);
    if (!meeting || meeting->userNotes == notes)
        return;
    meeting->userNotes = notes;
    emit meetingsChanged();
    m_notesTimer->start(notesDelay); // a newer edit restarts the wait
}

void MeetingController::appendDid(const DidItem &item, const QUuid &id)
{
    ensureLoaded();
    Meeting *meeting = find(id);
    if (!meeting)
        return;
    meeting->appDid.append(item);
    save();
    emit meetingsChanged();
}

void MeetingController::putLink(Meeting &meeting, const std::optional<QString> &url, const QString &slug)
{
    QJsonObject state = meeting.state.value_or(QJsonObject());
    putNotesLink(state, url ? QJsonValue(QJsonObject{{QStringLiteral("slug"), slug}}) : QJsonValue(QJsonValue::Null));
    meeting.state = state;
    meeting.shareURL = url;
    ++meeting.revision;
}

void MeetingController::setLink(const std::optional<QString> &url, const QString &slug, const QUuid &id)
{
    ensureLoaded();
    Meeting *meeting = find(id);
    if (!meeting)
        return;
    if (const std::optional<QString> had = meeting->slug(); had && !url) {
        m_withdrawnLinks.insert(*had);
    } else if (had && *had != slug && !m_withdrawnLinks.contains(*had)) {
        m_withdrawnLinks.insert(*had);
        emit unlinking({*had}, id);
    }
    // The backend promises no slug only once: one it gives again names the new
    // page, which a wrap-up answer carrying it must not take away.
    if (url)
        m_withdrawnLinks.remove(slug);
    putLink(*meeting, url, slug);
    save();
    emit meetingsChanged();
}

void MeetingController::dropLinks(const QStringList &slugs)
{
    ensureLoaded();
    for (const QString &slug : slugs)
        m_withdrawnLinks.insert(slug);
    bool dropped = false;
    for (Meeting &meeting : m_meetings) {
        const std::optional<QString> slug = meeting.slug();
        if (!slug || !slugs.contains(*slug))
            continue;
        putLink(meeting, std::nullopt, QString());
        qCInfo(lcMeeting, "meeting %s no longer shared: its link is withdrawn", idText(meeting.id).constData());
        dropped = true;
    }
    if (!dropped)
        return;
    save();
    emit meetingsChanged();
}

void MeetingController::whenWritten(QObject *receiver, std::function<void()> done)
{
    // Posted to the controller as the store's other notices are; the receiver
    // may be gone by then.
    QPointer<QObject> guard(receiver);
    MeetingPersisting *store = m_persistence.get();
    m_persistence->afterWrites([this, store, guard, done] {
        const bool written = !store->writeTrouble();
        QMetaObject::invokeMethod(
            this,
            [guard, done, written] {
                if (guard && written)
                    done();
            },
            Qt::QueuedConnection);
    });
}

std::optional<MeetingPersisting::WriteTrouble> MeetingController::flushNow()
{
    if (m_notesTimer->isActive()) {
        m_notesTimer->stop();
        save();
    }
    m_persistence->flush();
    return m_persistence->writeTrouble();
}

void MeetingController::takeWriteTrouble()
{
    takeStoreNotices();
    const std::optional<MeetingPersisting::WriteTrouble> trouble = m_persistence->writeTrouble();
    QString sentence;
    if (trouble)
        sentence = QStringLiteral("Quillo can’t save your meetings in “%1” (%2), and keeps trying.")
                       .arg(QDir::toNativeSeparators(trouble->folder), trouble->reason);
    // A delete left owed is tried again as a failed save is.
    if (!trouble && m_unfinishedDelete.isEmpty())
        m_retryTimer->stop();
    else if (!m_retryTimer->isActive())
        m_retryTimer->start(saveRetryInterval);
    if (sentence == m_saveTrouble)
        return;
    if (sentence.isEmpty())
        qCInfo(lcMeeting, "meetings saved again");
    else if (m_saveTrouble.isEmpty())
        qCWarning(lcMeeting).noquote() << "meetings not saved in" << trouble->folder << "(" + trouble->reason + ");"
                                       << "trying again every" << saveRetryInterval.count() / 1000 << "s";
    m_saveTrouble = sentence;
    emit saveTroubleChanged();
}

// What a pending file's notice is read as: its kind and meeting, as its name
// changes when it goes aside.
static QString pendingKey(const MeetingPersisting::SetAside &aside)
{
    return QStringLiteral("pending %1 %2")
        .arg(static_cast<int>(aside.what))
        .arg(aside.meeting ? aside.meeting->toString() : QString());
}

namespace {

// What is said of a file the store set aside: while it is still where the load
// found it, and once it went aside. %1 is the file, and a journal's %2 the
// meeting whose changes it holds.
struct AsideSentences
{
    MeetingPersisting::SetAside::What what;
    QStringView pending;
    QStringView aside;
};

constexpr AsideSentences kAsideSentences[] = {
    {MeetingPersisting::SetAside::What::store,
     u"Quillo couldn’t read your saved meetings in “%1”. They aren’t listed; Quillo sets the file aside "
     u"before it saves again.",
     u"Quillo couldn’t read your saved meetings and set them aside in “%1”. They aren’t listed."},
    {MeetingPersisting::SetAside::What::entries,
     u"Quillo couldn’t read some of your saved meetings in “%1”. They aren’t listed; Quillo sets a copy aside before "
     u"it saves again.",
     u"Quillo couldn’t read some of your saved meetings and set them aside in “%1”. They aren’t listed."},
    {MeetingPersisting::SetAside::What::journal,
     u"Quillo couldn’t read the latest changes to %2 in “%1”. They aren’t shown; Quillo sets them aside "
     u"before it saves again.",
     u"Quillo couldn’t read the latest changes to %2 and set them aside in “%1”. They aren’t shown."},
    {MeetingPersisting::SetAside::What::sharing,
     u"Quillo couldn’t read the list of links to take down in “%1” and leaves the file there. It still takes down "
     u"the links it could read in it; others may stay public.",
     u"Quillo couldn’t read the list of links to take down and set it aside in “%1”. It still takes down the links "
     u"it could read in it; others may stay public."},
};

const AsideSentences &asideSentences(MeetingPersisting::SetAside::What what)
{
    return *std::find_if(std::cbegin(kAsideSentences), std::cend(kAsideSentences),
                         [&](const AsideSentences &one) { return one.what == what; });
}

} // namespace

void MeetingController::takeStoreNotices()
{
    const auto quoted = [](const QString &path) { return QDir::toNativeSeparators(path); };
    QStringList notices;
    QStringList shown;
    const QList<MeetingPersisting::SetAside> asides = m_persistence->setAside() + m_notedAside;
    for (const MeetingPersisting::SetAside &aside : asides) {
        // A notice read while its file was still pending stays read once the
        // file has gone aside under its new name.
        const QString kind = pendingKey(aside);
        if (!aside.pending && m_setAsideRead.remove(kind))
            m_setAsideRead.insert(aside.path);
        if (m_setAsideRead.contains(aside.pending ? kind : aside.path))
            continue;
        const QString where = quoted(aside.path);
        const AsideSentences &said = asideSentences(aside.what);
        const QString sentence = (aside.pending ? said.pending : said.aside).toString();
        if (aside.what != MeetingPersisting::SetAside::What::journal) {
            notices.append(sentence.arg(where));
        } else {
            QString name = QStringLiteral("a meeting");
            for (const Meeting &one : std::as_const(m_meetings)) {
                if (aside.meeting && one.id == *aside.meeting)
                    name = QStringLiteral("“%1”").arg(one.name);
            }
            notices.append(sentence.arg(where, name));
        }
        shown.append(aside.pending ? kind : aside.path);
    }
    QString unfinished;
    if (const std::optional<MeetingPersisting::UnfinishedDelete> owed = m_persistence->unfinishedDelete())
        unfinished = QStringLiteral("A delete isn’t finished yet: Quillo can’t write to “%1” (%2). It finishes the "
                                    "delete when it can.")
                         .arg(quoted(owed->path), owed->reason);
    if (notices == m_setAsideNotices && unfinished == m_unfinishedDelete)
        return;
    m_setAsideNotices = notices;
    m_setAsideShown = shown;
    m_unfinishedDelete = unfinished;
    emit storeNoticesChanged();
}

void MeetingController::noteSetAside(const MeetingPersisting::SetAside &aside)
{
    m_notedAside.append(aside);
    takeStoreNotices();
}

void MeetingController::dismissSetAsideNotice(int index)
{
    if (index < 0 || index >= m_setAsideShown.size())
        return;
    m_setAsideRead.insert(m_setAsideShown.at(index));
    takeStoreNotices();
}

#include "moc_MeetingController.cpp"
