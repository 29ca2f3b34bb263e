/*
 * Offers Outlook mail and calendar, or OneDrive files, as tools that talk to Microsoft Graph over
 * HTTP. The area given at construction picks both the listed tool table and the names callTool()
 * accepts. callTool() turns the raw arguments into an object and runs the matching member
 * function; requests pass through makeRequest(), which builds them with request() and judges the
 * answer with checkResponse(). The remaining helpers read arguments leniently or strictly and
 * shape Graph's fields into text. An input the tools refuse becomes an error result, while other
 * exceptions leave callTool().
 */
#include "tools/GraphServer.h"

#include "platform/base/Clock.h"
#include "platform/base/Text.h"
#include "platform/net/Http.h"
#include "tools/CalendarAPI.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <cmath>

namespace {

// Set on each HTTP request separately, so an operation that makes several requests can take longer
// than this in total.
constexpr auto requestTimeout = std::chrono::seconds(25);

QJsonObject queryProperty()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                       {QStringLiteral("description"), QStringLiteral("Words to look for")}};
}

// The bounds and the default are repeated in limit(), which has to agree with them. They only
// inform the caller here: limit() pulls a number outside the range to the nearest bound instead of
// refusing it.
QJsonObject limitProperty()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")},
                       {QStringLiteral("minimum"), 1},
                       {QStringLiteral("maximum"), 25},
                       {QStringLiteral("description"), QStringLiteral("How many, 10 if not given")}};
}

QJsonObject idProperty()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}};
}

QJsonObject dateProperty(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}, {QStringLiteral("description"), description}};
}

} // namespace

// The match is exact and case-sensitive, so "Outlook" gives absent. The accepted words are the
// ones areaText() returns, which lets a stored area be read back.
std::optional<GraphServer::Area> GraphServer::areaFromText(const QString &text)
{
    if (text == QStringLiteral("outlook"))
        return Area::Outlook;
    if (text == QStringLiteral("onedrive"))
        return Area::OneDrive;
    return std::nullopt;
}

QString GraphServer::areaText(Area area)
{
    return area == Area::Outlook ? QStringLiteral("outlook") : QStringLiteral("onedrive");
}

QUrl GraphServer::defaultBase()
{
    static const QUrl base(QStringLiteral(KESTRO_GRAPH_API_ROOT));
    return base;
}

// Both tables are function statics, built on the first call, so the returned reference stays
// valid. A tool's name has to appear here and in callTool()'s chain for the same area: listed only
// here it would answer "no tool", and only there it would never be announced. The closing flag
// marks tools that write.
const QList<GraphServer::Tool> &GraphServer::tools(Area area)
{
    static const QList<Tool> outlook{
        {QStringLiteral("search_mail"),
         QStringLiteral("Search the presenter's Outlook mail (subject, body, people). Newest first; each with its id "
                        "and a link."),
         {{QStringLiteral("query"), queryProperty()}, {QStringLiteral("limit"), limitProperty()}},
         {QStringLiteral("query")},
         false},
        {QStringLiteral("read_mail"),
         QStringLiteral("One Outlook message in full, by the id search_mail gave."),
         {{QStringLiteral("id"), idProperty()}},
         {QStringLiteral("id")},
         false},
        {QStringLiteral("list_events"),
         QStringLiteral("The presenter's Outlook calendar between two times (default: today and the next 6 days), in "
                        "their time zone. Optionally only events whose subject, location or attendees contain "
                        "`query`."),
         {{QStringLiteral("start"), dateProperty(QStringLiteral("ISO 8601 date or date-time"))},
          {QStringLiteral("end"),
           dateProperty(QStringLiteral("ISO 8601 date or date-time, after start, at most 92 days later"))},
          {QStringLiteral("query"), queryProperty()}},
         {},
         false},
        {QStringLiteral("create_event"), createDescription, EventInput::createProperties(),
         EventInput::createRequired(), true},
        {QStringLiteral("update_event"), updateDescription, EventInput::updateProperties(),
         EventInput::changeRequired(), true},
        {QStringLiteral("delete_event"), deleteDescription, EventInput::deleteProperties(),
         EventInput::changeRequired(), true},
    };
    static const QList<Tool> onedrive{
        {QStringLiteral("search_files"),
         QStringLiteral("Search the presenter's OneDrive and the files shared with them, by name and content. Each "
                        "with its id and a link."),
         {{QStringLiteral("query"), queryProperty()}, {QStringLiteral("limit"), limitProperty()}},
         {QStringLiteral("query")},
         false},
        {QStringLiteral("read_file"),
         QStringLiteral("The text of a OneDrive file, by the id search_files gave. Text files only (txt, md, csv, "
                        "json") +
             QChar(0x2026) + QStringLiteral("); for others, gives the link."),
         {{QStringLiteral("id"), idProperty()}},
         {QStringLiteral("id")},
         false},
    };
    return area == Area::Outlook ? outlook : onedrive;
}

