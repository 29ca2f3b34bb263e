/*
 * Turns a tool call's JSON arguments into text fields a person can read and edit, and turns the
 * edited text back into JSON. argFields orders the keys and builds one field per argument;
 * fromJSON picks a kind from the value's type, and jsonValue later uses that kind to read the text
 * again. Number and JSON text that can't be read gives back the previous value, so a typing slip
 * doesn't change the argument's type. Labels, date display and state names are for presentation
 * only.
 */
#include "ask/AskRecords.h"

#include "meetings/DateTemplates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// The order in which known arguments are shown; position() turns it into a rank.
const QStringList &keyOrder()
{
    static const QStringList keys = {QStringLiteral("channel"), QStringLiteral("repo"), QStringLiteral("title"),
                                     QStringLiteral("start"),   QStringLiteral("end"),  QStringLiteral("attendees"),
                                     QStringLiteral("text"),    QStringLiteral("body"), QStringLiteral("description")};
    return keys;
}

// Unlisted keys all get rank 9, one past the last listed key, so they follow the known ones and
// order() sorts them by name.
qsizetype position(const QString &key)
{
    const qsizetype at = keyOrder().indexOf(key);
    return at < 0 ? keyOrder().size() : at;
}

// 2^63: the first whole number a signed 64-bit integer can't hold.
constexpr double int64Limit = 9223372036854775808.0;

// Guards the casts to qint64, which are undefined outside its range. The lower bound is included
// because -2^63 fits; the upper is not, because 2^63 doesn't.
bool isWholeInt64(double d)
{
    return std::isfinite(d) && std::round(d) == d && d >= -int64Limit && d < int64Limit;
}

// Whole numbers are written without a fraction or exponent, so 3.0 reads "3"; 2.5 stays "2.5".
QString numberText(double d)
{
    if (isWholeInt64(d))
        return QString::number(qint64(d));
    return QString::number(d, 'g', 16);
}

// Pretty JSON with sorted keys; a bare value goes through a one-element array.
QString prettyJSON(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented)).trimmed();
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented)).trimmed();
    // For null the array is "[null]", six bytes; dropping the first and last leaves "null".
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// The brackets let a bare value such as true parse as a document. The size check refuses empty
// text, which becomes "[]", and "1,2", which becomes two elements.
std::optional<QJsonValue> readJSON(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

} // namespace

ArgField ArgField::fromJSON(const QString &key, const QJsonValue &value)
{
    ArgField field;
    field.key = key;
    if (value.isBool()) {
        field.kind = Kind::flag;
        field.value = value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
    } else if (value.isDouble()) {
        field.kind = Kind::number;
        field.value = numberText(value.toDouble());
    } else if (value.isString()) {
        field.kind = Kind::text;
        field.value = value.toString();
    } else if (value.isArray() && std::all_of(value.toArray().begin(), value.toArray().end(),
                                              [](const QJsonValue &element) { return element.isString(); })) {
        field.kind = Kind::list;
        QStringList parts;
        for (const QJsonValue &element : value.toArray())
            parts.append(element.toString());
        field.value = parts.join(QStringLiteral(", "));
    } else {
        field.kind = Kind::json;
        field.value = prettyJSON(value);
    }
    // Both start out equal; jsonValue reads only value.
    field.original = field.value;
    return field;
}

