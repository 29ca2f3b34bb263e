#include "meetings/MeetingStoreEncoder.h"

#include "core/KestroIDs.h"
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// Qt's writer gives a lone surrogate as a "\udXXX" escape (a whole pair goes out
// as UTF-8), and the store's reader refuses such text. A hit may also be an
// escaped backslash followed by "ud8": that only costs the cleaning below.
bool mayHoldLoneSurrogate(const QByteArray &json)
{
    const char *p = json.constData();
    const char *const end = p + json.size();
    while (end - p >= 4) {
        p = static_cast<const char *>(std::memchr(p, '\\', size_t(end - p - 3)));
        if (!p)
            return false;
        const char digit = p[3];
        if (p[1] == 'u' && (p[2] == 'd' || p[2] == 'D') &&
            ((digit >= '8' && digit <= '9') || (digit >= 'a' && digit <= 'f') || (digit >= 'A' && digit <= 'F')))
            return true;
        p += 2;
    }
    return false;
}

QJsonValue withWholeCharacters(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return MeetingStoreEncoder::wholeCharacters(value.toString());
    case QJsonValue::Array: {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray())
            array.append(withWholeCharacters(element));
        return array;
    }
    case QJsonValue::Object: {
        QJsonObject object;
        const QJsonObject source = value.toObject();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            object.insert(MeetingStoreEncoder::wholeCharacters(it.key()), withWholeCharacters(it.value()));
        return object;
    }
    default:
        return value;
    }
}

// What a walk over a value finds.
struct Survey
{
    bool carryable = true;
    // A number that Qt's writer may give as an integer the reader refuses.
    bool wideNumbers = false;
};

// Walks the value, nested at most `levels` deep, to its end or to what it can't
// carry.
Survey survey(const QJsonValue &value, int levels)
{
    Survey found;
    auto look = [&](const QJsonValue &inner, int level) {
        switch (inner.type()) {
        case QJsonValue::Double: {
            const double number = inner.toDouble();
            if (!std::isfinite(number))
                found.carryable = false;
            else if (std::abs(number) >= 0x1p63)
                found.wideNumbers = true;
            break;
        }
        case QJsonValue::Array:
        case QJsonValue::Object:
            found.carryable = level <= levels;
            break;
        case QJsonValue::Undefined:
            found.carryable = false;
            break;
        default:
            break;
        }
        return found.carryable;
    };
    MeetingStoreLimits::walkLevels(value, look);
    return found;
}

// Whether an integer's digits (no sign, no leading zero) lie past what the
// reader takes as an integer: below -2^63 or above 2^64 - 1.
bool pastIntegerRange(bool negative, std::string_view digits)
{
    const std::string_view bound = negative ? "9223372036854775808" : "18446744073709551615";
    return digits.size() > bound.size() || (digits.size() == bound.size() && digits > bound);
}

// Qt's writer gives a whole double below 10^21 or so in plain digits, and the
// reader refuses an integer past 64 bits. Each such integer is given instead as
// the same decimal number with an exponent, which reads as the same double.
QByteArray withReadableIntegers(const QByteArray &json)
{
    QByteArray out;
    out.reserve(json.size() + 16);
    const char *p = json.constData();
    const char *const end = p + json.size();
    auto inNumber = [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            const char *after = p + 1;
            while (after < end && *after != '"')
                after += *after == '\\' ? 2 : 1;
            after = std::min(after + 1, end);
            out.append(p, after - p);
            p = after;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            out += c;
            ++p;
            continue;
        }
        const char *after = p;
        while (after < end && inNumber(*after))
            ++after;
        const bool negative = c == '-';
        const std::string_view digits(p + (negative ? 1 : 0), size_t(after - p - (negative ? 1 : 0)));
        if (digits.find_first_not_of("0123456789") != std::string_view::npos || !pastIntegerRange(negative, digits)) {
            out.append(p, after - p);
        } else {
            std::string_view mantissa = digits;
            while (mantissa.size() > 1 && mantissa.back() == '0')
                mantissa.remove_suffix(1);
            if (negative)
                out += '-';
            out += mantissa.front();
            if (mantissa.size() > 1) {
                out += '.';
                out.append(mantissa.data() + 1, qsizetype(mantissa.size() - 1));
            }
            out += "e+" + QByteArray::number(qsizetype(digits.size() - 1));
        }
        p = after;
    }
    return out;
}

