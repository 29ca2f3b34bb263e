// The sharing record's file: reading it (and what an unreadable one still
// says, and the files of earlier versions), and writing it.
#include "meetings/MeetingSharing.h"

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
