#include "meetings/MeetingStoreReader.h"

#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingStoreEncoder.h"
#include "meetings/MeetingStoreLimits.h"

#include <QJsonDocument>
#include <QStringList>
#include <QVarLengthArray>

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace sj = simdjson;
namespace od = simdjson::ondemand;

// What the writer and the state's intake take for this reader's limits: its
// parsers keep simdjson's defaults.
static_assert(MeetingStoreLimits::readDepth == int(sj::DEFAULT_MAX_DEPTH));
static_assert(MeetingStoreLimits::readSize == qint64(sj::SIMDJSON_MAXSIZE_BYTES));

namespace {

QString text(std::string_view view)
{
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

std::optional<QString> stringOf(od::value &value)
{
    std::string_view view;
    if (value.get_string().get(view) != sj::SUCCESS)
        return std::nullopt;
    return text(view);
}

std::optional<double> numberOf(od::value &value)
{
    double number = 0;
    if (value.get_double().get(number) != sj::SUCCESS)
        return std::nullopt;
    return number;
}

od::json_type typeOf(od::value &value)
{
    od::json_type type = od::json_type::null;
    (void)value.type().get(type);
    return type;
}

// A boolean, or a number (non-zero is true); anything else is false.
bool flagOf(od::value &value)
{
    switch (typeOf(value)) {
    case od::json_type::boolean: {
        bool flag = false;
        return value.get_bool().get(flag) == sj::SUCCESS && flag;
    }
    case od::json_type::number:
        return numberOf(value).value_or(0) != 0;
    default:
        return false;
    }
}

std::optional<QUuid> uuidOf(od::value &value)
{
    if (typeOf(value) != od::json_type::string)
        return std::nullopt;
    const std::optional<QString> string = stringOf(value);
    return string ? MeetingStoreReader::parseUuid(*string) : std::nullopt;
}

// The state's text. The store's own files are compact, and a state is then kept
// as its slice of the store's text; a text with line breaks (which JSON allows
// only as white space) is made compact, so a state written back keeps the file
// compact.
std::optional<MeetingState> stateText(od::value &value, const std::shared_ptr<const QByteArray> &source,
                                      const MeetingState::Facts &facts)
{
    od::object object;
    std::string_view raw;
    if (value.get_object().get(object) != sj::SUCCESS || object.raw_json().get(raw) != sj::SUCCESS)
        return std::nullopt;
    if (!std::memchr(raw.data(), '\n', raw.size()))
        return MeetingState::fromSlice(source, raw.data(), qsizetype(raw.size()), facts);
    QByteArray out(qsizetype(raw.size()), Qt::Uninitialized);
    size_t length = 0;
    if (sj::minify(raw.data(), raw.size(), out.data(), length) != sj::SUCCESS)
        return std::nullopt;
    out.truncate(qsizetype(length));
    return MeetingState::fromText(std::move(out), facts);
}

// A small object, such as an item of a list, read whole by Qt's reader.
std::optional<QJsonObject> smallObject(od::value &value)
{
    od::object object;
    std::string_view raw;
    if (value.get_object().get(object) != sj::SUCCESS || object.raw_json().get(raw) != sj::SUCCESS)
        return std::nullopt;
    return QJsonDocument::fromJson(QByteArray::fromRawData(raw.data(), qsizetype(raw.size()))).object();
}

// The last member of the object named `key`, as Qt's reader keeps the last of
// duplicate keys; none when `parent` is not an object or has no such member.
std::optional<sj::dom::element> lastMember(const sj::dom::element &parent, std::string_view key)
{
    sj::dom::object object;
    if (parent.get_object().get(object) != sj::SUCCESS)
        return std::nullopt;
    std::optional<sj::dom::element> found;
    for (const sj::dom::key_value_pair member : object) {
        if (member.key == key)
            found = member.value;
    }
    return found;
}

// What a meeting's state keeps beside its text, read from the parse that checked
// its entry: the state is the one decodeMeeting keeps ("state", else the older
// "meetingState"), and its notes link is read as Meeting::slug() reads it from
// the parsed state. Asked of every meeting as the list loads, it must not cost
// a parse of each.
MeetingState::Facts stateFacts(const sj::dom::element &entry)
{
    MeetingState::Facts facts;
    std::optional<sj::dom::element> stored = lastMember(entry, "state");
    if (!stored)
        stored = lastMember(entry, "meetingState");
    std::optional<sj::dom::element> notes = stored ? lastMember(*stored, "notes") : std::nullopt;
    std::optional<sj::dom::element> link = notes ? lastMember(*notes, "link") : std::nullopt;
    std::optional<sj::dom::element> slug = link ? lastMember(*link, "slug") : std::nullopt;
    std::string_view view;
    if (slug && slug->get_string().get(view) == sj::SUCCESS)
        facts.slug = text(view);
    return facts;
}

// Checks texts that lie inside the store's padded text (so the parser may read
// past their end) with one small parser, reused: checking the whole store at once
// would first fault in buffers several times its size.
struct Checker
{
    sj::dom::parser parser;

    // The parse, valid until the next check.
    std::optional<sj::dom::element> parse(std::string_view text)
    {
        sj::dom::element element;
        if (parser.parse(text.data(), text.size(), false).get(element) != sj::SUCCESS)
            return std::nullopt;
        return element;
    }

    bool isJson(std::string_view text) { return parse(text).has_value(); }

    // A value the reader does not use, checked all the same.
    bool isJson(od::value &value)
    {
        od::json_type type;
        if (value.type().get(type) != sj::SUCCESS)
            return false;
        std::string_view raw;
        switch (type) {
        case od::json_type::object: {
            od::object object;
            return value.get_object().get(object) == sj::SUCCESS && object.raw_json().get(raw) == sj::SUCCESS &&
                   isJson(raw);
        }
        case od::json_type::array: {
            od::array array;
            return value.get_array().get(array) == sj::SUCCESS && array.raw_json().get(raw) == sj::SUCCESS && isJson(raw);
        }
        case od::json_type::string:
            return value.get_string().get(raw) == sj::SUCCESS;
        case od::json_type::number:
            return numberOf(value).has_value();
        case od::json_type::boolean: {
            bool flag = false;
            return value.get_bool().get(flag) == sj::SUCCESS;
        }
        case od::json_type::null: {
            bool null = false;
            return value.is_null().get(null) == sj::SUCCESS && null;
        }
        }
        return false;
    }
};

// Just past the string that starts at `p` (a quote), or null when it never ends.
const char *stringEnd(const char *p, const char *end)
{
    for (const char *from = p + 1; from < end;) {
        const auto *quote = static_cast<const char *>(std::memchr(from, '"', size_t(end - from)));
        if (!quote)
            return nullptr;
        const char *before = quote;
        while (before > p + 1 && before[-1] == '\\')
            --before;
        if ((quote - before) % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
    return nullptr;
}

// Just past the object or array that starts at `p`, by counting brackets outside
// strings; null when it never closes. Mismatched brackets are left to the parse.
const char *containerEnd(const char *p, const char *end)
{
    qsizetype depth = 0;
    while (p < end) {
        switch (*p) {
        case '"':
            p = stringEnd(p, end);
            if (!p)
                return nullptr;
            continue;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            if (--depth == 0)
                return p + 1;
            break;
        default:
            break;
        }
        ++p;
    }
    return nullptr;
}

// The store's text with each object inside an array that is a value of the root
// object (the meeting entries) replaced by "{}", and where each of those objects
// lies. The on-demand parser indexes all of a text before it reads any of it, and
// for a large store that index alone is about half the store's size in fresh
// memory, written on every load; read through the outline, only the outline and
// one entry at a time are indexed. The outline itself checks nothing: the outline
// and each entry are parsed, and putting JSON objects where the outline has "{}"
// gives JSON, so the store is JSON exactly when they all are.
struct Outline
{
    QByteArray text;
    // The offset of each "{}" in `text` and the entry it stands for, in order.
    std::vector<std::pair<qsizetype, std::string_view>> entries;
    // Which entries the reader took (and checked) through entryAt.
    mutable std::vector<bool> taken;

    // None when the text ends inside a string or a container: the reader then
    // reads the text whole, and refuses it there.
    static std::optional<Outline> of(const char *p, const char *end)
    {
        Outline outline;
        outline.text.reserve(4096);
        QVarLengthArray<char, 16> open; // the containers around `p`
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                const char *after = stringEnd(p, end);
                if (!after)
                    return std::nullopt;
                outline.text.append(p, after - p);
                p = after;
                continue;
            }
            if (c == '{' && open.size() == 2 && open[0] == '{' && open[1] == '[') {
                const char *after = containerEnd(p, end);
                if (!after)
                    return std::nullopt;
                outline.entries.emplace_back(outline.text.size(), std::string_view(p, size_t(after - p)));
                outline.text.append("{}");
                p = after;
                continue;
            }
            if (c == '{' || c == '[')
                open.append(c);
            else if ((c == '}' || c == ']') && !open.isEmpty())
                open.removeLast();
            outline.text.append(c);
            ++p;
        }
        outline.text.reserve(outline.text.size() + MeetingStoreReader::padding);
        outline.taken.assign(outline.entries.size(), false);
        return outline;
    }

    // The entry whose "{}" starts at `offset`.
    std::optional<std::string_view> entryAt(qsizetype offset) const
    {
        const auto it = std::lower_bound(entries.begin(), entries.end(), offset,
                                         [](const auto &entry, qsizetype at) { return entry.first < at; });
        if (it == entries.end() || it->first != offset)
            return std::nullopt;
        taken[size_t(it - entries.begin())] = true;
        return it->second;
    }

    // The objects in arrays the reader doesn't use are JSON too.
    template <typename Check>
    bool othersAre(Check &&isJson) const
    {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!taken[i] && !isJson(entries[i].second))
                return false;
        }
        return true;
    }
};

