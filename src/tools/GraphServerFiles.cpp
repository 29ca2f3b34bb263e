// The two OneDrive tools.
#include "platform/base/JsonRead.h"
#include "platform/net/Http.h"
#include "tools/GraphJson.h"
#include "tools/GraphServer.h"

#include <QFileInfo>
#include <QNetworkRequest>
#include <QSet>

using GraphJson::textOr;

namespace {

// Goes with the request for each hop in download(), not with the chain of redirects as a whole.
constexpr auto downloadTimeout = std::chrono::seconds(25);

// Extensions read as text even when the MIME type does not start with "text/", as with JSON served
// as application/json. Entries are lower case, so the caller must lower the suffix before looking
// it up.
const QSet<QString> &textExtensions()
{
    static const QSet<QString> extensions{
        QStringLiteral("txt"), QStringLiteral("md"),   QStringLiteral("markdown"), QStringLiteral("csv"),
        QStringLiteral("tsv"), QStringLiteral("json"), QStringLiteral("xml"),      QStringLiteral("yaml"),
        QStringLiteral("yml"), QStringLiteral("log"),  QStringLiteral("html"),     QStringLiteral("htm"),
    };
    return extensions;
}

// Empty when the item has no file object, as for a folder, or no type in it.
QString mimeType(const QJsonObject &item)
{
    const QJsonValue file = item.value(QStringLiteral("file"));
    const QJsonValue type = file.isObject() ? file.toObject().value(QStringLiteral("mimeType")) : QJsonValue();
    return type.isString() ? type.toString() : QString();
}

// A port that is not spelled out compares as -1, so an https address with port 443 written out
// differs from the same one without it. The only effect is that download() drops the token.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

} // namespace

// Searches the presenter's whole drive and lists each hit with its id, which is what read_file
// needs to open it.
QCoro::Task<QString> GraphServer::searchFiles(QJsonObject arguments, Http::Abort abort)
{
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    const auto query = stringArgument(QStringLiteral("query"), arguments);
    if (!query)
        throw BadInput(QStringLiteral("query is required"));
    // Inside the quoted q='...' a single quote is written twice. This must come before the
    // encoding, which leaves no quote to find: "Ann's plan" becomes "Ann''s plan" and then
    // "Ann%27%27s%20plan".
    QString doubled = *query;
    doubled.replace(u'\'', QStringLiteral("''"));
    const QString path = QStringLiteral("/me/drive/root/search(q='") + QString::fromLatin1(encodedValue(doubled)) +
                         QStringLiteral("')");
    const int count = limit(arguments);
    const QueryItems items{
        {QStringLiteral("$top"), QString::number(count)},
        {QStringLiteral("$select"), QStringLiteral("id,name,webUrl,lastModifiedDateTime,size,file,folder")}};
    const QJsonObject answer = co_await getJSON(path, items, abort);

    const QList<QJsonObject> found = JsonRead::objectList(answer.value(QStringLiteral("value")));
    if (found.isEmpty())
        co_return QStringLiteral("No files match \"") + *query + QStringLiteral("\".");
    QStringList blocks;
    for (const QJsonObject &item : found) {
        // The kind shown is "folder", else the MIME type, else plain "file" when Graph gives no
        // type.
        QString kind = QStringLiteral("file");
        if (item.contains(QStringLiteral("folder")))
            kind = QStringLiteral("folder");
        else if (item.value(QStringLiteral("file")).isObject() &&
                 item.value(QStringLiteral("file")).toObject().value(QStringLiteral("mimeType")).isString())
            kind = mimeType(item);
        QStringList lines{QStringLiteral("- ") + textOr(item, QStringLiteral("name"), QStringLiteral("(no name)")) +
                              QStringLiteral(" (") + kind + QStringLiteral("), changed ") +
                              day(item.value(QStringLiteral("lastModifiedDateTime"))),
                          QStringLiteral("  id: ") + textOr(item, QStringLiteral("id"), {})};
        const QJsonValue link = item.value(QStringLiteral("webUrl"));
        if (link.isString())
            lines.append(QStringLiteral("  ") + link.toString());
        blocks.append(lines.join(u'\n'));
    }
    co_return blocks.join(u'\n');
}

