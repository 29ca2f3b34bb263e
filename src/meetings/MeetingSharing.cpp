#include "meetings/MeetingSharing.h"

#include "core/AccountError.h"
#include "meetings/Meeting.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingJournal.h"
#include "meetings/MeetingsLog.h"
#include "platform/base/AppPaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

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

// A page as much of it as a damaged file still says.
struct Salvaged
{
    QUuid meeting;
    QString slug;
    QString url;
    std::optional<MeetingSharing::PageState> state;
};

QString unescaped(const QString &raw)
{
    const QJsonArray one = QJsonDocument::fromJson("[\"" + raw.toUtf8() + "\"]").array();
    return one.size() == 1 && one.at(0).isString() ? one.at(0).toString() : raw;
}

// The pages still found in the text of a file that doesn't read (cut short,
// a byte changed): the file's objects hold no others, so each stretch from one
// "{" to the next is a meeting's head (its id) or a page (slug, state, url, in
// that order). A page whose slug is lost is still known by its url; one whose
// meeting's id is lost belongs to none.
QList<Salvaged> salvage(const QByteArray &bytes)
{
    static const QRegularExpression field(
        QStringLiteral(R"re("(id|slug|state|url|pages)"\s*:\s*(?:"((?:[^"\\]|\\.)*)")?)re"));
    QList<Salvaged> pages;
    QUuid meeting;
    for (const QString &stretch : QString::fromUtf8(bytes).split(QLatin1Char('{'))) {
        QString slug;
        QString url;
        std::optional<QString> state;
        bool head = false;
        QUuid id;
        for (auto it = field.globalMatch(stretch); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const QString key = match.captured(1);
            const QString value = unescaped(match.captured(2));
            if (key == QLatin1String("id") || key == QLatin1String("pages")) {
                head = true;
                if (key == QLatin1String("id"))
                    id = QUuid(value);
            } else if (key == QLatin1String("slug") && slug.isEmpty()) {
                slug = value;
            } else if (key == QLatin1String("state") && !state) {
                state = value;
            } else if (key == QLatin1String("url") && url.isEmpty()) {
                url = value;
            }
        }
        // A "{" lost to the damage leaves a page in its meeting's head.
        if (head)
            meeting = id;
        if (slug.isEmpty() && !url.isEmpty()) {
            const QString path = QUrl(url).path();
            if (const qsizetype at = path.lastIndexOf(QLatin1String("/n/")); at >= 0)
                slug = QUrl::fromPercentEncoding(path.mid(at + 3).toUtf8());
        }
        if (slug.isEmpty())
            continue;
        pages.append(Salvaged{meeting, slug, url, state ? stateOf(*state) : std::nullopt});
    }
    return pages;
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

void MeetingSharing::merge(const QUuid &meeting, const Page &taken)
{
    Record &rec = record(meeting);
    Page *known = page(rec, taken.slug);
    if (!known) {
        rec.pages.append(taken);
        return;
    }
    // Erring toward owing: a withdrawal of a page that is gone does no harm.
    if (taken.state == PageState::owed || (taken.state == PageState::shown && known->state == PageState::gone))
        known->state = taken.state;
    known->open = known->open || taken.open;
    if (known->url.isEmpty())
        known->url = taken.url;
}

std::optional<QList<MeetingSharing::Record>> MeetingSharing::read(const QByteArray &bytes, quint64 &written)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const QJsonObject object = document.object();
    const QJsonValue meetings = object.value(QStringLiteral("meetings"));
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        object.value(QStringLiteral("version")).toInt() != 1 || !meetings.isArray())
        return std::nullopt;
    // Every part as it was written, or the file doesn't read: a page left out
    // here would be a page nothing owes.
    QList<Record> records;
    for (const QJsonValue &value : meetings.toArray()) {
        const QJsonObject each = value.toObject();
        const QJsonValue pages = each.value(QStringLiteral("pages"));
        if (!value.isObject() || !each.value(QStringLiteral("id")).isString() || !pages.isArray())
            return std::nullopt;
        Record rec;
        rec.meeting = QUuid(each.value(QStringLiteral("id")).toString());
        if (rec.meeting.isNull() && each.value(QStringLiteral("id")).toString() != QUuid().toString(QUuid::WithoutBraces))
            return std::nullopt;
        rec.shared = each.value(QStringLiteral("shared")).toBool();
        rec.deleted = each.value(QStringLiteral("deleted")).toBool();
        for (const QJsonValue &pageValue : pages.toArray()) {
            const QJsonObject pageObject = pageValue.toObject();
            const QString slug = pageObject.value(QStringLiteral("slug")).toString();
            const auto state = stateOf(pageObject.value(QStringLiteral("state")).toString());
            if (slug.isEmpty() || !state)
                return std::nullopt;
            rec.pages.append(Page{slug, pageObject.value(QStringLiteral("url")).toString(), *state, 0,
                                  pageObject.value(QStringLiteral("open")).toBool()});
        }
        if (!rec.pages.isEmpty())
            records.append(rec);
    }
    written = quint64(object.value(QStringLiteral("written")).toDouble());
    return records;
}

void MeetingSharing::load()
{
    std::optional<QList<Record>> best;
    bool kept = false;
    for (const QString &folder : std::as_const(m_folders)) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(fileName));
        if (!file.exists())
            continue;
        QByteArray bytes;
        bool readable = file.open(QIODevice::ReadOnly);
        if (readable) {
            bytes = file.readAll();
            readable = file.error() == QFileDevice::NoError;
        }
        quint64 written = 0;
        std::optional<QList<Record>> records = readable ? read(bytes, written) : std::nullopt;
        if (!records) {
            keepAside(folder, bytes);
            kept = true;
            continue;
        }
        if (!best || written > m_written) {
            best = std::move(records);
            m_written = std::max(m_written, written);
        }
    }
    // Pages taken from a file aside come after the whole file's, merged into them.
    QList<Record> salvaged = std::exchange(m_records, best.value_or(QList<Record>()));
    for (const Record &rec : std::as_const(salvaged)) {
        for (const Page &taken : rec.pages)
            merge(rec.meeting, taken);
        record(rec.meeting).shared = record(rec.meeting).shared || rec.shared;
    }
    m_legacyRead = readLegacy();
    // What was taken in is on the disk before anything is sent.
    if (kept || m_legacyRead)
        save();
}

