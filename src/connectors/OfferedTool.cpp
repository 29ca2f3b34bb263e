/*
 * Turns a server's listed tools into the form the agents get, and bounds the list. Offer::tools
 * filters by policy, sorts, checks schemas and then assigns names, in that order, because the
 * numbering of clashing names follows the sorted order. Offer::limit measures each tool by the
 * compact text of its json(), the same objects Offer::json puts in its array, so both must keep
 * using that method for the byte bound to hold.
 */
#include "connectors/OfferedTool.h"

#include "connectors/ServerSpec.h"
#include "platform/base/Text.h"
#include "tools/MCPTool.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

const QString typeKey = QStringLiteral("type");
const QString objectType = QStringLiteral("object");

// The schema as offered: a JSON object whose "type" is "object". None for
// anything else, or for a "type" naming another kind of value.
std::optional<QByteArray> offeredSchema(const QByteArray &listed)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(listed, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject schema = document.object();
    const QJsonValue type = schema.value(typeKey);
    if (type.isString() && type.toString() != objectType)
        return std::nullopt;
    // Also fills in a missing "type" and replaces one that isn't a string: {} becomes
    // {"type":"object"}, and so does {"type":["object","null"]}.
    schema.insert(typeKey, objectType);
    // QJsonObject keeps its keys sorted, so its text is written with sorted keys.
    return QJsonDocument(schema).toJson(QJsonDocument::Compact);
}

bool isSafe(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-');
}

// One "_" per user-perceived character that isn't an ASCII letter, digit, "_"
// or "-"; "tool" for an empty name; at most 40 characters.
QString safePiece(const QString &name)
{
    QString piece;
    const qsizetype count = Text::characterCount(name);
    QString rest = name;
    for (qsizetype i = 0; i < count; ++i) {
        // Steps by whole characters, which may span several UTF-16 units: an emoji stored as a
        // surrogate pair gives one "_", not two.
        const QString character = Text::firstCharacters(rest, 1);
        rest = rest.mid(character.size());
        piece.append(character.size() == 1 && isSafe(character.at(0)) ? character.at(0) : QLatin1Char('_'));
    }
    if (piece.isEmpty())
        piece = QStringLiteral("tool");
    // The piece is pure ASCII by now, so the cut can't split a character.
    return piece.left(40);
}

} // namespace

QJsonObject OfferedTool::json() const
{
    QJsonParseError error;
    // inputSchema is a plain byte field, so text that doesn't parse is replaced by the bare object
    // schema, keeping the output valid JSON.
    const QJsonDocument schema = QJsonDocument::fromJson(inputSchema, &error);
    QJsonObject object{
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("inputSchema"), error.error != QJsonParseError::NoError
                                            ? QJsonValue(QJsonObject{{typeKey, objectType}})
                                        : schema.isArray() ? QJsonValue(schema.array())
                                                           : QJsonValue(schema.object())},
    };
    if (writes)
        object.insert(QStringLiteral("writes"), true);
    return object;
}

namespace Offer {

QList<OfferedTool> tools(const ServerSpec &server, const QString &connectorID, const QList<MCPTool> &listed,
                         bool writesAllowed)
{
    QList<MCPTool> kept;
    for (const MCPTool &tool : listed) {
        if (!server.tools.allows(tool))
            continue;
        if (server.tools.changesData(tool) && !writesAllowed)
            continue;
        kept.append(tool);
    }
    // Compares by code point, where QString's own order goes by UTF-16 unit and would put an emoji
    // before U+FF5E. Being stable, the sort leaves tools with equal names in listed order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const MCPTool &a, const MCPTool &b) { return a.name.toUcs4() < b.name.toUcs4(); });

    QSet<QString> given;
    QList<OfferedTool> offered;
    const QString prefix = server.id + QStringLiteral("__");
    for (const MCPTool &tool : kept) {
        // Checked before a name is taken, so a tool dropped here uses up no number.
        const auto schema = offeredSchema(tool.inputSchema);
        if (!schema)
            continue;
        const QString piece = safePiece(tool.name);
        QString name = prefix + piece;
        // Different tool names can give the same piece: "a b" and "a.b" both become "a_b", and the
        // second is offered as "a_b_2". The piece is shortened to make room, so a 40-character one
        // keeps 38 before "_2" and the part after the prefix never exceeds 40.
        for (int n = 2; given.contains(name); ++n) {
            const QString suffix = QLatin1Char('_') + QString::number(n);
            name = prefix + piece.left(40 - suffix.size()) + suffix;
        }
        given.insert(name);
        const QString description = server.name + QStringLiteral(": ") +
                                    (tool.description.isEmpty() ? tool.name : tool.description);
        offered.append(OfferedTool{name, connectorID, server.id, tool.name, Text::firstCharacters(description, 1000),
                                   *schema, server.tools.changesData(tool)});
    }
    return offered;
}

Limited limit(const QList<OfferedTool> &tools)
{
    Limited result;
    // Starts with the two brackets, and each kept tool adds its size plus one for a comma. That
    // counts one comma too many: tools of 100 and 200 bytes give 304, while the array takes 303,
    // so the total errs on the small side of maxBytes.
    qsizetype bytes = 2;
    for (const OfferedTool &tool : tools) {
        const qsizetype size = QJsonDocument(tool.json()).toJson(QJsonDocument::Compact).size();
        if (result.kept.size() < maxTools && bytes + size + 1 <= maxBytes) {
            result.kept.append(tool);
            bytes += size + 1;
        } else {
            result.cut[tool.connector] += 1;
        }
    }
    return result;
}

QByteArray json(const QList<OfferedTool> &tools)
{
    QJsonArray array;
    for (const OfferedTool &tool : tools)
        array.append(tool.json());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace Offer
