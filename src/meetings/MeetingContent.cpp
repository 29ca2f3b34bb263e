/*
 * Turns the saved JSON state of a meeting into typed values, and formats a time of day for
 * display. The constructor reads the context entries first, once for transcript lines and once for
 * cards, then the notes, because the cards are what fills the assistant's list when the notes hold
 * no sound one. The entry readers skip what they can't use, while the reader of notes.did gives up
 * its whole list. summaryText and nearestLine work only on the fields filled then; clockTime
 * stands apart and uses no meeting data.
 */
#include "meetings/MeetingContent.h"

#include "meetings/DateTemplates.h"
#include "platform/base/JsonRead.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const QString kListBullet = QStringLiteral("\u2022 ");
// Limits on notes.did. Going over one of them rejects the whole list; nothing is cut to fit.
constexpr int kMaxDid = 6;
constexpr qsizetype kMaxDidText = 140;
constexpr qsizetype kMaxFrom = 12;
constexpr qsizetype kMaxFromText = 40;

// Lines stay in the order of the entries, not sorted by time. An entry without a readable ts or
// text is left out.
QList<TranscriptLine> readLines(const QJsonArray &entries)
{
    QList<TranscriptLine> lines;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        if (entry.value(QLatin1StringView("type")) != QLatin1StringView("line"))
            continue;
        const auto ts = JsonRead::number(entry.value(QLatin1StringView("ts")));
        const auto text = JsonRead::string(entry.value(QLatin1StringView("text")));
        if (!ts || !text)
            continue;
        // The index counts the skipped entries too: with a card at 0 and a line at 1, the first
        // TranscriptLine carries 1, its place in the array passed in.
        lines.append({int(i), *ts, *text});
    }
    return lines;
}

// Works in two passes: the first finds the last entry of each id, the second keeps those whose
// status is recognised and orders them by time.
QList<DidItem> readCards(const QJsonArray &entries)
{
    struct Kept
    {
        // Index of the entry in the array, used to break ties between equal times.
        qsizetype position;
        QJsonObject entry;
    };
    // The last entry of each card id gives the card's current status.
    QHash<QString, Kept> last;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        if (entry.value(QLatin1StringView("type")) != QLatin1StringView("card"))
            continue;
        // Cards without a readable id share the empty key, so only the last of them survives.
        const QString id = JsonRead::string(entry.value(QLatin1StringView("id"))).value_or(QString());
        if (id == QLatin1StringView("c1"))
            continue; // the page's own welcome card, never an assist
        last.insert(id, {i, entry});
    }

    struct Placed
    {
        double ts;
        qsizetype position;
        DidItem::Status status;
        QString title;
    };
    std::vector<Placed> placed;
    placed.reserve(size_t(last.size()));
    for (const Kept &kept : std::as_const(last)) {
        const auto statusText = JsonRead::string(kept.entry.value(QLatin1StringView("status")));
        const auto status = statusText ? DidItem::statusFromText(*statusText) : std::nullopt;
        // Only the last entry counts: a card whose latest status isn't recognised is dropped, even
        // if an earlier entry of it had one that is.
        if (!status)
            continue;
        // A card without a time gets 0 and so sorts before those with a positive time; one without
        // a title is kept with empty text.
        placed.push_back({JsonRead::number(kept.entry.value(QLatin1StringView("ts"))).value_or(0.0), kept.position,
                          *status, JsonRead::string(kept.entry.value(QLatin1StringView("title"))).value_or(QString())});
    }
    // QHash iterates in no fixed order, so the sort is what makes the result repeatable. Positions
    // are unique, so two cards at the same ts, say from entries 3 and 7, always come out as 3,
    // then 7.
    std::sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
        if (a.ts != b.ts)
            return a.ts < b.ts;
        return a.position < b.position;
    });
    QList<DidItem> cards;
    cards.reserve(qsizetype(placed.size()));
    for (const Placed &p : placed) {
        DidItem item;
        item.ts = p.ts;
        item.text = p.title;
        item.status = p.status;
        cards.append(item);
    }
    return cards;
}

// notes.did is written by the page's agent; a list with one unsound element is
// not trusted at all, and the card items stand in for it.
std::optional<QList<DidItem>> readDid(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    // An empty array passes every check and gives an empty list, not nullopt, so the cards don't
    // replace it.
    const QJsonArray array = value.toArray();
    if (array.size() > kMaxDid)
        return std::nullopt;
    QList<DidItem> items;
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject object = element.toObject();
        const auto text = JsonRead::string(object.value(QLatin1StringView("text")));
        if (!text)
            return std::nullopt;
        // The length is measured after trimming, in UTF-16 units: 140 pass, 141 don't. The trimmed
        // text is also what is kept.
        const QString trimmed = text->trimmed();
        if (trimmed.isEmpty() || trimmed.size() > kMaxDidText)
            return std::nullopt;
        // The sources are only checked, as a condition for accepting the element; DidItem doesn't
        // receive them.
        const QJsonValue from = object.value(QLatin1StringView("from"));
        if (!from.isArray())
            return std::nullopt;
        const QJsonArray sources = from.toArray();
        if (sources.isEmpty() || sources.size() > kMaxFrom)
            return std::nullopt;
        for (const QJsonValue &source : sources) {
            if (!source.isString())
                return std::nullopt;
            const qsizetype length = source.toString().size();
            if (length < 1 || length > kMaxFromText)
                return std::nullopt;
        }
        const auto ts = JsonRead::number(object.value(QLatin1StringView("ts")));
        if (!ts)
            return std::nullopt;
        const auto statusText = JsonRead::string(object.value(QLatin1StringView("status")));
        const auto status = statusText ? DidItem::statusFromText(*statusText) : std::nullopt;
        if (!status)
            return std::nullopt;
        DidItem item;
        item.ts = *ts;
        item.text = trimmed;
        item.status = *status;
        items.append(item);
    }
    return items;
}

