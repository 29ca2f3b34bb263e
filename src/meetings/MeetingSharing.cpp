#include "meetings/MeetingSharing.h"

#include "core/AccountError.h"
#include "meetings/Meeting.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingsLog.h"

#include <algorithm>

MeetingSharing::MeetingSharing(MeetingController &meetings, QStringList folders, QObject *parent)
    : QObject(parent), m_meetings(meetings), m_folders(std::move(folders))
{
    qRegisterMetaType<MeetingSharing::Outcome>();
    load();
    if (meetings.isLoaded())
        reconcile();
    connect(&meetings, &MeetingController::loadedChanged, this, [this] {
        if (m_meetings.isLoaded())
            reconcile();
    });
}

// --- Records -------------------------------------------------------------------------

MeetingSharing::Record &MeetingSharing::record(const QUuid &id)
{
    for (Record &record : m_records) {
        if (record.meeting == id)
            return record;
    }
    m_records.append(Record{});
    m_records.last().meeting = id;
    return m_records.last();
}

const MeetingSharing::Record *MeetingSharing::find(const QUuid &id) const
{
    for (const Record &record : m_records) {
        if (record.meeting == id)
            return &record;
    }
    return nullptr;
}

MeetingSharing::Page *MeetingSharing::page(Record &record, const QString &slug)
{
    for (Page &page : record.pages) {
        if (page.slug == slug)
            return &page;
    }
    return nullptr;
}

const MeetingSharing::Page *MeetingSharing::page(const Record &record, const QString &slug)
{
    for (const Page &page : record.pages) {
        if (page.slug == slug)
            return &page;
    }
    return nullptr;
}

void MeetingSharing::adopt(Record &record)
{
    if (record.meeting.isNull() || !m_meetings.isLoaded())
        return;
    const std::optional<Meeting> meeting = m_meetings.meeting(record.meeting);
    if (!meeting)
        return;
    const std::optional<QString> slug = meeting->slug();
    if (!slug)
        return;
    Page *known = page(record, *slug);
    if (!known) {
        record.pages.append(Page{*slug, meeting->shareURL.value_or(QString()), PageState::shown, 0});
        record.shared = true;
    }
}

bool MeetingSharing::withdrawalWaiting(const Record &record, const QString &slug)
{
    const auto isIt = [&](const Request &request) {
        return request.kind == Request::Kind::withdrawal && request.slug == slug;
    };
    return (record.out && isIt(*record.out)) || std::any_of(record.queue.cbegin(), record.queue.cend(), isIt);
}

void MeetingSharing::queueWithdrawal(Record &record, const QString &slug, bool personsStop)
{
    if (withdrawalWaiting(record, slug))
        return;
    Request request;
    request.kind = Request::Kind::withdrawal;
    request.slug = slug;
    request.personsStop = personsStop;
    record.queue.append(request);
    emit wake(record.meeting);
}

// --- The person's steps ----------------------------------------------------------------

void MeetingSharing::shareAsked(const QUuid &id)
{
    Record &rec = record(id);
    rec.shared = true;
    const bool queued = std::any_of(rec.queue.cbegin(), rec.queue.cend(),
                                    [](const Request &request) { return request.kind == Request::Kind::share; });
    if (rec.out && rec.out->kind == Request::Kind::share) {
        rec.shareAgain = true;
    } else if (!queued) {
        rec.queue.append(Request{});
        emit wake(id);
    }
    emit changed();
}

std::optional<QString> MeetingSharing::stopAsked(const QUuid &id)
{
    Record &rec = record(id);
    adopt(rec);
    rec.shared = false;
    rec.shareAgain = false;
    const std::optional<Meeting> meeting = m_meetings.meeting(id);
    const std::optional<QString> slug = meeting ? meeting->slug() : std::nullopt;
    if (!slug) {
        emit changed();
        return std::nullopt;
    }
    Page *shown = page(rec, *slug);
    if (!shown) {
        rec.pages.append(Page{*slug, meeting->shareURL.value_or(QString()), PageState::shown, 0});
        shown = &rec.pages.last();
    }
    const bool wasShown = shown->state == PageState::shown;
    if (shown->state == PageState::gone) {
        // Withdrawn already: only the link is left to go.
        m_meetings.dropLinks({*slug});
        emit changed();
        return slug;
    }
    shown->state = PageState::owed;
    // Owed before the request goes: a kill after the backend took it and
    // before the meeting is written without the link must not leave the link
    // shown and nothing owed.
    save();
    queueWithdrawal(rec, *slug, wasShown);
    emit changed();
    return slug;
}

