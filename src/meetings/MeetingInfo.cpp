/*
 * Turns a meeting record into the figures and strings a view shows. The start, the length, the
 * subtitles, the transcript search and the list of done items all rest on content(), which parses
 * a meeting's state and keeps the result in one hash behind one mutex. The lock is held just for
 * lookups and updates of that hash, not while parsing or folding text. The mutex is not recursive,
 * so content() must not be called with it held. Dates are seconds held in doubles, while startedAt
 * in the state is in milliseconds.
 */
#include "meetings/MeetingInfo.h"

#include "meetings/DateTemplates.h"
#include "platform/base/JsonRead.h"
#include "platform/base/Text.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QStringMatcher>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

const QString kDetailSeparator = QStringLiteral(" \u00B7 ");

// Belongs to one revision of a meeting. A newer revision replaces the entry whole, so a search
// text folded from older lines goes with it.
struct CacheEntry
{
    qint64 revision = 0;
    MeetingContent content;
    // The transcript folded for search (NFC, case-folded), lines joined by
    // newlines; made at the first search, since most meetings are never searched.
    std::optional<QString> searchText;
};

// Hands out the shared hash itself, so cacheLock() must be held for as long as the reference, or
// an iterator from it, is in use.
QHash<QUuid, CacheEntry> &contentCache()
{
    static QHash<QUuid, CacheEntry> entries;
    return entries;
}

QMutex &cacheLock()
{
    static QMutex lock;
    return lock;
}

// Composing first lets both spellings of an accented letter match: "e" followed by U+0301 becomes
// U+00E9 before its case is folded.
QString folded(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QDate dayOf(double date, const QTimeZone &timeZone)
{
    // The bound keeps the conversion below in range: 1e14 seconds is 1e17 milliseconds, which a
    // qint64 holds. Beyond it, or for NaN and infinity, the day is an invalid QDate, which
    // dayLabel() checks for.
    if (!std::isfinite(date) || std::abs(date) > 1e14)
        return {};
    // Rounding down rather than towards zero keeps a time just before midnight on its own day
    // before 1970 too.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(date * 1000.0)), timeZone);
    return time.date();
}

} // namespace

MeetingContent MeetingInfo::content(const Meeting &meeting)
{
    {
        // The inner block releases the lock before the parse; without it the second lock further
        // down would deadlock on this thread.
        const QMutexLocker locked(&cacheLock());
        auto &entries = contentCache();
        const auto found = entries.constFind(meeting.id);
        if (found != entries.constEnd() && found->revision == meeting.revision)
            return found->content;
    }
    // Parsed outside the lock: another thread asking for the same meeting
    // meanwhile parses it too, and both keep the same.
    MeetingContent parsed(meeting.state);
    const QMutexLocker locked(&cacheLock());
    auto &entries = contentCache();
    const auto found = entries.find(meeting.id);
    // What another thread put there meanwhile for this revision or a later one stays.
    if (found == entries.end() || found->revision < meeting.revision)
        entries.insert(meeting.id, {meeting.revision, parsed});
    // The caller gets the content of the revision it passed, even when the cache holds a later
    // one.
    return parsed;
}

bool MeetingInfo::hasContent(const Meeting &meeting)
{
    const QMutexLocker locked(&cacheLock());
    const auto found = contentCache().constFind(meeting.id);
    // An entry of another revision, older or newer, counts as none, the same test content() makes.
    return found != contentCache().constEnd() && found->revision == meeting.revision;
}

void MeetingInfo::forget(const QUuid &id)
{
    const QMutexLocker locked(&cacheLock());
    contentCache().remove(id);
}

double MeetingInfo::startDate(const Meeting &meeting)
{
    const MeetingContent parsed = content(meeting);
    if (parsed.startedAt)
        return *parsed.startedAt / 1000.0;
    return meeting.createdAt;
}

QJsonObject MeetingInfo::pageState(const Meeting &meeting)
{
    // A copy, so the meeting's own state stays as saved. The context is a copy as well and has to
    // be put back after the change, which keeps its other keys.
    QJsonObject state = meeting.state.value_or(QJsonObject());
    QJsonObject context = JsonRead::objectOrEmpty(state.value(QLatin1StringView("context")));
    if (JsonRead::number(context.value(QLatin1StringView("startedAt"))))
        return state;
    context.insert(QStringLiteral("startedAt"), meeting.createdAt * 1000.0);
    state.insert(QStringLiteral("context"), context);
    return state;
}

std::optional<int> MeetingInfo::minutes(const Meeting &meeting, bool live, double now)
{
    const double start = startDate(meeting);
    double end = now;
    if (!live) {
        const MeetingContent parsed = content(meeting);
        if (parsed.lines.isEmpty())
            return std::nullopt;
        end = parsed.lines.last().date();
    }
    // For example, 95 seconds is 1.58 minutes and gives 2, while 80 seconds is 1.33 and gives 1.
    // An end before the start also comes out as 1, through the lower bound in the return.
    const double count = std::round((end - start) / 60.0);
    // A wildly wrong time in the state gives no figure rather than a wrapped one.
    if (!std::isfinite(count) || count > double(std::numeric_limits<int>::max()) ||
        count < double(std::numeric_limits<int>::min()))
        return std::nullopt;
    return std::max(1, int(count));
}

