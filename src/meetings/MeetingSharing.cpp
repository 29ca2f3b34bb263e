#include "meetings/MeetingSharing.h"

#include "core/AccountError.h"
#include "meetings/Meeting.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingJournal.h"
#include "meetings/MeetingsLog.h"
#include "platform/base/AppPaths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const char *stateName(MeetingSharing::PageState state)
{
    switch (state) {
    case MeetingSharing::PageState::shown:
        return "shown";
    case MeetingSharing::PageState::owed:
        return "owed";
    case MeetingSharing::PageState::gone:
        return "gone";
    }
    return "owed";
}

std::optional<MeetingSharing::PageState> stateOf(const QString &name)
{
    if (name == QLatin1String("shown"))
        return MeetingSharing::PageState::shown;
    if (name == QLatin1String("owed"))
        return MeetingSharing::PageState::owed;
    if (name == QLatin1String("gone"))
        return MeetingSharing::PageState::gone;
    return std::nullopt;
}

QJsonDocument readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll());
}

} // namespace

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
    if (!rec || rec->out)
        return std::nullopt;
    while (!rec->queue.isEmpty()) {
        Request request = rec->queue.takeFirst();
        if (request.kind == Request::Kind::withdrawal) {
            const Page *owed = page(*rec, request.slug);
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

void MeetingSharing::withdrawalAnswered(const QUuid &id, const Request &request, Outcome outcome, std::exception_ptr error)
{
    Record &rec = record(id);
    rec.out.reset();
    Page *withdrawn = page(rec, request.slug);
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
    QStringList drop;
    QSet<QString> known;
    for (Record &rec : m_records) {
        const std::optional<Meeting> meeting = rec.meeting.isNull() ? std::nullopt : m_meetings.meeting(rec.meeting);
        // What was out when the last run ended is no longer awaited.
        rec.out.reset();
        rec.queue.clear();
        rec.shareAgain = false;
        if (!rec.meeting.isNull())
            rec.deleted = !meeting;
        const std::optional<QString> shownOnDisk = meeting ? meeting->slug() : std::nullopt;
        for (Page &page : rec.pages) {
            known.insert(page.slug);
            page.heard = 0;
            // Recorded shown, on no meeting: a kill came between the answer and
            // the store's write, or the meeting went. Public still, and owed.
            if (page.state == PageState::shown && shownOnDisk != page.slug)
                page.state = PageState::owed;
            if (page.state != PageState::shown && !drop.contains(page.slug))
                drop.append(page.slug);
        }
    }
    // A link owed or withdrawn goes from the meeting still listed with it (a
    // delete or a Stop sharing cut short), and no wrap-up answer brings it back.
    if (!drop.isEmpty())
        m_meetings.dropLinks(drop);
    // Links the records don't know (a wrap-up answer's, an earlier version's) are shown.
    for (const Meeting &meeting : m_meetings.meetings()) {
        if (const auto slug = meeting.slug(); slug && !known.contains(*slug))
            adopt(record(meeting.id));
    }
    forgetDeleted();
    save();
    emit changed();
}

void MeetingSharing::load()
{
    QJsonObject best;
    bool found = false;
    for (const QString &folder : std::as_const(m_folders)) {
        const QJsonObject object = readJson(folder + QLatin1Char('/') + QLatin1String(fileName)).object();
        if (object.isEmpty())
            continue;
        const auto written = quint64(object.value(QStringLiteral("written")).toDouble());
        if (!found || written > m_written) {
            best = object;
            m_written = written;
            found = true;
        }
    }
    bool legacyKept = true;
    if (!found) {
        if (readLegacy())
            legacyKept = save();
    } else {
        for (const QJsonValue &value : best.value(QStringLiteral("meetings")).toArray()) {
            const QJsonObject object = value.toObject();
            Record rec;
            rec.meeting = QUuid(object.value(QStringLiteral("id")).toString());
            rec.shared = object.value(QStringLiteral("shared")).toBool();
            rec.deleted = object.value(QStringLiteral("deleted")).toBool();
            for (const QJsonValue &pageValue : object.value(QStringLiteral("pages")).toArray()) {
                const QJsonObject pageObject = pageValue.toObject();
                const QString slug = pageObject.value(QStringLiteral("slug")).toString();
                // Unreadable, it is owed: a withdrawal of a page that is gone does no harm.
                const auto state = stateOf(pageObject.value(QStringLiteral("state")).toString());
                if (slug.isEmpty())
                    continue;
                rec.pages.append(
                    Page{slug, pageObject.value(QStringLiteral("url")).toString(), state.value_or(PageState::owed), 0});
            }
            if (!rec.pages.isEmpty())
                m_records.append(rec);
        }
    }
    // The earlier files go once their word is in ours, on the disk.
    for (const QString &folder : legacyKept ? m_folders : QStringList()) {
        bool removed = false;
        for (const char *name : {legacyOwedFile, legacyWithdrawnFile, legacyOwnersFile}) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(name);
            if (QFile::exists(path) && QFile::remove(path))
                removed = true;
        }
        if (removed)
            MeetingJournal::syncFolder(folder);
    }
}

bool MeetingSharing::readLegacy()
{
    QStringList owed;
    QSet<QString> gone;
    QHash<QString, QUuid> owners;
    bool any = false;
    for (const QString &folder : std::as_const(m_folders)) {
        const auto path = [&](const char *name) { return folder + QLatin1Char('/') + QLatin1String(name); };
        for (const QJsonValue &value : readJson(path(legacyOwedFile)).array()) {
            any = true;
            if (value.isString() && !value.toString().isEmpty() && !owed.contains(value.toString()))
                owed.append(value.toString());
        }
        for (const QJsonValue &value : readJson(path(legacyWithdrawnFile)).array()) {
            any = true;
            if (value.isString() && !value.toString().isEmpty())
                gone.insert(value.toString());
        }
        const QJsonObject ownerObject = readJson(path(legacyOwnersFile)).object();
        for (auto it = ownerObject.constBegin(); it != ownerObject.constEnd(); ++it) {
            const QUuid owner(it.value().toString());
            if (!owner.isNull() && !owners.contains(it.key()))
                owners.insert(it.key(), owner);
        }
    }
    if (!any)
        return false;
    // Owed wins over withdrawn: a second withdrawal does no harm.
    for (const QString &slug : std::as_const(owed))
        record(owners.value(slug)).pages.append(Page{slug, QString(), PageState::owed, 0});
    QStringList goneSorted(gone.cbegin(), gone.cend());
    std::sort(goneSorted.begin(), goneSorted.end());
    for (const QString &slug : std::as_const(goneSorted)) {
        if (!owed.contains(slug))
            record(owners.value(slug)).pages.append(Page{slug, QString(), PageState::gone, 0});
    }
    return true;
}

// The whole file into the first folder that takes it, synced; a copy in
// another folder then goes, as it may be older. The copy with the highest
// count of writes is read at start, should one stay.
bool MeetingSharing::save()
{
    if (m_folders.isEmpty())
        return false;
    QJsonArray meetings;
    for (const Record &rec : std::as_const(m_records)) {
        if (rec.pages.isEmpty())
            continue;
        QJsonArray pages;
        for (const Page &page : rec.pages) {
            QJsonObject object{{QStringLiteral("slug"), page.slug},
                               {QStringLiteral("state"), QLatin1String(stateName(page.state))}};
            if (!page.url.isEmpty())
                object.insert(QStringLiteral("url"), page.url);
            pages.append(object);
        }
        QJsonObject object{{QStringLiteral("id"), rec.meeting.toString(QUuid::WithoutBraces)},
                           {QStringLiteral("shared"), rec.shared},
                           {QStringLiteral("pages"), pages}};
        if (rec.deleted)
            object.insert(QStringLiteral("deleted"), true);
        if (rec.out)
            object.insert(QStringLiteral("out"), rec.out->kind == Request::Kind::share ? QStringLiteral("share")
                                                                                       : QStringLiteral("withdrawal"));
        meetings.append(object);
    }
    bool kept = meetings.isEmpty();
    const QByteArray data = QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                                      {QStringLiteral("written"), double(++m_written)},
                                                      {QStringLiteral("meetings"), meetings}})
                                .toJson(QJsonDocument::Compact);
    bool wrote = false;
    for (const QString &folder : std::as_const(m_folders)) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(fileName);
        if (!wrote && !meetings.isEmpty() && AppPaths::writePrivateFile(path, data)) {
            wrote = kept = true;
            MeetingJournal::syncFolder(folder);
            continue;
        }
        if (QFile::exists(path) && QFile::remove(path))
            MeetingJournal::syncFolder(folder);
    }
    if (!kept)
        qCWarning(lcMeeting, "could not keep the meetings' shared pages");
    emit saved();
    return kept;
}

QStringList MeetingSharing::owedIn(const QString &folder)
{
    QStringList slugs;
    const QJsonObject object = readJson(folder + QLatin1Char('/') + QLatin1String(fileName)).object();
    for (const QJsonValue &value : object.value(QStringLiteral("meetings")).toArray()) {
        for (const QJsonValue &page : value.toObject().value(QStringLiteral("pages")).toArray()) {
            if (page.toObject().value(QStringLiteral("state")).toString() != QLatin1String("shown") &&
                page.toObject().value(QStringLiteral("state")).toString() != QLatin1String("gone"))
                slugs.append(page.toObject().value(QStringLiteral("slug")).toString());
        }
    }
    return slugs;
}

#include "moc_MeetingSharing.cpp"