void MeetingSharing::deleting(const QList<Meeting> &meetings)
{
    QList<QUuid> dropped;
    bool any = false;
    for (const Meeting &meeting : meetings) {
        if (!find(meeting.id) && !meeting.slug())
            continue;
        any = true;
        Record &rec = record(meeting.id);
        adopt(rec);
        rec.deleted = true;
        rec.shared = false;
        rec.shareAgain = false;
        const qsizetype before = rec.queue.size();
        rec.queue.removeIf([](const Request &request) { return request.kind == Request::Kind::share; });
        if (rec.queue.size() != before)
            dropped.append(meeting.id);
        for (Page &page : rec.pages) {
            if (page.state == PageState::shown)
                page.state = PageState::owed;
        }
    }
    if (!any)
        return;
    // Kept before the delete's first step, so no kill midway leaves a page unowed.
    save();
    for (const Meeting &meeting : meetings) {
        Record *rec = nullptr;
        for (Record &each : m_records) {
            if (each.meeting == meeting.id)
                rec = &each;
        }
        if (!rec)
            continue;
        for (const Page &page : std::as_const(rec->pages)) {
            if (page.state == PageState::owed)
                queueWithdrawal(*rec, page.slug, false);
        }
    }
    for (const QUuid &id : std::as_const(dropped))
        emit shareEnded(id, QString(),
                        std::make_exception_ptr(AccountError::server(0, QStringLiteral("nothing to share"))));
    emit changed();
}

void MeetingSharing::unlinked(const QStringList &slugs, const QUuid &id)
{
    Record &rec = record(id);
    bool changedAny = false;
    for (const QString &slug : slugs) {
        Page *known = page(rec, slug);
        if (!known) {
            rec.pages.append(Page{slug, QString(), PageState::owed, ++m_seq});
            changedAny = true;
        } else if (known->state == PageState::shown) {
            known->state = PageState::owed;
            changedAny = true;
        }
    }
    if (!changedAny)
        return;
    // Owed before the meeting is saved without them.
    save();
    for (const QString &slug : slugs) {
        if (const Page *known = page(rec, slug); known && known->state == PageState::owed)
            queueWithdrawal(rec, slug, false);
    }
    emit changed();
}

std::optional<QPair<QUuid, QString>> MeetingSharing::queueNextOwed(const QSet<QString> &skip)
{
    for (Record &rec : m_records) {
        for (const Page &page : std::as_const(rec.pages)) {
            if (page.state != PageState::owed || skip.contains(page.slug) || withdrawalWaiting(rec, page.slug))
                continue;
            const QString slug = page.slug;
            const QUuid id = rec.meeting;
            queueWithdrawal(rec, slug, false);
            return QPair<QUuid, QString>(id, slug);
        }
    }
    return std::nullopt;
}

void MeetingSharing::forgetDeleted()
{
    if (!m_meetings.isLoaded())
        return;
    const qsizetype before = m_records.size();
    m_records.removeIf([this](const Record &rec) {
        if (rec.meeting.isNull() || rec.out || !rec.queue.isEmpty() || m_meetings.meeting(rec.meeting))
            return false;
        return std::none_of(rec.pages.cbegin(), rec.pages.cend(),
                            [](const Page &page) { return page.state != PageState::gone; });
    });
    if (m_records.size() != before) {
        save();
        emit changed();
    }
}

// --- Requests -----------------------------------------------------------------------------

std::optional<MeetingSharing::Request> MeetingSharing::next(const QUuid &id, bool signedIn)
{
    Record *rec = nullptr;
    for (Record &each : m_records) {
        if (each.meeting == id)
            rec = &each;
    }
    // Nothing goes before the records agree with the store's list.
    if (!m_reconciled || !rec || rec->out)
        return std::nullopt;
    while (!rec->queue.isEmpty()) {
        qsizetype at = 0;
        if (rec->queue.first().kind == Request::Kind::share) {
            if (const Page *open = openPage(*rec)) {
                // A withdrawal of the page the backend never answered may still be
                // carried out, after this Share's page is made: one goes first, and
                // the Share waits for the backend's answer to it.
                if (!signedIn)
                    return std::nullopt;
                const QString slug = open->slug;
                const auto it = std::find_if(rec->queue.cbegin(), rec->queue.cend(), [&](const Request &request) {
                    return request.kind == Request::Kind::withdrawal && request.slug == slug;
                });
                if (it == rec->queue.cend()) {
                    Request first;
                    first.kind = Request::Kind::withdrawal;
                    first.slug = slug;
                    rec->queue.prepend(first);
                } else {
                    at = it - rec->queue.cbegin();
                }
            }
        }
        Request request = rec->queue.takeAt(at);
        if (request.kind == Request::Kind::withdrawal) {
            Page *owed = page(*rec, request.slug);
            if (!owed || owed->state != PageState::owed) {
                // Gone already, or named again since: nothing to take down.
                emit withdrawalEnded(id, request.slug,
                                     owed && owed->state == PageState::gone ? Outcome::done : Outcome::refused, nullptr);
                continue;
            }
            if (!signedIn && !request.personsStop) {
                // Stays owed: the next sign-in's round sends it.
                emit withdrawalEnded(id, request.slug, Outcome::unanswered, nullptr);
                continue;
            }
            // Open from now until the backend answers a withdrawal of it.
            owed->open = true;
        }
        request.sent = ++m_seq;
        rec->out = request;
        // On the disk before it goes.
        save();
        emit changed();
        return request;
    }
    return std::nullopt;
}