double MeetingInfo::nextMinuteTurn(const Meeting &meeting, double now)
{
    // minutes() rounds to the nearest minute, and shows 1 until the first 1.5 have gone:
    // the figure changes on each half minute from 1.5 on.
    const double start = startDate(meeting);
    const double elapsed = (now - start) / 60.0;
    if (!std::isfinite(elapsed))
        return now + 60;
    // At 2.0 minutes elapsed this is floor(1.5) + 1.5 = 2.5, where the figure goes from 2 to 3. At
    // exactly 1.5 it gives 2.5, not the turn just reached. Before that, or with a start still
    // ahead, the first turn is 1.5.
    const double turn = std::max(1.5, std::floor(elapsed - 0.5) + 1.5);
    return std::max(now, start + turn * 60.0);
}

QString MeetingInfo::rowSubtitle(const Meeting &meeting, bool live, double now, const QLocale &locale,
                                 const QTimeZone &timeZone)
{
    QStringList parts;
    parts.append(live ? QStringLiteral("Live now") : dayLabel(startDate(meeting), now, locale, timeZone));
    if (const auto count = minutes(meeting, live, now))
        parts.append(QString::number(*count) + QStringLiteral(" min"));
    // Counted from the finished list even while live, and left out of the subtitle at zero.
    const int done = assists(meeting);
    if (done > 0)
        parts.append(QString::number(done) + (done == 1 ? QStringLiteral(" assist") : QStringLiteral(" assists")));
    return parts.join(kDetailSeparator);
}

QString MeetingInfo::headerSubtitle(const Meeting &meeting, bool live, double now, const QLocale &locale,
                                    const QTimeZone &timeZone)
{
    QStringList parts;
    if (live) {
        parts.append(QStringLiteral("Live now"));
    } else {
        const double start = startDate(meeting);
        parts.append(dayLabel(start, now, locale, timeZone));
        parts.append(DateTemplates::shortTime(start, locale, timeZone));
    }
    if (const auto count = minutes(meeting, live, now))
        parts.append(QString::number(*count) + QStringLiteral(" min"));
    return parts.join(kDetailSeparator);
}

bool MeetingInfo::matches(const Meeting &meeting, const QString &search)
{
    // Simple case folding keeps lengths, so comparing folded texts exactly is
    // the same as a case-blind comparison of the originals.
    const QString needle = folded(Text::trimSpaces(search));
    // An empty search, or one of nothing but spaces, matches each meeting without parsing it.
    if (needle.isEmpty())
        return true;
    if (folded(meeting.name).contains(needle))
        return true;
    const MeetingContent parsed = content(meeting);
    if (needle.contains(QLatin1Char('\n'))) {
        // Across the joins a needle with a line break could match two lines.
        return std::any_of(parsed.lines.cbegin(), parsed.lines.cend(),
                           [&](const TranscriptLine &line) { return folded(line.text).contains(needle); });
    }
    // Copied out under the lock, so the search itself runs without holding up other threads.
    std::optional<QString> searchText;
    {
        const QMutexLocker locked(&cacheLock());
        const auto found = contentCache().constFind(meeting.id);
        if (found != contentCache().constEnd() && found->revision == meeting.revision)
            searchText = found->searchText;
    }
    if (!searchText) {
        QString text;
        for (const TranscriptLine &line : parsed.lines) {
            text += folded(line.text);
            // The break after each line stops a needle from matching the end of one line joined to
            // the start of the next.
            text += QLatin1Char('\n');
        }
        searchText = text;
        const QMutexLocker locked(&cacheLock());
        // Looked up afresh, since the entry may have been replaced or forgotten while the text was
        // folded. The text is then not kept, but still answers this search.
        const auto found = contentCache().find(meeting.id);
        if (found != contentCache().end() && found->revision == meeting.revision)
            found->searchText = text;
    }
    return QStringMatcher(needle).indexIn(*searchText) >= 0;
}

QList<DidItem> MeetingInfo::didItems(const Meeting &meeting, bool live)
{
    const MeetingContent parsed = content(meeting);
    QList<DidItem> items = live ? parsed.cards : parsed.did;
    // Without items of the app's own the content's order stands as it is, unsorted.
    if (meeting.appDid.isEmpty())
        return items;
    items.append(meeting.appDid);
    // Sorting positions rather than the items keeps the items in place; a NaN
    // time sorts last, so the order stays a strict one.
    struct Key
    {
        double ts;
        qsizetype position;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const double ts = items.at(i).ts;
        keys.push_back({std::isnan(ts) ? std::numeric_limits<double>::infinity() : ts, i});
    }
    // Stable, so at equal times the content's items stay ahead of the app's, which were appended
    // after them. Content times 10 and 30 with an app item at 20 give positions 0, 2, 1.
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) { return a.ts < b.ts; });
    QList<DidItem> sorted;
    sorted.reserve(items.size());
    for (const Key &key : keys)
        sorted.append(items.at(key.position));
    return sorted;
}

int MeetingInfo::assists(const Meeting &meeting)
{
    const QList<DidItem> items = didItems(meeting, false);
    return int(std::count_if(items.cbegin(), items.cend(),
                             [](const DidItem &item) { return item.status == DidItem::Status::done; }));
}

QString MeetingInfo::dayLabel(double date, double now, const QLocale &locale, const QTimeZone &timeZone)
{
    const QDate day = dayOf(date, timeZone);
    const QDate today = dayOf(now, timeZone);
    // The validity test matters because two invalid dates compare equal, and a date out of range
    // would otherwise read as today.
    if (day.isValid() && day == today)
        return QStringLiteral("Today");
    // Calendar days in the given time zone, not spans of 24 hours: at 00:10, a meeting from 23:50
    // is already yesterday's.
    const QDate yesterday = today.addDays(-1);
    if (yesterday.isValid() && day == yesterday)
        return QStringLiteral("Yesterday");
    return DateTemplates::formatSkeleton(date, locale, timeZone, QStringLiteral("MMMd"));
}