// The network manager is held by address and not owned. Without a clock the system one is used.
GraphServer::GraphServer(Area area, QString token, QNetworkAccessManager &network, QTimeZone timeZone, QUrl base,
                         Clock *clock)
    : m_area(area)
    , m_token(std::move(token))
    , m_network(&network)
    , m_timeZone(std::move(timeZone))
    , m_base(std::move(base))
    , m_clock(clock ? *clock : Clock::system())
{
}

QCoro::Task<QList<MCPTool>> GraphServer::listTools()
{
    QList<MCPTool> list;
    for (const Tool &tool : tools(m_area)) {
        // The flag is turned round here: a tool that writes is listed with false.
        list.append({tool.name, tool.description,
                     EventInput::schemaData(EventInput::schema(tool.properties, tool.required)), !tool.writes});
    }
    co_return list;
}

QCoro::Task<MCPToolResult> GraphServer::callTool(QString name, QByteArray arguments, Http::Abort abort)
{
    // Keeps the server alive while the coroutine is suspended, even if the caller drops its last
    // reference. It requires the server to be owned by a shared_ptr; otherwise shared_from_this()
    // throws.
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    const QJsonDocument document = QJsonDocument::fromJson(arguments);
    // Malformed JSON, or JSON that is no object, counts as no arguments, leaving it to the
    // operation to deal with what is missing.
    const QJsonObject map = document.isObject() ? document.object() : QJsonObject();

    using Operation = QCoro::Task<QString> (GraphServer::*)(QJsonObject, Http::Abort);
    // Stays null unless the name belongs to this server's own area, so "read_file" asked of an
    // Outlook server ends as "no tool read_file" and nothing is sent.
    Operation operation = nullptr;
    if (m_area == Area::Outlook) {
        if (name == QStringLiteral("search_mail"))
            operation = &GraphServer::searchMail;
        else if (name == QStringLiteral("read_mail"))
            operation = &GraphServer::readMail;
        else if (name == QStringLiteral("list_events"))
            operation = &GraphServer::listEvents;
        else if (name == QStringLiteral("create_event"))
            operation = &GraphServer::createEvent;
        else if (name == QStringLiteral("update_event"))
            operation = &GraphServer::updateEvent;
        else if (name == QStringLiteral("delete_event"))
            operation = &GraphServer::deleteEvent;
    } else {
        if (name == QStringLiteral("search_files"))
            operation = &GraphServer::searchFiles;
        else if (name == QStringLiteral("read_file"))
            operation = &GraphServer::readFile;
    }
    if (!operation)
        co_return MCPToolResult{QStringLiteral("no tool ") + name, true};

    // Only a Refusal turns into an error result with its message. Any other exception, such as an
    // HTTP failure from checkResponse(), goes on to whoever awaits the call.
    std::optional<QString> refusal;
    QString text;
    try {
        text = co_await (this->*operation)(map, abort);
    } catch (const EventInput::Refusal &error) {
        refusal = error.message();
    }
    if (refusal)
        co_return MCPToolResult{*refusal, true};
    co_return MCPToolResult{text, false};
}

// Separators inside a value are escaped, so it can neither open a new path segment nor start
// another query item: "a/b&c" becomes "a%2Fb%26c".
QByteArray GraphServer::encodedValue(const QString &value)
{
    // QUrl's encoder keeps exactly the ASCII letters, digits and "-._~".
    return QUrl::toPercentEncoding(value);
}

