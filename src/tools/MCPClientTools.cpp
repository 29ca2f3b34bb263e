// The client's two tool operations and the flattening of tool results.
#include "tools/MCPClient.h"

#include "platform/base/JsonRead.h"
#include "platform/base/Text.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A server that keeps answering with cursors is asked at most this many times.
constexpr int maxPages = 10;
// What one tool call may hand an agent, in user-perceived characters.
constexpr qsizetype maxResultCharacters = 100000;

// QJsonDocument takes just an object or an array at its top level, so other values need the detour
// through an array below.
QByteArray compactJson(const QJsonValue &value)
{
    // QJsonObject keeps its keys sorted, so the text has them in order.
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A bare value: written as the element of an array, without the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For the string a, wrapped is ["a"], five bytes; taking three bytes from index 1 leaves "a"
    // with its quotes.
    return wrapped.mid(1, wrapped.size() - 2);
}

// Appends to the caller's list, which lets listTools() gather several pages in one. An entry
// without a string name is skipped, as callTool() would have nothing to send for it.
void readTools(const QJsonObject &result, QList<MCPTool> &tools)
{
    for (const QJsonObject &element : JsonRead::objectList(result.value(QStringLiteral("tools")))) {
        const QJsonValue name = element.value(QStringLiteral("name"));
        if (!name.isString())
            continue;
        const QJsonValue schema = element.value(QStringLiteral("inputSchema"));
        MCPTool tool;
        tool.name = name.toString();
        // A tool that gives no schema object gets {"type":"object"}, so inputSchema holds a JSON
        // object in either case.
        tool.inputSchema = compactJson(
            schema.isObject() ? schema : QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}});
        tool.description = JsonRead::string(element.value(QStringLiteral("description"))).value_or(QString());
        const QJsonValue readOnly =
            JsonRead::objectOrEmpty(element.value(QStringLiteral("annotations"))).value(QStringLiteral("readOnlyHint"));
        // Only a JSON true counts. A missing hint, the string "true" or the number 1 leaves the
        // tool marked as not read-only.
        tool.readOnly = readOnly.isBool() && readOnly.toBool();
        tools.append(tool);
    }
}

// Turns one content item into text. An empty return makes flattenToolContent() drop the item,
// while kinds that can't be shown leave a bracketed note so the agent knows something was there.
QString contentPiece(const QJsonObject &item)
{
    const QJsonValue type = item.value(QStringLiteral("type"));
    if (!type.isString())
        return QStringLiteral("[unknown content left out]");
    const QString kind = type.toString();
    if (kind == QLatin1String("text"))
        return JsonRead::string(item.value(QStringLiteral("text"))).value_or(QString());
    if (kind == QLatin1String("resource")) {
        const QJsonValue resource = item.value(QStringLiteral("resource"));
        // toObject() gives an empty object for any other type, so a malformed resource falls
        // through to "no address".
        const QJsonObject object = resource.toObject();
        if (resource.isObject() && object.value(QStringLiteral("text")).isString())
            return object.value(QStringLiteral("text")).toString();
        const QString uri = JsonRead::string(object.value(QStringLiteral("uri"))).value_or(QStringLiteral("no address"));
        return QStringLiteral("[a file: ") + uri + QLatin1Char(']');
    }
    if (kind == QLatin1String("resource_link"))
        return QStringLiteral("[a link: ") + JsonRead::string(item.value(QStringLiteral("uri"))).value_or(QString()) +
               QLatin1Char(']');
    // An item of type image, for example, reads [image content left out].
    return QLatin1Char('[') + kind + QStringLiteral(" content left out]");
}

} // namespace

QCoro::Task<QList<MCPTool>> MCPClient::listTools()
{
    const std::shared_ptr<MCPClient> keep = shared_from_this();
    QList<MCPTool> tools;
    QJsonObject params;
    // Each page's tools are stored before the cursor is looked at, so the last page counts too. At
    // page 10 the loop ends even if another cursor came, and the list so far is returned. A
    // request that throws on a later page discards the earlier ones.
    for (int page = 1;; ++page) {
        const QJsonObject result = co_await request(QStringLiteral("tools/list"), params);
        readTools(result, tools);
        const QJsonValue cursor = result.value(QStringLiteral("nextCursor"));
        if (!cursor.isString() || cursor.toString().isEmpty() || page == maxPages)
            break;
        params = QJsonObject{{QStringLiteral("cursor"), cursor.toString()}};
    }
    co_return tools;
}

QCoro::Task<MCPToolResult> MCPClient::callTool(QString name, QByteArray arguments, Http::Abort abort)
{
    const std::shared_ptr<MCPClient> keep = shared_from_this();
    // Arguments that don't parse, or parse to something other than an object, are sent as an empty
    // object.
    const QJsonDocument document = QJsonDocument::fromJson(arguments);
    const QJsonObject params{{QStringLiteral("name"), name},
                             {QStringLiteral("arguments"), document.isObject() ? document.object() : QJsonObject()}};
    const QJsonObject result = co_await request(QStringLiteral("tools/call"), params, abort);
    const QJsonValue isError = result.value(QStringLiteral("isError"));
    // A failure the tool reports itself comes back as a result with its flag set; a JSON-RPC error
    // is thrown by request() instead.
    co_return MCPToolResult{flattenToolContent(result), isError.isBool() && isError.toBool()};
}

QString flattenToolContent(const QJsonObject &result)
{
    QStringList pieces;
    for (const QJsonObject &item : JsonRead::objectList(result.value(QStringLiteral("content")))) {
        const QString piece = contentPiece(item);
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    QString text = pieces.join(QLatin1Char('\n'));
    // Structured content is used just when the items gave no text, so an answer carrying both
    // isn't repeated. The contains() check matters because compactJson() would write a missing
    // value as null.
    if (text.isEmpty() && result.contains(QStringLiteral("structuredContent")))
        text = QString::fromUtf8(compactJson(result.value(QStringLiteral("structuredContent"))));
    if (text.isEmpty())
        return QStringLiteral("(no content)");
    return Text::firstCharacters(text, maxResultCharacters);
}