void MeetingSharing::keepAside(const QString &folder, const QByteArray &bytes)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(fileName);
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(std::floor(m_meetings.clock().now())), Qt::UTC);
    const QString base = folder + QLatin1Char('/') + QLatin1String(unreadablePrefix) +
                         time.toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
    QString aside = base + QStringLiteral(".json");
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = base + QLatin1Char('-') + QString::number(n) + QStringLiteral(".json");
    const bool moved = QFile::rename(path, aside);
    if (moved) {
        AppPaths::makePrivateFile(aside);
        MeetingJournal::syncFolder(folder);
    } else {
        // Never written over unread: this run leaves the folder's file alone.
        m_leftAlone.append(folder);
    }
    // Erring toward owing: a page whose state doesn't read is owed.
    const QList<Salvaged> pages = salvage(bytes);
    // What was out of the file's pages can't be known: an owed one waits for
    // the backend's answer to a withdrawal before its meeting's next Share.
    for (const Salvaged &found : pages) {
        const PageState state = found.state.value_or(PageState::owed);
        merge(found.meeting, Page{found.slug, found.url, state, 0, state == PageState::owed});
        if (found.state == PageState::shown)
            record(found.meeting).shared = true;
    }
    const QString where = moved ? aside : path;
    if (moved)
        qCWarning(lcMeeting).noquote() << "the list of shared pages to take down does not read; kept aside as"
                                       << QFileInfo(aside).fileName() << "with" << pages.size()
                                       << "pages still found in it taken in";
    else
        qCCritical(lcMeeting).noquote() << "the list of shared pages to take down does not read and can't be moved "
                                           "aside; left as it is, with"
                                        << pages.size() << "pages still found in it taken in";
    MeetingPersisting::SetAside told;
    told.what = MeetingPersisting::SetAside::What::sharing;
    told.path = where;
    told.pending = !moved;
    m_meetings.noteSetAside(told);
}

bool MeetingSharing::readLegacy()
{
    QStringList owed;
    QSet<QString> gone;
    QHash<QString, QUuid> owners;
    bool any = false;
    for (const QString &folder : std::as_const(m_folders)) {
        const auto path = [&](const char *name) { return folder + QLatin1Char('/') + QLatin1String(name); };
        for (const char *name : {legacyOwedFile, legacyWithdrawnFile, legacyOwnersFile})
            any = any || QFileInfo::exists(path(name));
        for (const QJsonValue &value : readJson(path(legacyOwedFile)).array()) {
            if (value.isString() && !value.toString().isEmpty() && !owed.contains(value.toString()))
                owed.append(value.toString());
        }
        for (const QJsonValue &value : readJson(path(legacyWithdrawnFile)).array()) {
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
    // Owed wins over withdrawn, and over what our own file says: the earlier
    // version may have run after this one (a downgrade, then an upgrade).
    for (const QString &slug : std::as_const(owed))
        merge(owners.value(slug), Page{slug, QString(), PageState::owed, 0, false});
    QStringList goneSorted(gone.cbegin(), gone.cend());
    std::sort(goneSorted.begin(), goneSorted.end());
    for (const QString &slug : std::as_const(goneSorted)) {
        if (owed.contains(slug))
            continue;
        merge(owners.value(slug), Page{slug, QString(), PageState::gone, 0, false});
        m_legacyWithdrawn.insert(slug);
    }
    return any;
}

void MeetingSharing::removeLegacy()
{
    for (const QString &folder : std::as_const(m_folders)) {
        bool removed = false;
        for (const char *name : {legacyOwedFile, legacyWithdrawnFile, legacyOwnersFile}) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(name);
            if (QFile::exists(path) && QFile::remove(path))
                removed = true;
        }
        if (removed)
            MeetingJournal::syncFolder(folder);
    }
    m_legacyRead = false;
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
            if (page.open)
                object.insert(QStringLiteral("open"), true);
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
        if (m_leftAlone.contains(folder))
            continue;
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