QByteArray compact(const QJsonObject &object, bool wideNumbers)
{
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (mayHoldLoneSurrogate(bytes))
        bytes = QJsonDocument(withWholeCharacters(object).toObject()).toJson(QJsonDocument::Compact);
    if (wideNumbers)
        bytes = withReadableIntegers(bytes);
    return bytes;
}

// The object's text as the store writes it, when it is carryable within `levels`.
std::optional<QByteArray> storedText(const QJsonObject &object, int levels)
{
    const Survey found = survey(object, levels);
    if (!found.carryable)
        return std::nullopt;
    return compact(object, found.wideNumbers);
}

// Every field the file carries; unlike Meeting's own equality, createdAt and the
// whole state take part.
bool sameStoredFields(const Meeting &a, const Meeting &b)
{
    return a.revision == b.revision && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt && a.name == b.name &&
           a.eventKey == b.eventKey && a.renamedByUser == b.renamedByUser && a.hasDefaultName == b.hasDefaultName &&
           a.userNotes == b.userNotes && a.shareURL == b.shareURL && a.appDid == b.appDid &&
           a.state == b.state; // the same shared state first, unparsed
}

} // namespace

QString MeetingStoreEncoder::wholeCharacters(const QString &text)
{
    const QChar *const begin = text.constData();
    const qsizetype size = text.size();
    QString out;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = begin[i];
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < size && begin[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (out.isNull())
            out = text;
        out[i] = QChar::ReplacementCharacter;
    }
    return out.isNull() ? text : out;
}

QString MeetingStoreEncoder::uuidText(const QUuid &id)
{
    return KestroIDs::uuidString(id);
}

QJsonObject MeetingStoreEncoder::meetingObject(const Meeting &meeting)
{
    QJsonObject object{
        {QStringLiteral("id"), uuidText(meeting.id)},
        {QStringLiteral("name"), meeting.name},
        {QStringLiteral("createdAt"), meeting.createdAt},
        {QStringLiteral("updatedAt"), meeting.updatedAt},
        {QStringLiteral("renamedByUser"), meeting.renamedByUser},
        {QStringLiteral("hasDefaultName"), meeting.hasDefaultName},
    };
    if (meeting.state)
        object.insert(QStringLiteral("state"), *meeting.state);
    if (meeting.eventKey)
        object.insert(QStringLiteral("eventKey"), *meeting.eventKey);
    if (!meeting.userNotes.isEmpty())
        object.insert(QStringLiteral("userNotes"), meeting.userNotes);
    if (!meeting.appDid.isEmpty()) {
        QJsonArray items;
        for (const DidItem &item : meeting.appDid)
            items.append(item.toJson());
        object.insert(QStringLiteral("appDid"), items);
    }
    if (meeting.shareURL)
        object.insert(QStringLiteral("shareURL"), *meeting.shareURL);
    return object;
}

bool MeetingStoreEncoder::isCarryable(const QJsonValue &value, int levels)
{
    return survey(value, levels).carryable;
}

std::optional<QByteArray> MeetingStoreEncoder::encodeMeeting(const Meeting &meeting)
{
    const std::optional<QList<QByteArray>> parts = meetingParts(meeting);
    if (!parts)
        return std::nullopt;
    return joinParts(*parts);
}

