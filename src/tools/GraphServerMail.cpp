// The two mail tools of the Outlook area.
#include "platform/base/JsonRead.h"
#include "platform/base/Text.h"
#include "tools/GraphJson.h"
#include "tools/GraphServer.h"

#include <QRegularExpression>

using GraphJson::textOr;

namespace {

// Counted in characters as Text counts them, not in QString's UTF-16 units.
constexpr qsizetype previewLimit = 240;

// The words of a query without the double quotes that would end the quoted search.
QString searchText(const QString &query)
{
    // A double quote splits words just as white space does, and runs of either collapse to one
    // space. The query from:"Ann  Lee" budget therefore becomes "from: Ann Lee budget", one quoted
    // phrase with no quote left inside it.
    QStringList words;
    QString word;
    for (const QChar c : query) {
        if (c == u'"' || c.isSpace()) {
            if (!word.isEmpty())
                words.append(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no separator after it, so the loop hasn't stored it yet.
    if (!word.isEmpty())
        words.append(word);
    return u'"' + words.join(u' ') + u'"';
}

// Puts the text on one line so that it fits the indented layout of searchMail(). Empty parts are
// skipped, so a CR LF pair or a run of blank lines gives one space, not several.
QString preview(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    const QString joined = text.split(lineBreak, Qt::SkipEmptyParts).join(u' ');
    // A character takes at least one UTF-16 unit, so a size within the limit settles the matter
    // without the slower count.
    if (joined.size() <= previewLimit || Text::characterCount(joined) <= previewLimit)
        return joined;
    // The ellipsis comes on top of the limit: a cut preview has 241 characters.
    return Text::firstCharacters(joined, previewLimit) + QChar(0x2026);
}

} // namespace

QCoro::Task<QString> GraphServer::searchMail(QJsonObject arguments, Http::Abort abort)
{
    // Holds the server until the coroutine ends, since the caller may drop its own reference while
    // the request is awaited.
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    const auto query = stringArgument(QStringLiteral("query"), arguments);
    if (!query)
        throw BadInput(QStringLiteral("query is required"));
    const int count = limit(arguments);
    const QueryItems items{
        {QStringLiteral("$search"), searchText(*query)},
        {QStringLiteral("$top"), QString::number(count)},
        {QStringLiteral("$select"), QStringLiteral("id,subject,from,receivedDateTime,bodyPreview,webLink")}};
    const QJsonObject answer = co_await getJSON(QStringLiteral("/me/messages"), items, abort);

    const QList<QJsonObject> messages = JsonRead::objectList(answer.value(QStringLiteral("value")));
    if (messages.isEmpty())
        co_return QStringLiteral("No mail matches \"") + *query + QStringLiteral("\".");
    QStringList blocks;
    for (const QJsonObject &message : messages) {
        QStringList lines{QStringLiteral("- ") +
                              textOr(message, QStringLiteral("subject"), QStringLiteral("(no subject)")) +
                              QStringLiteral(", from ") + person(message.value(QStringLiteral("from"))) +
                              QStringLiteral(", ") + day(message.value(QStringLiteral("receivedDateTime"))),
                          QStringLiteral("  id: ") + textOr(message, QStringLiteral("id"), {})};
        // Without a string preview or link the line is left out, while the id line is written for
        // every message because readMail() needs that id.
        const QJsonValue body = message.value(QStringLiteral("bodyPreview"));
        if (body.isString())
            lines.append(QStringLiteral("  ") + preview(body.toString()));
        const QJsonValue link = message.value(QStringLiteral("webLink"));
        if (link.isString())
            lines.append(QStringLiteral("  ") + link.toString());
        blocks.append(lines.join(u'\n'));
    }
    co_return blocks.join(u'\n');
}

QCoro::Task<QString> GraphServer::readMail(QJsonObject arguments, Http::Abort abort)
{
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    const auto id = stringArgument(QStringLiteral("id"), arguments);
    if (!id)
        throw BadInput(QStringLiteral("id is required"));
    const QString path = itemPath(QStringLiteral("/me/messages/"), *id);
    const QueryItems items{{QStringLiteral("$select"),
                            QStringLiteral("subject,from,toRecipients,ccRecipients,receivedDateTime,body,webLink")}};
    // Asks Graph for the body as plain text; mail is otherwise often returned as HTML.
    const QJsonObject message = co_await getJSON(path, items, abort,
                                                 QByteArrayLiteral(R"(outlook.body-content-type="text")"));

    const QJsonValue bodyValue = message.value(QStringLiteral("body"));
    // A missing or malformed body ends up as empty text, so the headers are still returned.
    const QJsonValue content = bodyValue.isObject() ? bodyValue.toObject().value(QStringLiteral("content")) : QJsonValue();
    // Trimmed first, so that clip() isn't handed surrounding blank space.
    const QString body = clip(content.isString() ? content.toString().trimmed() : QString());

    QStringList lines{
        QStringLiteral("Subject: ") + textOr(message, QStringLiteral("subject"), QStringLiteral("(no subject)")),
        QStringLiteral("From: ") + person(message.value(QStringLiteral("from"))),
        QStringLiteral("To: ") + recipients(message, QStringLiteral("toRecipients")),
    };
    const QString cc = recipients(message, QStringLiteral("ccRecipients"));
    if (!cc.isEmpty())
        lines.append(QStringLiteral("Cc: ") + cc);
    // The timestamp is given as Graph sent it, whereas searchMail() passes it through day().
    lines.append(QStringLiteral("Date: ") + textOr(message, QStringLiteral("receivedDateTime"), {}));
    const QJsonValue link = message.value(QStringLiteral("webLink"));
    if (link.isString())
        lines.append(QStringLiteral("Link: ") + link.toString());
    // The empty entry becomes the blank line between headers and body once the lines are joined.
    lines.append(QString());
    lines.append(body);
    co_return lines.join(u'\n');
}