QList<QUuid> MeetingSharing::waiting() const
{
    QList<QUuid> ids;
    for (const Record &rec : m_records) {
        if (!rec.out && !rec.queue.isEmpty())
            ids.append(rec.meeting);
    }
    return ids;
}

void MeetingSharing::shareAnswered(const QUuid &id, const QString &url, const QString &slug)
{
    Record &rec = record(id);
    rec.out.reset();
    rec.shareAgain = false;
    Page *named = page(rec, slug);
    if (!named) {
        rec.pages.append(Page{slug, url, PageState::owed, 0});
        named = &rec.pages.last();
    }
    named->url = url;
    named->heard = ++m_seq;
    const std::optional<Meeting> meeting = m_meetings.meeting(id);
    if (meeting && !rec.deleted && rec.shared) {
        if (named->state != PageState::shown && named->state != PageState::owed)
            qCInfo(lcMeeting, "the backend gave a slug withdrawn before to a new page");
        named->state = PageState::shown;
        // Recorded shown before the meeting is written with it: a kill between
        // the two finds it shown here and on no meeting, and owes it.
        save();
        m_meetings.setLink(url, slug, id);
    } else {
        named->state = PageState::owed;
        qCInfo(lcMeeting, "%s",
               meeting && !rec.deleted ? "publishing answered after Stop sharing: withdrawing the page"
                                       : "published notes of a deleted meeting: withdrawing them");
        save();
        queueWithdrawal(rec, slug, false);
    }
    emit shareEnded(id, url, nullptr);
    emit wake(id);
    emit changed();
}

void MeetingSharing::shareFailed(const QUuid &id, std::exception_ptr error)
{
    Record &rec = record(id);
    rec.out.reset();
    if (rec.shareAgain && rec.shared && !rec.deleted && m_meetings.meeting(id)) {
        // Try again waited for this one: its own Share goes now, before anything asked after it.
        rec.queue.prepend(Request{});
    }
    rec.shareAgain = false;
    save();
    emit shareEnded(id, QString(), error);
    emit wake(id);
    emit changed();
}

void MeetingSharing::withdrawalAnswered(const QUuid &id, const Request &request, Outcome outcome,
                                        std::exception_ptr error, bool heard)
{
    Record &rec = record(id);
    rec.out.reset();
    Page *withdrawn = page(rec, request.slug);
    // The backend's own answer to a withdrawal of the page settles what was
    // open of it; a gateway's says nothing of what the backend did.
    if (withdrawn && heard)
        withdrawn->open = false;
    if (withdrawn && outcome == Outcome::done) {
        if (request.sent > withdrawn->heard) {
            withdrawn->state = PageState::gone;
            save();
            // Only the link it withdrew: one the meeting got since stays.
            m_meetings.dropLinks({request.slug});
        } else {
            qCInfo(lcMeeting, "a withdrawal answered after its slug was given again: taken for the page before");
            save();
        }
    } else if (withdrawn && outcome == Outcome::refused && request.personsStop && withdrawn->state == PageState::owed &&
               !rec.deleted) {
        // Refused: still shared, as the person is told, unless the meeting
        // let the link go meanwhile and owes it now.
        const std::optional<Meeting> meeting = m_meetings.meeting(id);
        if (meeting && meeting->slug() == request.slug) {
            withdrawn->state = PageState::shown;
            rec.shared = true;
        }
        save();
    } else {
        save();
    }
    emit withdrawalEnded(id, request.slug, outcome, error);
    emit wake(id);
    emit changed();
}

// --- What is so -----------------------------------------------------------------------------

bool MeetingSharing::shareOut(const QUuid &id) const
{
    const Record *rec = find(id);
    if (!rec)
        return false;
    return (rec->out && rec->out->kind == Request::Kind::share) ||
           std::any_of(rec->queue.cbegin(), rec->queue.cend(),
                       [](const Request &request) { return request.kind == Request::Kind::share; });
}