// Keeps "$" as it is, because OData option names such as "$top" begin with it. The rest is escaped
// as in a value.
QByteArray GraphServer::encodedKey(const QString &key)
{
    return QUrl::toPercentEncoding(key, QByteArrayLiteral("$"));
}

QString GraphServer::itemPath(const QString &prefix, const QString &id)
{
    // Dots alone stay unescaped and would read as a dot segment, which the
    // network stack resolves away before sending: ".." would fetch the parent.
    if (id == QStringLiteral(".") || id == QStringLiteral(".."))
        throw BadInput(QStringLiteral("that id can't be looked up"));
    // The id becomes a single segment, so "A/B=" is appended as "A%2FB%3D". The prefix goes in
    // untouched and has to bring its own closing slash.
    return prefix + QString::fromLatin1(encodedValue(id));
}

// The path must arrive already escaped, as itemPath() leaves it, while keys and values are escaped
// here. Items keep their given order.
QNetworkRequest GraphServer::request(const QString &path, const QueryItems &items, const QByteArray &prefer) const
{
    // The path is appended as text and not resolved as a relative URL, so a path that the base
    // itself carries is kept.
    QByteArray text = m_base.toEncoded() + path.toUtf8();
    QByteArrayList joined;
    for (const auto &[key, value] : items)
        joined.append(encodedKey(key) + '=' + encodedValue(value));
    if (!joined.isEmpty())
        text += '?' + joined.join('&');
    // Strict reading keeps the escapes as written (%2F stays in the id).
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    // A text the strict reader rejects, or a base without a scheme, stops here before the token is
    // attached to anything.
    if (!url.isValid() || url.isRelative())
        throw BadInput(QStringLiteral("that id can't be looked up"));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    request.setRawHeader("Accept", "application/json");
    if (!prefer.isEmpty())
        request.setRawHeader("Prefer", prefer);
    return request;
}

// Returns the body of a 2xx answer, which may be empty, and throws for everything else. Three
// statuses get wording or an error kind of their own; the rest, redirects included, fall to the
// last line with a text drawn from the body.
QByteArray GraphServer::checkResponse(const HttpReply &reply)
{
    if (reply.status <= 0)
        throw MCPError::badAnswer(QStringLiteral("not HTTP"));
    if (reply.status >= 200 && reply.status <= 299)
        return reply.body;
    if (reply.status == 429) {
        QString text = QStringLiteral("Microsoft Graph is busy");
        const QByteArray retryAfter = reply.header("Retry-After");
        bool present = false;
        // Whether the header was sent is decided by looking through the names, in any letter case,
        // so the waiting time is mentioned only when the server gave one.
        for (const auto &header : reply.headers)
            present = present || header.first.compare("Retry-After", Qt::CaseInsensitive) == 0;
        if (present)
            text += QStringLiteral(" (try again in ") + QString::fromUtf8(retryAfter) + QStringLiteral(" s)");
        throw MCPError::http(429, text);
    }
    if (reply.status == 404)
        throw MCPError::http(404, QStringLiteral("not found; the id may be wrong or the item deleted"));
    if (reply.status == 401)
        throw MCPError::unauthorized();
    throw MCPError::http(reply.status, httpErrorText(reply.body));
}

// The parameters are taken by value because a coroutine may outlive the caller's expressions;
// references could dangle once it suspends. A bad path or URL throws before anything is sent.
QCoro::Task<QByteArray> GraphServer::makeRequest(QString path, QueryItems items, QByteArray prefer, QByteArray method,
                                                 Http::Abort abort, QByteArray body)
{
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    QNetworkRequest request = this->request(path, items, prefer);
    // The content type goes only with a body, so GET requests from getJSON() carry none.
    if (!body.isEmpty())
        request.setRawHeader("content-type", "application/json");
    Http::Options options;
    options.timeout = requestTimeout;
    options.abort = abort;
    const HttpReply reply = co_await Http::send(Http::alive(m_network), request, method, body, options);
    co_return checkResponse(reply);
}