std::optional<QList<QByteArray>> MeetingStoreEncoder::meetingParts(const Meeting &meeting)
{
    // Qt's writer would turn a NaN into null and change the data; such a list is
    // not written at all, nor one that the reader would not take back.
    Meeting rest = meeting;
    rest.state.reset();
    rest.userNotes.clear();
    // The meeting's object lies in the root object's "meetings" array.
    std::optional<QByteArray> head = storedText(meetingObject(rest), MeetingStoreLimits::stateDepth + 1);
    if (!head)
        return std::nullopt;
    QList<QByteArray> parts(3);
    parts[0] = std::move(*head);
    if (!meeting.userNotes.isEmpty()) {
        // A string is written the same wherever it stands: take it from an array of one.
        const QByteArray array = QJsonDocument(QJsonArray{wholeCharacters(meeting.userNotes)}).toJson(QJsonDocument::Compact);
        parts[1] = array.mid(1, array.size() - 2);
    }
    if (meeting.state) {
        // A state read from the store and never replaced goes back as the text it
        // was read from, without being parsed; any other is encoded here.
        parts[2] = meeting.state.text();
        if (parts[2].isEmpty()) {
            std::optional<QByteArray> state = storedText(*meeting.state, MeetingStoreLimits::stateDepth);
            if (!state)
                return std::nullopt;
            parts[2] = std::move(*state);
        }
    }
    // The reader parses each meeting's text on its own; joinParts() adds the
    // notes' and the state's keys.
    qint64 size = 24;
    for (const QByteArray &part : std::as_const(parts))
        size += part.size();
    if (size > MeetingStoreLimits::readSize)
        return std::nullopt;
    return parts;
}

QByteArray MeetingStoreEncoder::joinParts(const QList<QByteArray> &parts)
{
    // The notes' key sorts after every other key of the object, so they go last,
    // as Qt's writer would put them; the state follows.
    QByteArray bytes = parts.value(0);
    const QByteArray notes = parts.value(1);
    const QByteArray state = parts.value(2);
    if (notes.isEmpty() && state.isEmpty())
        return bytes;
    bytes.chop(1); // the object's closing brace; it always holds the id, so a comma follows
    bytes.reserve(bytes.size() + notes.size() + state.size() + 24);
    if (!notes.isEmpty()) {
        bytes += ",\"userNotes\":";
        bytes += notes;
    }
    if (!state.isEmpty()) {
        bytes += ",\"state\":";
        bytes += state;
    }
    bytes += '}';
    return bytes;
}

QByteArray MeetingStoreEncoder::Encoded::joined() const
{
    QByteArray out;
    out.reserve(size);
    for (const QByteArray &chunk : chunks)
        out += chunk;
    return out;
}

std::optional<MeetingStoreEncoder::Encoded>
MeetingStoreEncoder::encode(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID, const WriteMarks &marks)
{
    QHash<QUuid, Entry> next;
    next.reserve(meetings.size());
    Encoded encoded;
    encoded.chunks.reserve(2 * meetings.size() + 2);

    QByteArray head = "{\"version\":" + QByteArray::number(formatVersion) + ",\"liveID\":";
    head += liveID ? '"' + uuidText(*liveID).toLatin1() + '"' : QByteArray("null");
    if (!marks.writeID.isNull())
        head += ",\"writeID\":\"" + uuidText(marks.writeID).toLatin1() + '"';
    if (!marks.journalTakenIn.isNull())
        head += ",\"journalTakenIn\":\"" + uuidText(marks.journalTakenIn).toLatin1() + '"';
    if (!marks.journalTakenIn.isNull() && marks.journalTakenInSize > 0)
        head += ",\"journalTakenInSize\":" + QByteArray::number(marks.journalTakenInSize);
    head += ",\"meetings\":[";
    encoded.chunks.append(head);

    static const QByteArray comma(",");
    for (qsizetype i = 0; i < meetings.size(); ++i) {
        const Meeting &meeting = meetings.at(i);
        if (i > 0)
            encoded.chunks.append(comma);
        const auto cached = m_cache.constFind(meeting.id);
        if (cached != m_cache.constEnd() && sameStoredFields(cached->meeting, meeting)) {
            encoded.chunks.append(cached->bytes);
            next.insert(meeting.id, *cached);
        } else {
            const std::optional<QByteArray> bytes = encodeMeeting(meeting);
            if (!bytes)
                return std::nullopt; // the cache stays as it was: nothing was written
            encoded.chunks.append(*bytes);
            next.insert(meeting.id, {meeting, *bytes});
        }
    }
    encoded.chunks.append(QByteArrayLiteral("]}"));
    for (const QByteArray &chunk : std::as_const(encoded.chunks))
        encoded.size += chunk.size();

    // Only the listed meetings stay cached, so deleted ones free their state.
    m_cache = std::move(next);
    return encoded;
}