// Reads the metadata first and fetches the bytes only if the item is a text file of fitting size.
// Folders, other types and large files are answered with a plain sentence and the link, not as
// errors.
QCoro::Task<QString> GraphServer::readFile(QJsonObject arguments, Http::Abort abort)
{
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    const auto id = stringArgument(QStringLiteral("id"), arguments);
    if (!id)
        throw BadInput(QStringLiteral("id is required"));
    const QString path = itemPath(QStringLiteral("/me/drive/items/"), *id);
    const QueryItems query{{QStringLiteral("$select"), QStringLiteral("id,name,size,file,folder,webUrl")}};
    const QJsonObject item = co_await getJSON(path, query, abort);

    const QString name = textOr(item, QStringLiteral("name"), QStringLiteral("The file"));
    const QString link = textOr(item, QStringLiteral("webUrl"), {});
    // Tested before the type, since a folder has neither a MIME type nor content to download.
    if (item.contains(QStringLiteral("folder")))
        co_return name + QStringLiteral(" is a folder: ") + link;
    const QString type = mimeType(item);
    // Lowered to match the set, so "Notes.MD" gives "md".
    const QString extension = QFileInfo(name).suffix().toLower();
    // Either sign is enough: a "text/" type with any extension, or a listed extension with any
    // type.
    if (!type.startsWith(QStringLiteral("text/")) && !textExtensions().contains(extension)) {
        co_return name + QStringLiteral(" is a ") + (type.isEmpty() ? extension : type) +
            QStringLiteral(" file; only text files can be read here. Link: ") + link;
    }
    // Worded once for two places: the size in the metadata, and a download that runs past the
    // limit.
    const QString tooLarge = name + QStringLiteral(" is too large to read here. Link: ") + link;
    const QJsonValue size = item.value(QStringLiteral("size"));
    // The same as more than 2000000 bytes: a file of exactly that size is still read. Without a
    // size the download goes ahead and its own limit decides.
    if (size.isDouble() && size.toDouble() >= double(largestFile + 1))
        co_return tooLarge;

    const std::optional<QByteArray> bytes = co_await download(path + QStringLiteral("/content"), abort);
    if (!bytes)
        co_return tooLarge;
    // Bytes that are not valid UTF-8 become replacement characters rather than an error. The clip
    // applies to the text alone, so the name and link are kept whole.
    co_return name + QStringLiteral("\nLink: ") + link + QStringLiteral("\n\n") + clip(QString::fromUtf8(*bytes));
}

// The file's bytes; none when they run past the largest file, whatever the
// metadata said. Graph answers /content with a redirect to a download address
// on another host, which may redirect again, so the redirects are followed here
// rather than by the network stack: the token goes along only while every hop so
// far stayed at Graph's origin, and a chain longer than downloadRedirects ends
// the download.
QCoro::Task<std::optional<QByteArray>> GraphServer::download(QString path, Http::Abort abort)
{
    const std::shared_ptr<GraphServer> keep = shared_from_this();
    // Kept unchanged through the loop: its address is the origin that later hops are compared
    // with, and its header is the source of the token.
    const QNetworkRequest first = request(path, QueryItems(), QByteArray());
    Http::Options options;
    options.timeout = downloadTimeout;
    // Stops the transfer itself at the limit, so a wrong size in the metadata can't fill memory.
    options.maxBodyBytes = largestFile;
    options.followRedirects = false;
    options.abort = abort;
    bool tooLarge = false;
    HttpReply reply;
    try {
        QNetworkRequest next = first;
        for (int hops = 0;; ++hops) {
            // The manager is taken from the QPointer anew for each hop, because it may have gone
            // while the last one was waiting.
            reply = co_await Http::send(Http::alive(m_network), next, QByteArrayLiteral("GET"), QByteArray(), options);
            const QByteArray location = reply.header("Location");
            // Anything but a redirect with a Location ends the loop, including errors and a 304;
            // checkResponse then deals with that reply.
            if (reply.status < 300 || reply.status >= 400 || location.isEmpty())
                break;
            // Tested only after a further redirect has arrived: ten are followed, making eleven
            // requests at most, and the eleventh redirect throws.
            if (hops == downloadRedirects)
                throw TransportError(QNetworkReply::TooManyRedirectsError, QStringLiteral("too many redirects"));
            // Location may be relative, so it is resolved against the address that sent it, not
            // against the first one.
            const QUrl target = next.url().resolved(QUrl::fromEncoded(location));
            // Needs the token on the current request as well as Graph's origin on the target. Once
            // a hop has left that origin the header is gone, and a later redirect back to Graph
            // does not restore it.
            const bool keepToken = next.hasRawHeader("Authorization") && sameOrigin(target, first.url());
            QNetworkRequest following(target);
            if (keepToken)
                following.setRawHeader("Authorization", first.rawHeader("Authorization"));
            next = following;
        }
    } catch (const TransportError &error) {
        // Only the size limit turns into an ordinary result; timeouts, too many redirects and
        // other transport errors go on to the caller.
        if (error.kind() != TransportError::Kind::TooLarge)
            throw;
        tooLarge = true;
    }
    if (tooLarge)
        co_return std::nullopt;
    // Just the last reply is checked, as the redirects before it carry no file content.
    co_return checkResponse(reply);
}