QCoro::Task<QJsonObject> GraphServer::getJSON(QString path, QueryItems items, Http::Abort abort, QByteArray prefer)
{
    const QByteArray body = co_await makeRequest(path, items, prefer, QByteArrayLiteral("GET"), abort);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Reading needs an object: an empty body, broken JSON or a top-level array is an error here,
    // unlike in sendJSON().
    if (!document.isObject())
        throw MCPError::badAnswer(QStringLiteral("Microsoft Graph sent no JSON"));
    co_return document.object();
}

QCoro::Task<QJsonObject> GraphServer::sendJSON(QByteArray method, QString path, QJsonObject object, Http::Abort abort)
{
    // An empty object is still written as "{}", so the body is never empty and makeRequest()
    // always sets the content type for it.
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const QByteArray body = co_await makeRequest(path, QueryItems(), QByteArray(), method, abort, data);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A successful write may answer with no content, so a body that is no object gives an empty
    // one instead of an error. Failed statuses have already thrown in checkResponse().
    co_return document.isObject() ? document.object() : QJsonObject();
}

// Absent covers a missing key, a value of another kind and a blank string alike, so a caller that
// gets a text can rely on it being trimmed and not empty.
std::optional<QString> GraphServer::stringArgument(const QString &key, const QJsonObject &arguments)
{
    const QJsonValue value = arguments.value(key);
    if (!value.isString())
        return std::nullopt;
    const QString trimmed = value.toString().trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

int GraphServer::limit(const QJsonObject &arguments)
{
    const QJsonValue value = arguments.value(QStringLiteral("limit"));
    // Only a missing key takes the default; an explicit null is refused further down.
    if (value.isUndefined())
        return 10;
    double number = 0;
    if (value.isBool()) {
        number = value.toBool() ? 1 : 0;
    } else if (value.isDouble()) {
        // The fraction is cut before the range check: 3.9 gives 3, and 0.9 gives 0, which is then
        // raised to 1.
        number = std::trunc(value.toDouble());
    } else if (value.isString()) {
        // Anchored to the whole text: "$" alone also matches before a final line feed, and toLongLong
        // would then trim it away.
        static const QRegularExpression integer(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
        const QString text = value.toString();
        bool ok = false;
        const qint64 parsed = integer.match(text).hasMatch() ? text.toLongLong(&ok) : 0;
        // Refuses "ten", "5 " and an empty text, and also digits too many for 64 bits, where the
        // conversion itself fails. "+5" is accepted.
        if (!ok)
            throw BadInput(QStringLiteral("limit must be a number"));
        number = double(parsed);
    } else {
        throw BadInput(QStringLiteral("limit must be a number"));
    }
    // The range is applied while the number is still a double, since converting one beyond int's
    // range is undefined. So 1e300 gives 25 and -4 gives 1.
    if (std::isnan(number) || number < 1)
        return 1;
    return number > 25 ? 25 : int(number);
}

// Tries a full date-time first, then a bare date. The zone matters only to a text without an
// offset of its own. Absent means nothing was given; a text that can't be read throws, so a typing
// error is never taken for the default.
std::optional<QDateTime> GraphServer::parseDate(const QString &key, const QJsonObject &arguments, const QTimeZone &zone)
{
    const auto text = stringArgument(key, arguments);
    if (!text)
        return std::nullopt;
    if (auto moment = EventInput::parseDate(*text, zone))
        return moment;
    static const QRegularExpression dateOnly(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})$)"));
    const QRegularExpressionMatch match = dateOnly.match(*text);
    if (match.hasMatch()) {
        // The pattern checks only the digits' layout. "2026-02-30" matches it but is no valid
        // date, so it falls through to the error below.
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        // The first moment of the day: where a change skips midnight, the hour after.
        if (date.isValid() && zone.isValid())
            return date.startOfDay(zone);
    }
    throw BadInput(
        key + QStringLiteral(" must be an ISO 8601 date or date-time, like 2026-09-30 or 2026-09-30T15:00:00+08:00"));
}

std::optional<QDateTime> GraphServer::graphDate(const QString &key, const QJsonObject &object)
{
    return OutlookCalendarAPI::time(object.value(key));
}

