// Where the backend is, how a request to it is framed and how its answer is read.
#include "core/WorkerAPI.h"

#include "core/CoreLog.h"
#include "platform/base/Preferences.h"
#include "platform/base/UrlSafety.h"

#include <QJsonDocument>
#include "platform/base/Text.h"

#include <QStringDecoder>

namespace WorkerAPI {

QString declined()
{
    return QStringLiteral("The person declined this.");
}

// Takes the first source that passes the check, in the order preference, compiled, built-in. The
// built-in address is returned without going through usable, so it has to be a valid one itself.
QUrl resolveBase(const BaseSources &sources)
{
    const auto usable = [](const std::optional<QString> &text, const char *source) -> std::optional<QUrl> {
        if (!text)
            return std::nullopt;
        // Strict parsing leaves malformed text as an invalid URL. The default tolerant mode would
        // repair it, and could then point at a different address from the one written.
        const QUrl url(*text, QUrl::StrictMode);
        if (UrlSafety::isSafeHttpURL(url))
            return url;
        // The user info is stripped first, so a name or password typed into the address doesn't
        // reach the log.
        qCWarning(lcAccount, "ignoring the %s backend address \"%s\": it must be https, or http to this machine",
                  source, qUtf8Printable(url.toString(QUrl::RemoveUserInfo)));
        return std::nullopt;
    };
    if (auto url = usable(sources.preference, "apiBase"))
        return *url;
    if (auto url = usable(sources.compiled, "built-in"))
        return *url;
    return QUrl(sources.builtIn);
}

BaseSources buildSources(const Preferences &prefs)
{
    BaseSources sources;
    sources.preference = prefs.string(QString::fromLatin1(Preferences::Key::apiBase));
    const QString compiled = QStringLiteral(KESTRO_API_BASE);
    // An empty compiled address counts as absent, so resolveBase passes over it without the
    // warning that a present but unusable one gets.
    if (!compiled.isEmpty())
        sources.compiled = compiled;
    sources.builtIn = QStringLiteral(KESTRO_BUILTIN_API_BASE);
    return sources;
}

QUrl base(const Preferences &prefs)
{
    return resolveBase(buildSources(prefs));
}

// A base path of "/api" or "/api/" with "/v1/device" gives "/api/v1/device", and an empty base
// path becomes "/" first. QUrl::resolved would not do here, since a path with a leading slash
// would replace the base's own. setPath takes decoded text, so a "?" in path becomes part of the
// path and starts no query.
QUrl appendPath(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString joined = url.path();
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    joined += path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    url.setPath(joined);
    return url;
}

QUrl connectURL(const QString &provider, const QUrl &base)
{
    return appendPath(base, QStringLiteral("connect/") + provider);
}

// Http::send keeps the device token from following a redirect to another origin.
static QNetworkRequest frame(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

// Builds on frame rather than request(), which would add an authorization header.
Request registerRequest(const QUrl &base, const QString &inviteCode, const QString &installID)
{
    const QJsonObject body{{QStringLiteral("inviteCode"), inviteCode}, {QStringLiteral("installId"), installID}};
    return {frame(appendPath(base, QStringLiteral("v1/device"))), QJsonDocument(body).toJson(QJsonDocument::Compact),
            defaultTimeout};
}

Request request(const QUrl &base, const QString &path, const QString &token, const QJsonObject &body,
                std::chrono::milliseconds timeout)
{
    QNetworkRequest framed = frame(appendPath(base, path));
    framed.setRawHeader(QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    return {framed, QJsonDocument(body).toJson(QJsonDocument::Compact), timeout};
}

// The request is taken by value so that the coroutine keeps its own copy across the co_await,
// whatever becomes of the caller's. The network manager is held only by reference and must outlive
// the task.
QCoro::Task<QJsonObject> load(QNetworkAccessManager &network, Request request, Http::Abort abort)
{
    Http::Options options;
    options.timeout = request.timeout;
    options.abort = abort;
    const HttpReply reply = co_await Http::send(network, request.request, QByteArrayLiteral("POST"), request.body, options);
    // What readAnswer throws is kept in the task and rethrown where the caller awaits it.
    co_return readAnswer(reply.status, reply.body);
}

// Parsing comes first because success and failure both need the object. A 200 whose body is not a
// JSON object falls through to the server error, as does any other success code, such as 204.
QJsonObject readAnswer(int status, const QByteArray &body)
{
    std::optional<QJsonObject> object;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject())
        object = document.object();

    if (status == 200 && object)
        return *object;
    if (status == 401)
        throw AccountError::unauthorized();
    // Tells the caller whether the message is the backend's own "error" text or just the start of
    // the raw body.
    const bool errorBody = object && object->value(QStringLiteral("error")).isString();
    throw AccountError::server(status, errorMessage(object, body), errorBody);
}

QString errorMessage(const std::optional<QJsonObject> &object, const QByteArray &body)
{
    QString message;
    if (object && object->value(QStringLiteral("error")).isString()) {
        message = object->value(QStringLiteral("error")).toString();
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Storing the result in a QString is what runs the decoding, so hasError has to be asked
        // after this line. A body that isn't valid UTF-8 gives an empty message instead of
        // replacement characters.
        const QString head = decoder.decode(body.left(200));
        message = decoder.hasError() ? QString() : head;
    }
    if (!object)
        return message;
    const QJsonValue reason = object->value(QStringLiteral("reason"));
    // An "error" of "quota" with a "reason" of "daily" reads "quota [daily]". The reason is also
    // added when "error" is missing and the message is the start of the raw body.
    if (reason.isString() && !reason.toString().isEmpty())
        message += QStringLiteral(" [") + Text::firstCharacters(reason.toString(), 60) + QLatin1Char(']');
    return message;
}

} // namespace WorkerAPI