// Unlike readDid, skips an unsound section or item and keeps the rest. A section whose items are
// all skipped stays, with its title alone.
QList<LegacySection> readSections(const QJsonValue &value)
{
    QList<LegacySection> sections;
    for (const QJsonValue &element : JsonRead::objects(value)) {
        const QJsonObject object = element.toObject();
        const auto title = JsonRead::string(object.value(QLatin1StringView("title")));
        if (!title)
            continue;
        LegacySection section{*title, {}};
        for (const QJsonValue &itemValue : JsonRead::objects(object.value(QLatin1StringView("items")))) {
            const QJsonObject item = itemValue.toObject();
            const auto text = JsonRead::string(item.value(QLatin1StringView("text")));
            if (!text)
                continue;
            // An item without a type counts as a "point"; the owner stays optional.
            section.items.append({JsonRead::string(item.value(QLatin1StringView("type"))).value_or(QStringLiteral("point")),
                                  *text, JsonRead::string(item.value(QLatin1StringView("owner")))});
        }
        sections.append(section);
    }
    return sections;
}

} // namespace

// Without a state, context is an empty object and notes stays unset, so the same path runs and
// finds nothing to read.
MeetingContent::MeetingContent(const std::optional<QJsonObject> &state)
{
    const QJsonObject context = state ? JsonRead::objectOrEmpty(state->value(QLatin1StringView("context")))
                                      : QJsonObject();
    std::optional<QJsonObject> notes;
    if (state) {
        const QJsonValue value = state->value(QLatin1StringView("notes"));
        if (value.isObject())
            notes = value.toObject();
    }

    startedAt = JsonRead::number(context.value(QLatin1StringView("startedAt")));
    const QJsonArray entries = JsonRead::objects(context.value(QLatin1StringView("entries")));
    // Both readers get the same array, so a line's index and a card's position refer to the same
    // entries.
    lines = readLines(entries);
    cards = readCards(entries);

    // Without notes the summary, sections, notesWrittenAt and slug stay empty.
    if (!notes) {
        did = cards;
        return;
    }
    const QJsonValue summaryValue = notes->value(QLatin1StringView("summary"));
    summary = MeetingSummary::fromDict(summaryValue.isObject() ? std::optional(summaryValue.toObject()) : std::nullopt);
    sections = readSections(notes->value(QLatin1StringView("sections")));
    // Needs cards to be read already. The fallback applies only to nullopt, never to a valid empty
    // list.
    did = readDid(notes->value(QLatin1StringView("did"))).value_or(cards);
    notesWrittenAt = JsonRead::number(notes->value(QLatin1StringView("writtenAt")));
    const QJsonValue link = notes->value(QLatin1StringView("link"));
    if (link.isObject())
        slug = JsonRead::string(link.toObject().value(QLatin1StringView("slug")));
}

std::optional<QString> MeetingContent::summaryText() const
{
    if (summary)
        return summary->plainText();
    if (sections.isEmpty())
        return std::nullopt;
    QStringList blocks;
    for (const LegacySection &section : sections) {
        // A section "Next" with items "a" and "b" becomes three lines: "Next", "• a", "• b". Type
        // and owner are left out, and a blank line separates sections.
        QStringList lines{section.title};
        for (const LegacySection::Item &item : section.items)
            lines.append(kListBullet + item.text);
        blocks.append(lines.join(QLatin1Char('\n')));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// Looks at every line, since they aren't sorted by time, and returns a copy.
std::optional<TranscriptLine> MeetingContent::nearestLine(double ts) const
{
    if (lines.isEmpty())
        return std::nullopt;
    const TranscriptLine *best = &lines.first();
    double bestDistance = std::abs(best->ts - ts);
    for (const TranscriptLine &line : lines) {
        const double distance = std::abs(line.ts - ts);
        // The strict comparison keeps the line met first on a tie: for ts 150 and lines at 100
        // then 200, both are 50 away and the one at 100 stays.
        if (distance < bestDistance) {
            best = &line;
            bestDistance = distance;
        }
    }
    return *best;
}

// Takes seconds, while the times in MeetingContent are milliseconds, so those must be divided by
// 1000 first.
QString clockTime(double date, const QLocale &locale, const QTimeZone &timeZone)
{
    // Only the hour cycle is taken from the locale; the day-period marker is
    // never shown, so rows stay narrow.
    const QString hourPattern = DateTemplates::bestPattern(locale, QStringLiteral("j"));
    // Text between apostrophes is literal in a pattern, so an "a" there is no day-period field: "h
    // a" means a 12-hour clock, "HH 'a'" doesn't. A doubled apostrophe toggles twice and changes
    // nothing.
    bool quoted = false;
    bool twelveHour = false;
    for (const QChar c : hourPattern) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('a'))
            twelveHour = true;
    }
    return DateTemplates::formatPattern(date, locale, timeZone,
                                        twelveHour ? QStringLiteral("h:mm") : QStringLiteral("HH:mm"));
}