bool MeetingSharing::takingDown(const QUuid &id) const
{
    const Record *rec = find(id);
    if (!rec)
        return false;
    const std::optional<Meeting> meeting = m_meetings.isLoaded() ? m_meetings.meeting(id) : std::nullopt;
    const std::optional<QString> slug = meeting ? meeting->slug() : std::nullopt;
    if (slug) {
        const Page *shown = page(*rec, *slug);
        return shown && shown->state == PageState::owed;
    }
    return std::any_of(rec->pages.cbegin(), rec->pages.cend(),
                       [](const Page &page) { return page.state == PageState::owed; });
}

QStringList MeetingSharing::owed() const
{
    QStringList slugs;
    for (const Record &rec : m_records) {
        for (const Page &page : rec.pages) {
            if (page.state == PageState::owed && !slugs.contains(page.slug))
                slugs.append(page.slug);
        }
    }
    return slugs;
}

QStringList MeetingSharing::due() const
{
    QStringList slugs;
    for (const Record &rec : m_records) {
        for (const Page &page : rec.pages) {
            if (page.state == PageState::owed && !withdrawalWaiting(rec, page.slug) && !slugs.contains(page.slug))
                slugs.append(page.slug);
        }
    }
    return slugs;
}

QSet<QString> MeetingSharing::gone() const
{
    QSet<QString> slugs;
    for (const Record &rec : m_records) {
        for (const Page &page : rec.pages) {
            if (page.state == PageState::gone)
                slugs.insert(page.slug);
        }
    }
    return slugs;
}

std::optional<MeetingSharing::PageState> MeetingSharing::pageState(const QUuid &id, const QString &slug) const
{
    const Record *rec = find(id);
    if (!rec)
        return std::nullopt;
    const Page *known = page(*rec, slug);
    return known ? std::optional<PageState>(known->state) : std::nullopt;
}

// --- Start ----------------------------------------------------------------------------------

void MeetingSharing::reconcile()
{
    // The links the list shows, in one walk.
    QHash<QString, QUuid> shownBy;
    for (const Meeting &meeting : m_meetings.meetings()) {
        if (const auto slug = meeting.slug())
            shownBy.insert(*slug, meeting.id);
    }
    QStringList drop;
    QSet<QString> known;
    for (Record &rec : m_records) {
        // A request asked for before the list was in waits its turn still: none went.
        const std::optional<Meeting> meeting = rec.meeting.isNull() ? std::nullopt : m_meetings.meeting(rec.meeting);
        if (!rec.meeting.isNull())
            rec.deleted = !meeting;
        const std::optional<QString> shownOnDisk = meeting ? meeting->slug() : std::nullopt;
        for (Page &page : rec.pages) {
            known.insert(page.slug);
            // Recorded shown, on no meeting: a kill came between the answer and
            // the store's write, or the meeting went. Public still, and owed.
            if (page.state == PageState::shown && shownOnDisk != page.slug)
                page.state = PageState::owed;
            // An earlier version said it withdrawn, yet a meeting shows it: that
            // version was killed between its writes, the slug perhaps given
            // again. A withdrawal owed does no harm; a page public with nothing
            // owing it does.
            if (page.state == PageState::gone && m_legacyWithdrawn.contains(page.slug) && shownBy.contains(page.slug)) {
                qCInfo(lcMeeting, "a link an earlier version withdrew is still shown: withdrawing it again");
                page.state = PageState::owed;
            }
            if (page.state != PageState::shown && !drop.contains(page.slug))
                drop.append(page.slug);
        }
    }
    m_legacyWithdrawn.clear();
    // A link owed or withdrawn goes from the meeting still listed with it (a
    // delete or a Stop sharing cut short), and no wrap-up answer brings it back.
    if (!drop.isEmpty())
        m_meetings.dropLinks(drop);
    // Links the records don't know (a wrap-up answer's, an earlier version's) are shown.
    for (auto it = shownBy.cbegin(); it != shownBy.cend(); ++it) {
        if (!known.contains(it.key()))
            adopt(record(it.value()));
    }
    forgetDeleted();
    m_reconciled = true;
    // The earlier files go once their word is in ours, on the disk.
    if (save() && m_legacyRead)
        removeLegacy();
    // What was asked for before the list was in goes now.
    for (const Record &rec : std::as_const(m_records)) {
        if (!rec.queue.isEmpty())
            emit wake(rec.meeting);
    }
    emit changed();
}

const MeetingSharing::Page *MeetingSharing::openPage(const Record &record)
{
    for (const Page &page : record.pages) {
        if (page.state == PageState::owed && page.open)
            return &page;
    }
    return nullptr;
}

#include "moc_MeetingSharing.cpp"
