/*
 * Builds a meeting's name and reads the cards out of its saved state. Titles from an event, the
 * user or the notes go through cleanTitle first; a generated date name or a notes title then goes
 * through uniqueName, which numbers it apart from the names given. Names are compared in Unicode
 * form C, so composed and decomposed spellings are equal. The flags hasDefaultName and
 * renamedByUser decide whether the notes may still name the meeting.
 */
#include "meetings/Meeting.h"

#include "meetings/DateTemplates.h"
#include "platform/base/Text.h"

#include <QJsonArray>

namespace {

// Shared by uniqueName and stripDatePrefix: with another separator, names stored with a date
// prefix would no longer be recognised.
const QString kSeparator = QStringLiteral(" \u00B7 ");
constexpr int kTitleLimit = 120;

// Trims the Unicode spaces and the line breaks (QChar::isSpace) from both ends.
QString trimmedText(const QString &text)
{
    return text.trimmed();
}

QSet<QString> canonical(const QSet<QString> &names)
{
    QSet<QString> out;
    out.reserve(names.size());
    for (const QString &name : names)
        out.insert(name.normalized(QString::NormalizationForm_C));
    return out;
}

// The result is null or points at `holder`, so it lives only as long as the caller's variable. One
// card that is no object makes the whole list count as missing.
const QJsonArray *cardsArray(const MeetingState &state, QJsonArray &holder)
{
    if (!state)
        return nullptr;
    const QJsonValue stage = state->value(QLatin1StringView("stage"));
    if (!stage.isObject())
        return nullptr;
    const QJsonValue cards = stage.toObject().value(QLatin1StringView("cards"));
    if (!cards.isArray())
        return nullptr;
    holder = cards.toArray();
    for (const QJsonValue &card : std::as_const(holder)) {
        if (!card.isObject())
            return nullptr;
    }
    return &holder;
}

} // namespace

Meeting Meeting::create(double now, const std::optional<CalendarEvent> &event, const QSet<QString> &existingNames,
                        const QLocale &locale, const QTimeZone &timeZone)
{
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    const std::optional<QString> title = event ? cleanTitle(event->title) : std::nullopt;
    if (title) {
        meeting.name = *title;
        meeting.hasDefaultName = false;
    } else {
        // Only the generated name is numbered; an event's title is taken as it is, even when
        // another meeting has it.
        meeting.name = uniqueName(dateText(now, locale, timeZone, QStringLiteral("MMMdjmm")), existingNames);
        meeting.hasDefaultName = true;
    }
    meeting.createdAt = now;
    meeting.updatedAt = now;
    if (event)
        meeting.eventKey = event->key;
    return meeting;
}

bool Meeting::rename(const QString &text)
{
    const std::optional<QString> title = cleanTitle(text);
    if (!title)
        return false;
    name = *title;
    // Closes the meeting to nameFromNotes from here on.
    renamedByUser = true;
    hasDefaultName = false;
    return true;
}

bool Meeting::nameFromNotes(const QString &title, const QSet<QString> &existingNames)
{
    // Works once at most, since a success clears hasDefaultName.
    if (!hasDefaultName || renamedByUser)
        return false;
    const std::optional<QString> cleaned = cleanTitle(title);
    if (!cleaned)
        return false;
    // The meeting must not collide with its own current name.
    const QString own = name.normalized(QString::NormalizationForm_C);
    QSet<QString> others;
    for (const QString &existing : existingNames) {
        if (existing.normalized(QString::NormalizationForm_C) != own)
            others.insert(existing);
    }
    name = uniqueName(*cleaned, others);
    hasDefaultName = false;
    return true;
}

QString Meeting::stripDatePrefix(const QString &name, double createdAt, const QLocale &locale, const QTimeZone &timeZone)
{
    const QString prefix = dateText(createdAt, locale, timeZone, QStringLiteral("MMMd")) + kSeparator;
    if (!name.normalized(QString::NormalizationForm_C).startsWith(prefix.normalized(QString::NormalizationForm_C)))
        return name;
    // The prefix is measured in characters, not UTF-16 units, because the stored name may spell an
    // accented month with more units than the prefix does. For "Mar 5 · Planning" the prefix is 8
    // characters, which leaves "Planning".
    const QString rest = name.mid(Text::firstCharacters(name, Text::characterCount(prefix)).size());
    // A name that is nothing but the prefix stays whole rather than turn blank.
    return cleanTitle(rest).value_or(name);
}

std::optional<QString> Meeting::cleanTitle(const QString &text)
{
    const QString trimmed = trimmedText(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // Cut after trimming, so leading spaces use up none of the limit.
    return Text::firstCharacters(trimmed, kTitleLimit);
}

QString Meeting::uniqueName(const QString &base, const QSet<QString> &existingNames)
{
    const QSet<QString> taken = canonical(existingNames);
    if (!taken.contains(base.normalized(QString::NormalizationForm_C)))
        return base;
    // Ends because the taken names are finite. With "Standup" and "Standup · 2" taken, 3 is the
    // first free number. The suffix comes on top of cleanTitle's limit.
    for (qint64 number = 2;; ++number) {
        const QString candidate = base + kSeparator + QString::number(number);
        if (!taken.contains(candidate.normalized(QString::NormalizationForm_C)))
            return candidate;
    }
}

QString Meeting::dateText(double date, const QLocale &locale, const QTimeZone &timeZone, const QString &skeleton)
{
    return DateTemplates::formatSkeleton(date, locale, timeZone, skeleton);
}

std::optional<QString> Meeting::slug() const
{
    return state.notesSlug();
}

QList<QJsonObject> Meeting::cards() const
{
    QJsonArray holder;
    const QJsonArray *array = cardsArray(state, holder);
    QList<QJsonObject> out;
    if (!array)
        return out;
    out.reserve(array->size());
    for (const QJsonValue &card : *array)
        out.append(card.toObject());
    return out;
}

qsizetype Meeting::cardCount() const
{
    QJsonArray holder;
    const QJsonArray *array = cardsArray(state, holder);
    return array ? array->size() : 0;
}

bool operator==(const Meeting &a, const Meeting &b)
{
    // The state comes last because counting cards may parse it; a difference in a plain field
    // settles the answer before that.
    return a.id == b.id && a.name == b.name && a.updatedAt == b.updatedAt && a.eventKey == b.eventKey &&
           a.renamedByUser == b.renamedByUser && a.hasDefaultName == b.hasDefaultName && a.userNotes == b.userNotes &&
           a.appDid == b.appDid && a.shareURL == b.shareURL && a.revision == b.revision &&
           (a.state.isSameAs(b.state) || a.cardCount() == b.cardCount());
}
