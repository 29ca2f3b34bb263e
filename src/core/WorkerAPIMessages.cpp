// What every endpoint shares, and the ask conversation's body, answer and messages.
#include "core/WorkerAPI.h"

#include "platform/base/JsonRead.h"
#include "platform/base/Text.h"

#include <QJsonDocument>

namespace WorkerAPI {

QString truncate(const QString &text)
{
    return Text::truncatedToUnits(text, maxNoteLength);
}

void putNotes(QJsonObject &body, const QString &userNotes)
{
    if (!userNotes.isEmpty())
        body.insert(QStringLiteral("userNotes"), truncate(userNotes));
}

// Takes the messages as given. Their limits are checked by fits, which is not called here.
QJsonObject askBody(const QJsonObject &state, const QJsonArray &messages, const QJsonArray &tools, const QString &userNotes)
{
    QJsonObject body{
        {QStringLiteral("state"), state}, {QStringLiteral("messages"), messages}, {QStringLiteral("tools"), tools}};
    putNotes(body, userNotes);
    return body;
}

// Only the id and the name are required, since assistantCalls and toolResults send both back to
// tie a result to its call. The other fields get defaults.
std::optional<AskCall> askCall(const QJsonObject &call)
{
    const QJsonValue id = call.value(QStringLiteral("id"));
    const QJsonValue name = call.value(QStringLiteral("name"));
    if (!id.isString() || !name.isString())
        return std::nullopt;
    AskCall decoded;
    decoded.id = id.toString();
    decoded.name = name.toString();
    // A summary that is missing or yields no text is replaced by the tool's name, so there is
    // still something to show.
    decoded.summary = JsonRead::trimmedString(call.value(QStringLiteral("summary"))).value_or(decoded.name);
    const QJsonValue args = call.value(QStringLiteral("args"));
    // Arguments of another type become an empty object, so assistantCalls can send "input" as an
    // object in every case.
    decoded.args = args.isObject() ? args.toObject() : QJsonObject();
    return decoded;
}

// Gives nothing for an unknown type, an answer without text or a list without one usable call. The
// messages that came along are carried in both kinds of step.
std::optional<AskStep> askAnswer(const QJsonObject &answer)
{
    const QList<QJsonObject> messages = JsonRead::objectList(answer.value(QStringLiteral("messages")));
    const QJsonValue type = answer.value(QStringLiteral("type"));
    if (!type.isString())
        return std::nullopt;

    if (type.toString() == QLatin1String("answer")) {
        const auto text = JsonRead::trimmedString(answer.value(QStringLiteral("answer")));
        if (!text)
            return std::nullopt;
        QList<double> cites;
        // A missing or mistyped "cites" reads as an empty array, so the answer stands without
        // citations. Entries that aren't numbers are dropped: [12.5, "3", 40] gives 12.5 and 40.
        for (const QJsonValue &cite : answer.value(QStringLiteral("cites")).toArray()) {
            if (cite.isDouble())
                cites.append(cite.toDouble());
        }
        return AskAnswer{*text, cites, messages};
    }

    if (type.toString() == QLatin1String("tool_calls")) {
        QList<AskCall> calls;
        for (const QJsonObject &object : JsonRead::objectList(answer.value(QStringLiteral("calls")))) {
            // A malformed call is skipped and the rest are kept. Only when none is left is the
            // whole answer rejected.
            if (auto call = askCall(object))
                calls.append(*call);
        }
        if (calls.isEmpty())
            return std::nullopt;
        return AskToolCalls{calls, messages};
    }
    return std::nullopt;
}

QJsonObject userMessage(const QString &question)
{
    return {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), question}};
}

// Unlike userMessage, whose content is a plain string, the assistant's content is an array of
// typed parts, here a single one.
QJsonObject assistantText(const QString &answer)
{
    const QJsonObject part{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), answer}};
    return {{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), QJsonArray{part}}};
}

// Turns decoded calls back into conversation parts. The summary is not sent.
QJsonObject assistantCalls(const QList<AskCall> &calls)
{
    QJsonArray parts;
    for (const AskCall &call : calls) {
        parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tool-call")},
                                 {QStringLiteral("toolCallId"), call.id},
                                 {QStringLiteral("toolName"), call.name},
                                 {QStringLiteral("input"), call.args}});
    }
    return {{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), parts}};
}

// Each result travels with its call, so the id and name here match those assistantCalls wrote.
QJsonObject toolResults(const QList<std::pair<AskCall, QString>> &results)
{
    QJsonArray parts;
    for (const auto &[call, text] : results) {
        // The cut keeps one long result from using up the request: ten ASCII results of 40000
        // characters already make 400000 bytes, before any JSON around them.
        const QJsonObject output{{QStringLiteral("type"), QStringLiteral("text")},
                                 {QStringLiteral("value"), Text::firstCharacters(text, maxToolOutput)}};
        parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tool-result")},
                                 {QStringLiteral("toolCallId"), call.id},
                                 {QStringLiteral("toolName"), call.name},
                                 {QStringLiteral("output"), output}});
    }
    return {{QStringLiteral("role"), QStringLiteral("tool")}, {QStringLiteral("content"), parts}};
}

// The count is tested first, which spares an overlong list the serialising. Both limits are
// inclusive, so 200 messages pass and 201 don't. The size is in UTF-8 bytes, so an "é" counts as
// two, and the state, tools and notes of askBody are not included.
bool fits(const QJsonArray &messages)
{
    if (messages.size() > maxMessages)
        return false;
    return QJsonDocument(messages).toJson(QJsonDocument::Compact).size() <= maxRequestBytes;
}

} // namespace WorkerAPI