// The kind fixed by fromJSON decides how the text is read. Text goes back untrimmed, so its spaces
// and line breaks survive.
QJsonValue ArgField::jsonValue(const QJsonValue &previous) const
{
    const QString trimmed = value.trimmed();
    switch (kind) {
    case Kind::text:
        return value;
    case Kind::number: {
        static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
        if (!number.match(trimmed).hasMatch())
            return previous;
        bool ok = false;
        const double d = trimmed.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return previous;
        if (isWholeInt64(d))
            return QJsonValue(qint64(d));
        return QJsonValue(d);
    }
    case Kind::flag: {
        const QString lower = trimmed.toLower();
        // Case doesn't matter. Other text, empty text included, reads as false.
        return lower == QLatin1String("yes") || lower == QLatin1String("true") || lower == QLatin1String("1");
    }
    case Kind::list: {
        QJsonArray parts;
        // Empty pieces are dropped, so "a, ,b" gives two entries and an empty field gives an empty
        // array.
        for (const QString &piece : trimmed.split(QLatin1Char(','))) {
            QString part = piece;
            while (!part.isEmpty() && (part.front() == QLatin1Char(' ') || part.front() == QLatin1Char('\t')))
                part.remove(0, 1);
            while (!part.isEmpty() && (part.back() == QLatin1Char(' ') || part.back() == QLatin1Char('\t')))
                part.chop(1);
            if (!part.isEmpty())
                parts.append(part);
        }
        return parts;
    }
    case Kind::json:
        return readJSON(trimmed).value_or(previous);
    }
    return previous;
}

// A strict ordering for sorting: rank first, then the name. "start" precedes "end" by rank, though
// not by alphabet.
bool ArgField::order(const QString &a, const QString &b)
{
    const qsizetype pa = position(a);
    const qsizetype pb = position(b);
    if (pa != pb)
        return pa < pb;
    return a < b;
}

QString ArgField::label(const QString &key)
{
    if (key.isEmpty())
        return {};
    static const QRegularExpression camel(QStringLiteral("([a-z])([A-Z])"));
    QString text = key;
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    // Splits camel case before the text is lowercased, since the capital marks the break.
    // "timeZone" and "time_zone" both become "Time zone".
    text.replace(camel, QStringLiteral("\\1 \\2"));
    text = text.toLower();
    text[0] = text[0].toUpper();
    return text;
}

bool ArgField::multiline() const
{
    return kind == Kind::json || value.size() > 60 || value.contains(QLatin1Char('\n'));
}

// Only the shown text changes; value keeps the date as written, so jsonValue returns it intact.
QString ArgField::display(const QLocale &locale, const QTimeZone &zone) const
{
    if (kind != Kind::text)
        return value;
    const std::optional<QDateTime> date = parseDate(value);
    if (!date)
        return value;
    return DateTemplates::formatSkeleton(double(date->toSecsSinceEpoch()), locale, zone, QStringLiteral("EEEMMMdjmm"));
}

// Accepts a date and time with an offset or "Z", or one without, to the minute or second. Shorter
// text, such as a bare date, is refused before any parsing.
std::optional<QDateTime> ArgField::parseDate(const QString &text)
{
    if (text.size() < 16 || !text.contains(QLatin1Char('T')))
        return std::nullopt;
    static const QRegularExpression internet(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"));
    if (internet.match(text).hasMatch()) {
        const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (date.isValid())
            return date;
    }
    // Sixteen characters is the form to the minute, as in "2025-03-04T09:30". Other lengths must
    // match the form with seconds exactly.
    const QString format = text.size() == 16 ? QStringLiteral("yyyy-MM-dd'T'HH:mm")
                                             : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
    QDateTime date = QLocale::c().toDateTime(text, format);
    if (!date.isValid())
        return std::nullopt;
    // Without an offset the time is taken as the system zone's. Setting the zone keeps the clock
    // reading: 09:30 stays 09:30.
    date.setTimeZone(QTimeZone::systemTimeZone());
    return date;
}

// Keys "zone", "text" and "channel" come out as channel, text, zone.
QList<ArgField> argFields(const QJsonObject &args)
{
    QStringList keys = args.keys();
    std::stable_sort(keys.begin(), keys.end(), ArgField::order);
    QList<ArgField> fields;
    for (const QString &key : keys)
        fields.append(ArgField::fromJSON(key, args.value(key)));
    return fields;
}

// Declined leaves the switch and returns below, so every path gives a name.
QString WriteConfirm::stateName(State state)
{
    switch (state) {
    case State::failed:
        return QStringLiteral("failed");
    case State::waiting:
        return QStringLiteral("waiting");
    case State::running:
        return QStringLiteral("running");
    case State::done:
        return QStringLiteral("done");
    case State::declined:
        break;
    }
    return QStringLiteral("declined");
}