// The moment is converted before it is written, which is what makes the fixed "UTC" label true:
// 15:00 at +02:00 goes out as "13:00:00". Fractions of a second are dropped.
QJsonObject GraphServer::dateTimeObject(const QDateTime &moment)
{
    return QJsonObject{
        {QStringLiteral("dateTime"), QLocale::c().toString(moment.toUTC(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))},
        {QStringLiteral("timeZone"), QStringLiteral("UTC")}};
}

QString GraphServer::timeOfDay(const QJsonValue &value)
{
    const QJsonValue dateTime = value.isObject() ? value.toObject().value(QStringLiteral("dateTime")) : QJsonValue();
    if (!dateTime.isString())
        return {};
    const QString text = dateTime.toString();
    // Cuts the clock time out by position: "2026-09-30T15:00:00" gives "15:00", characters 11 to
    // 15. No zone is applied, so this is the time as Graph wrote it. A text too short to hold it
    // is returned whole.
    return text.size() < 16 ? text : text.mid(11, 5);
}

// Takes the date-time string itself, not the object timeOfDay() expects, and keeps the ten
// characters of "2026-09-30".
QString GraphServer::day(const QJsonValue &value)
{
    return value.isString() ? value.toString().left(10) : QString();
}

QString GraphServer::person(const QJsonValue &value)
{
    const QJsonValue address = value.isObject() ? value.toObject().value(QStringLiteral("emailAddress")) : QJsonValue();
    const QJsonObject fields = address.isObject() ? address.toObject() : QJsonObject();
    const QJsonValue nameValue = fields.value(QStringLiteral("name"));
    const QJsonValue addressValue = fields.value(QStringLiteral("address"));
    const QString name = nameValue.isString() ? nameValue.toString() : QString();
    const QString mail = addressValue.isString() ? addressValue.toString() : QString();
    // A name that merely repeats the address is shown once. With both parts the result is "name
    // <address>", with one it is that part, and with neither "unknown".
    if (name.isEmpty() || name == mail)
        return mail.isEmpty() ? QStringLiteral("unknown") : mail;
    return mail.isEmpty() ? name : name + QStringLiteral(" <") + mail + u'>';
}

QString GraphServer::recipients(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    QStringList people;
    // A missing key or a value that is no array gives an empty text. An element that can't be read
    // still takes its place in the list, as "unknown".
    for (const QJsonValue &element : value.toArray())
        people.append(person(element));
    return people.join(QStringLiteral(", "));
}

// Lower case lets addresses be compared regardless of how they were typed. A missing address gives
// an empty text, so two attendees without one would compare equal.
QString GraphServer::attendeeAddress(const QJsonValue &value)
{
    const QJsonValue mail = value.isObject() ? value.toObject().value(QStringLiteral("emailAddress")) : QJsonValue();
    const QJsonValue address = mail.isObject() ? mail.toObject().value(QStringLiteral("address")) : QJsonValue();
    return address.isString() ? address.toString().toLower() : QString();
}

// Both ends are needed; one unreadable end makes the whole span absent. All-day events are not
// singled out here, so a caller that must not show their midnight times has to check "isAllDay"
// first.
std::optional<EventInput::Times> GraphServer::eventTimes(const QJsonObject &event)
{
    const auto start = graphDate(QStringLiteral("start"), event);
    const auto end = graphDate(QStringLiteral("end"), event);
    if (!start || !end)
        return std::nullopt;
    return EventInput::Times{*start, *end};
}

// Limits a text by characters as a reader counts them, so an emoji or accented letter built from
// several code units is not split. The closing note comes on top of the limit: a text 30
// characters too long ends in "[cut: 30 more characters]".
QString GraphServer::clip(const QString &text)
{
    // Counting clusters walks the text; a text with no more code units than the
    // limit can't have more clusters.
    if (text.size() <= clipLimit)
        return text;
    const qsizetype count = Text::characterCount(text);
    if (count <= clipLimit)
        return text;
    return Text::firstCharacters(text, clipLimit) + QStringLiteral("\n[cut: ") + QString::number(count - clipLimit) +
           QStringLiteral(" more characters]");
}
