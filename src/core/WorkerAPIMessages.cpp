// The backend's endpoints: request bodies, answer decoders and the messages of
// the ask conversation.
#include "core/WorkerAPI.h"

#include "platform/base/UrlSafety.h"

#include <QJsonDocument>
#include <QTextBoundaryFinder>

namespace WorkerAPI {

namespace {

const QString kUserNotes = QStringLiteral("userNotes");

void putNotes(QJsonObject &body, const QString &userNotes)
{
    if (!userNotes.isEmpty())
        body.insert(kUserNotes, truncate(userNotes));
}

// A string value trimmed of white space and line breaks; empty counts as absent.
std::optional<QString> trimmedString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    const QString trimmed = value.toString().trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The array's elements when every one is an object; otherwise nothing.
std::optional<QList<QJsonObject>> objectsOnly(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

} // namespace

QString meetingPath(const QUuid &meeting, const QString &action)
{
    return QStringLiteral("v1/meeting/") + meeting.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/') + action;
}

QString truncate(const QString &text)
{
    if (text.size() <= maxNoteLength)
        return text;
    const QString cut = text.left(maxNoteLength);
    if (cut.back().isHighSurrogate())
        return firstCharacters(text, maxNoteLength / 2);
    return cut;
}

QJsonObject speechKeyBody(const QString &speaker)
{
    return {{QStringLiteral("speaker"), speaker}};
}

QJsonObject deleteNotesBody(const QString &slug)
{
    return {{QStringLiteral("slug"), slug}};
}

QJsonObject meetingWrapBody(const QString &name, const QString &userNotes)
{
    QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("publish"), false}};
    putNotes(body, userNotes);
    return body;
}

QJsonObject wrapupBody(const QJsonObject &state, const QString &name, const QString &userNotes)
{
    QJsonObject body{{QStringLiteral("state"), state}, {QStringLiteral("name"), name}, {QStringLiteral("publish"), false}};
    putNotes(body, userNotes);
    return body;
}

QJsonObject publishBody(const QJsonObject &state, const QString &userNotes, const QString &title)
{
    QJsonObject body{{QStringLiteral("state"), state}};
    putNotes(body, userNotes);
    const QString trimmed = title.trimmed();
    if (!trimmed.isEmpty())
        body.insert(QStringLiteral("title"), trimmed);
    return body;
}

QJsonObject askBody(const QJsonObject &state, const QJsonArray &messages, const QJsonArray &tools,
                    const QString &userNotes)
{
    QJsonObject body{{QStringLiteral("state"), state}, {QStringLiteral("messages"), messages},
                     {QStringLiteral("tools"), tools}};
    putNotes(body, userNotes);
    return body;
}

WrapupAnswer wrapupAnswer(const QJsonObject &answer)
{
    WrapupAnswer result;
    result.title = trimmedString(answer, QStringLiteral("title"));
    result.url = trimmedString(answer, QStringLiteral("url"));
    const QJsonValue state = answer.value(QStringLiteral("state"));
    if (state.isObject())
        result.state = state.toObject();
    return result;
}

std::optional<PublishAnswer> publishAnswer(const QJsonObject &answer)
{
    const auto url = trimmedString(answer, QStringLiteral("url"));
    const QJsonValue slug = answer.value(QStringLiteral("slug"));
    if (!url || !slug.isString() || slug.toString().isEmpty())
        return std::nullopt;
    return PublishAnswer{*url, slug.toString()};
}

std::optional<AsrKey> asrKey(const QJsonObject &answer)
{
    const QJsonValue apiKey = answer.value(QStringLiteral("apiKey"));
    const QJsonValue url = answer.value(QStringLiteral("url"));
    const QJsonValue config = answer.value(QStringLiteral("config"));
    if (!apiKey.isString() || !url.isString() || !config.isObject())
        return std::nullopt;
    const QUrl parsed(url.toString(), QUrl::StrictMode);
    // The key travels on this socket, so it must be encrypted unless it stays on
    // this machine.
    if (!UrlSafety::isSafeWebSocketURL(parsed))
        return std::nullopt;
    QJsonObject withKey = config.toObject();
    withKey.insert(QStringLiteral("api_key"), apiKey.toString());
    return AsrKey{parsed, withKey};
}

std::optional<AskCall> askCall(const QJsonObject &call)
{
    const QJsonValue id = call.value(QStringLiteral("id"));
    const QJsonValue name = call.value(QStringLiteral("name"));
    if (!id.isString() || !name.isString())
        return std::nullopt;
    AskCall decoded;
    decoded.id = id.toString();
    decoded.name = name.toString();
    decoded.summary = trimmedString(call, QStringLiteral("summary")).value_or(decoded.name);
    const QJsonValue args = call.value(QStringLiteral("args"));
    decoded.args = args.isObject() ? args.toObject() : QJsonObject();
    return decoded;
}

std::optional<AskStep> askAnswer(const QJsonObject &answer)
{
    const QList<QJsonObject> messages = objectsOnly(answer.value(QStringLiteral("messages"))).value_or(QList<QJsonObject>());
    const QJsonValue type = answer.value(QStringLiteral("type"));
    if (!type.isString())
        return std::nullopt;

    if (type.toString() == QLatin1String("answer")) {
        const auto text = trimmedString(answer, QStringLiteral("answer"));
        if (!text)
            return std::nullopt;
        QList<double> cites;
        for (const QJsonValue &cite : answer.value(QStringLiteral("cites")).toArray()) {
            if (cite.isDouble())
                cites.append(cite.toDouble());
        }
        return AskAnswer{*text, cites, messages};
    }

    if (type.toString() == QLatin1String("tool_calls")) {
        QList<AskCall> calls;
        for (const QJsonObject &object : objectsOnly(answer.value(QStringLiteral("calls"))).value_or(QList<QJsonObject>())) {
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

QJsonObject assistantText(const QString &answer)
{
    const QJsonObject part{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), answer}};
    return {{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), QJsonArray{part}}};
}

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

QJsonObject toolResults(const QList<std::pair<AskCall, QString>> &results)
{
    QJsonArray parts;
    for (const auto &[call, text] : results) {
        const QJsonObject output{{QStringLiteral("type"), QStringLiteral("text")},
                                 {QStringLiteral("value"), firstCharacters(text, maxToolOutput)}};
        parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tool-result")},
                                 {QStringLiteral("toolCallId"), call.id},
                                 {QStringLiteral("toolName"), call.name},
                                 {QStringLiteral("output"), output}});
    }
    return {{QStringLiteral("role"), QStringLiteral("tool")}, {QStringLiteral("content"), parts}};
}

bool fits(const QJsonArray &messages)
{
    if (messages.size() > maxMessages)
        return false;
    return QJsonDocument(messages).toJson(QJsonDocument::Compact).size() <= maxRequestBytes;
}

} // namespace WorkerAPI
