#include "meetings/MeetingStoreEncoder.h"

#include "core/KestroIDs.h"
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstring>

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

QByteArray MeetingStoreEncoder::compactJson(const QJsonObject &object)
{
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (mayHoldLoneSurrogate(bytes))
        bytes = QJsonDocument(withWholeCharacters(object).toObject()).toJson(QJsonDocument::Compact);
    return bytes;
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

bool MeetingStoreEncoder::isCarryable(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            if (!isCarryable(element))
                return false;
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!isCarryable(it.value()))
                return false;
        }
        return true;
    }
    case QJsonValue::Undefined:
        return false;
    default:
        return true;
    }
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
    // not written at all.
    Meeting rest = meeting;
    rest.state.reset();
    rest.userNotes.clear();
    const QJsonObject object = meetingObject(rest);
    if (!isCarryable(object))
        return std::nullopt;
    QList<QByteArray> parts(3);
    parts[0] = compactJson(object);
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
            if (!isCarryable(*meeting.state))
                return std::nullopt;
            parts[2] = compactJson(*meeting.state);
        }
    }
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

std::optional<MeetingStoreEncoder::Encoded> MeetingStoreEncoder::encode(const QList<Meeting> &meetings,
                                                                        const std::optional<QUuid> &liveID)
{
    QHash<QUuid, Entry> next;
    next.reserve(meetings.size());
    Encoded encoded;
    encoded.chunks.reserve(2 * meetings.size() + 2);

    QByteArray head = "{\"version\":" + QByteArray::number(formatVersion) + ",\"liveID\":";
    head += liveID ? '"' + uuidText(*liveID).toLatin1() + '"' : QByteArray("null");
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