// What a key holds: nothing yet, a value of the wrong kind, or the value.
template <typename T>
struct Field
{
    bool present = false;
    std::optional<T> value;

    void set(std::optional<T> read)
    {
        present = true;
        value = std::move(read);
    }
};

std::optional<Meeting> decodeMeeting(od::object &object, const std::shared_ptr<const QByteArray> &source,
                                     const MeetingState::Facts &facts, const QLocale &locale, const QTimeZone &timeZone)
{
    std::optional<QUuid> id;
    std::optional<QString> name;
    std::optional<double> createdAt, updatedAt;
    Field<MeetingState> state, oldState;
    Meeting meeting;

    // Later duplicates of a key win, as with Qt's reader.
    for (auto member : object) {
        std::string_view key;
        od::value value;
        if (member.unescaped_key().get(key) != sj::SUCCESS || member.value().get(value) != sj::SUCCESS)
            return std::nullopt;
        if (key == "id") {
            id = uuidOf(value);
        } else if (key == "name") {
            name = typeOf(value) == od::json_type::string ? stringOf(value) : std::nullopt;
        } else if (key == "createdAt") {
            createdAt = typeOf(value) == od::json_type::number ? numberOf(value) : std::nullopt;
        } else if (key == "updatedAt") {
            updatedAt = typeOf(value) == od::json_type::number ? numberOf(value) : std::nullopt;
        } else if (key == "renamedByUser") {
            meeting.renamedByUser = flagOf(value);
        } else if (key == "hasDefaultName") {
            meeting.hasDefaultName = flagOf(value);
        } else if (key == "eventKey") {
            meeting.eventKey = typeOf(value) == od::json_type::string ? stringOf(value) : std::nullopt;
        } else if (key == "state" || key == "meetingState") {
            (key == "state" ? state : oldState)
                .set(typeOf(value) == od::json_type::object ? stateText(value, source, facts) : std::nullopt);
        } else if (key == "userNotes") {
            meeting.userNotes = typeOf(value) == od::json_type::string ? stringOf(value).value_or(QString()) : QString();
        } else if (key == "appDid") {
            // An array of objects only; each item read by its own rule (small, so Qt's reader).
            meeting.appDid.clear();
            od::array items;
            if (typeOf(value) != od::json_type::array || value.get_array().get(items) != sj::SUCCESS)
                continue;
            QList<DidItem> read;
            bool allObjects = true;
            for (auto element : items) {
                od::value item;
                if (element.get(item) != sj::SUCCESS || typeOf(item) != od::json_type::object) {
                    allObjects = false;
                    break;
                }
                const std::optional<QJsonObject> itemObject = smallObject(item);
                if (!itemObject) {
                    allObjects = false;
                    break;
                }
                if (auto did = DidItem::fromJson(*itemObject))
                    read.append(std::move(*did));
            }
            if (allObjects)
                meeting.appDid = std::move(read);
        } else if (key == "shareURL") {
            const std::optional<QString> url = typeOf(value) == od::json_type::string ? stringOf(value) : std::nullopt;
            meeting.shareURL = url && !url->isEmpty() ? url : std::nullopt;
        }
    }
    if (!id || !name || !createdAt || !updatedAt)
        return std::nullopt;

    meeting.id = *id;
    meeting.createdAt = *createdAt;
    meeting.updatedAt = *updatedAt;
    const Field<MeetingState> &stored = state.present ? state : oldState;
    if (stored.value)
        meeting.state = *stored.value;
    meeting.name = FileMeetingPersistence::correctedName(*name, meeting, locale, timeZone);
    return meeting;
}

// The "id" of an entry that did not read, when it has one that reads: the parser
// unescapes only the keys it passes and the one value it takes, so a fault
// elsewhere in the entry leaves its id readable.
std::optional<QUuid> idOfEntry(od::parser &parser, std::string_view raw, size_t capacity)
{
    od::document document;
    od::object object;
    if (parser.iterate(raw.data(), raw.size(), capacity).get(document) != sj::SUCCESS ||
        document.get_object().get(object) != sj::SUCCESS)
        return std::nullopt;
    for (auto member : object) {
        std::string_view key;
        od::value value;
        if (member.unescaped_key().get(key) != sj::SUCCESS || member.value().get(value) != sj::SUCCESS)
            return std::nullopt;
        if (key == "id")
            return uuidOf(value);
    }
    return std::nullopt;
}

} // namespace

QString MeetingStoreReader::describe(const QList<Dropped> &dropped)
{
    QStringList each;
    for (const Dropped &entry : dropped) {
        QString text = QStringLiteral("entry %1").arg(entry.place);
        if (entry.id)
            text += QStringLiteral(" (id %1)").arg(MeetingStoreEncoder::uuidText(*entry.id));
        each.append(text);
    }
    return each.join(QStringLiteral(", "));
}

std::optional<QUuid> MeetingStoreReader::parseUuid(const QString &text)
{
    if (text.size() != 36 || text.startsWith(QLatin1Char('{')))
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QLatin1StringView("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

std::optional<MeetingStoreReader::Read> MeetingStoreReader::read(QByteArray bytes, const QLocale &locale,
                                                                 const QTimeZone &timeZone)
{
    // The parser reads a little past the text's end; the states keep slices of it.
    if (bytes.capacity() - bytes.size() < padding)
        bytes.reserve(bytes.size() + padding);
    const qsizetype readable = bytes.capacity();
    return read(std::make_shared<const QByteArray>(std::move(bytes)), readable, locale, timeZone);
}

std::optional<MeetingStoreReader::Read> MeetingStoreReader::read(std::shared_ptr<const QByteArray> source,
                                                                 qsizetype readable, const QLocale &locale,
                                                                 const QTimeZone &timeZone)
{
    static_assert(padding >= qsizetype(sj::SIMDJSON_PADDING));
    if (readable - source->size() < padding)
        return read(QByteArray(source->constData(), source->size()), locale, timeZone);
    const char *const end = source->constData() + readable;
    const std::optional<Outline> outline = Outline::of(source->constData(), source->constData() + source->size());
    const sj::padded_string_view json = outline ? sj::padded_string_view(outline->text.constData(),
                                                                         size_t(outline->text.size()),
                                                                         size_t(outline->text.capacity()))
                                                : sj::padded_string_view(source->constData(), size_t(source->size()),
                                                                         size_t(readable));

    // The on-demand reader skips over what it doesn't use (the states, unknown
    // keys), so each meeting entry and each other value is checked as a whole: a
    // store that is not JSON anywhere is unreadable, as with Qt's reader.
    Checker checker;
    od::parser parser;
    od::parser entryParser;
    od::document document;
    od::object root;
    if (parser.iterate(json).get(document) != sj::SUCCESS || document.get_object().get(root) != sj::SUCCESS)
        return std::nullopt;

    Read read;
    bool sawLiveID = false, sawMeetings = false;
    std::optional<QUuid> liveID, oldLiveID;
    auto uuidOf = [&](od::value &value, std::optional<QUuid> &id) {
        if (typeOf(value) != od::json_type::string)
            return checker.isJson(value);
        const std::optional<QString> string = stringOf(value);
        id = string ? parseUuid(*string) : std::nullopt;
        return string.has_value();
    };
    for (auto member : root) {
        std::string_view key;
        od::value value;
        if (member.unescaped_key().get(key) != sj::SUCCESS || member.value().get(value) != sj::SUCCESS)
            return std::nullopt;
        if (key == "version") {
            if (typeOf(value) != od::json_type::number) {
                if (!checker.isJson(value))
                    return std::nullopt;
                continue;
            }
            // A store from a newer version may hold what this one would drop on its
            // next save; it is kept aside instead.
            const std::optional<double> version = numberOf(value);
            if (!version || *version > MeetingStoreEncoder::formatVersion)
                return std::nullopt;
        } else if (key == "liveID") {
            sawLiveID = true;
            liveID.reset();
            if (!uuidOf(value, liveID))
                return std::nullopt;
        } else if (key == "currentMeetingID") {
            oldLiveID.reset();
            if (!uuidOf(value, oldLiveID))
                return std::nullopt;
        } else if (key == "writeID" || key == "journalTakenIn") {
            // Only ever a UUID text; anything else says nothing of the file.
            std::optional<QUuid> id;
            if (!uuidOf(value, id))
                return std::nullopt;
            (key == "writeID" ? read.writeID : read.journalTakenIn) = id.value_or(QUuid());
        } else if (key == "journalTakenInSize") {
            if (typeOf(value) != od::json_type::number) {
                if (!checker.isJson(value))
                    return std::nullopt;
                continue;
            }
            const std::optional<double> size = numberOf(value);
            if (size && *size >= 0 && *size < 9e15)
                read.journalTakenInSize = qint64(*size);
        } else if (key == "meetings") {
            od::array entries;
            if (typeOf(value) != od::json_type::array || value.get_array().get(entries) != sj::SUCCESS)
                return std::nullopt;
            sawMeetings = true;
            read.loaded.meetings.clear();
            read.entries = 0;
            read.dropped.clear();
            read.entryList.clear();
            for (auto element : entries) {
                od::value entry;
                od::object object;
                std::string_view raw;
                if (element.get(entry) != sj::SUCCESS || typeOf(entry) != od::json_type::object ||
                    entry.get_object().get(object) != sj::SUCCESS || object.raw_json().get(raw) != sj::SUCCESS)
                    return std::nullopt;
                if (outline) {
                    const std::optional<std::string_view> stood = outline->entryAt(
                        qsizetype(raw.data() - outline->text.constData()));
                    if (!stood)
                        return std::nullopt;
                    raw = *stood;
                }
                ++read.entries;
                const size_t capacity = size_t(end - raw.data());
                // The entry's own text, read on its own once it is known to be JSON.
                od::document one;
                od::object fields;
                std::optional<Meeting> meeting;
                if (const std::optional<sj::dom::element> checked = checker.parse(raw);
                    checked && entryParser.iterate(raw.data(), raw.size(), capacity).get(one) == sj::SUCCESS &&
                    one.get_object().get(fields) == sj::SUCCESS)
                    meeting = decodeMeeting(fields, source, stateFacts(*checked), locale, timeZone);
                MeetingStoreReader::Read::Entry listed{qsizetype(raw.data() - source->constData()),
                                                       qsizetype(raw.size()), std::nullopt, meeting.has_value()};
                if (meeting) {
                    listed.id = meeting->id;
                    read.loaded.meetings.append(std::move(*meeting));
                } else {
                    listed.id = idOfEntry(entryParser, raw, capacity);
                    read.dropped.append({read.entries, listed.id});
                }
                read.entryList.append(listed);
            }
        } else if (!checker.isJson(value)) {
            return std::nullopt;
        }
    }
    if (!sawMeetings)
        return std::nullopt;
    const char *trailing = nullptr; // anything after the root object
    if (document.current_location().get(trailing) == sj::SUCCESS)
        return std::nullopt;
    if (outline && !outline->othersAre([&](std::string_view text) { return checker.isJson(text); }))
        return std::nullopt;
    read.loaded.liveID = sawLiveID ? liveID : oldLiveID;
    return read;
}
