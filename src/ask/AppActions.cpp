/*
 * Builds the fixed list of write tools and carries out two of them, posting to Slack and filing a
 * GitHub issue, over HTTP. A caller finds a tool by name, checks the scopes it needs, then awaits
 * the matching action with a token. Both actions check or clean their input, send one JSON POST,
 * and either return or throw a Failure that separates a refusal from a lost sign-in. The calendar
 * tools are only described here; their texts and argument tables come from the calendar servers
 * and EventInput.
 */
#include "ask/AppActions.h"

#include "connectors/ProviderHosts.h"
#include "platform/net/Http.h"
#include "tools/CalendarServer.h"
#include "tools/EventInput.h"
#include "tools/GraphServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <chrono>

namespace AppActions {

namespace {

// Shared by both actions, as the timeout of their single request.
constexpr std::chrono::seconds actionTimeout{20};

// Each property made here is a plain string; the description is all that tells the model what to
// put in it.
QJsonObject property(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}, {QStringLiteral("description"), description}};
}

// Compact JSON with sorted keys (QJsonObject keeps its keys sorted).
QByteArray schema(const QJsonObject &properties, const QStringList &required)
{
    // The required names keep the order given, since only object keys are sorted.
    QJsonArray names;
    for (const QString &name : required)
        names.append(name);
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                     {QStringLiteral("properties"), properties},
                                     {QStringLiteral("required"), names}})
        .toJson(QJsonDocument::Compact);
}

// The tool's name joins server and tool with two underscores, so "slack" and "post_message" give
// "slack__post_message". The server prefix keeps calendar__create_event and outlook__create_event
// apart, and tool() looks up this joined form.
OfferedTool builtIn(const QString &connector, const QString &server, const QString &tool, const QString &description,
                    const QByteArray &inputSchema)
{
    return OfferedTool{server + QStringLiteral("__") + tool, connector, server, tool, description, inputSchema, true};
}

// The calendar tools take the calendar servers' own argument tables, for Google
// and Outlook alike.
OfferedTool eventTool(const QString &connector, const QString &server, const QString &tool, const QString &description,
                      const QJsonObject &properties, const QStringList &required)
{
    return builtIn(connector, server, tool, description, EventInput::schemaData(EventInput::schema(properties, required)));
}

// The provider's development fake when this run has one, else the service's own host.
QUrl rootOr(ProviderHosts::Host host, const QString &builtInRoot)
{
    const QUrl dev = ProviderHosts::root(host);
    // Only a plain http root counts as a fake. Any other scheme, or an empty URL, falls back to
    // the built-in root.
    return dev.scheme() == QLatin1String("http") ? dev : QUrl(builtInRoot);
}

QUrl appendPath(QUrl root, const QString &path)
{
    QString base = root.path(QUrl::FullyEncoded);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    root.setPath(base + path, QUrl::TolerantMode);
    return root;
}

// A body that isn't a JSON object, such as an HTML error page, gives an empty object. Callers then
// find their keys missing and take their fallback branches, with no parse error to handle.
QJsonObject objectOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// GCC 12 destroys the temporaries of a conditional expression twice inside a
// coroutine; the actions choose these texts here.
QString channelName(const QString &trimmed)
{
    // Drops one leading "#", so "#finance" is sent as "finance" while a channel ID passes
    // unchanged. Expects text that is already trimmed.
    if (trimmed.startsWith(QLatin1Char('#')))
        return trimmed.mid(1);
    return trimmed;
}

// An answer without an error string still yields a code from the HTTP status, such as "http_502".
// slackErrorText doesn't know such codes and gives its general sentence.
QString errorCode(const QJsonValue &error, int status)
{
    if (error.isString())
        return error.toString();
    return QStringLiteral("http_") + QString::number(status);
}

} // namespace

// The list is a function-local static, so it is built on first use and its elements stay in place
// afterwards, which tool() relies on. Google and Outlook entries share the same property tables,
// and update and delete share one set of required arguments.
const QList<OfferedTool> &tools()
{
    static const QList<OfferedTool> list = {
        builtIn(
            QStringLiteral("slack"), QStringLiteral("slack"), QStringLiteral("post_message"),
            QStringLiteral("Slack: post one message to a channel, as the presenter."),
            schema(QJsonObject{{QStringLiteral("channel"),
                                property(QStringLiteral("The channel's name, like #finance, or its ID"))},
                               {QStringLiteral("text"), property(QStringLiteral("The message, in Slack's markdown"))}},
                   {QStringLiteral("channel"), QStringLiteral("text")})),
        builtIn(QStringLiteral("github"), QStringLiteral("github"), QStringLiteral("create_issue"),
                QStringLiteral("GitHub: file a new issue, as the presenter."),
                schema(QJsonObject{{QStringLiteral("repo"), property(QStringLiteral("The repository, as owner/name"))},
                                   {QStringLiteral("title"), property(QStringLiteral("The issue's title"))},
                                   {QStringLiteral("body"), property(QStringLiteral("The issue's text, in Markdown"))}},
                       {QStringLiteral("repo"), QStringLiteral("title")})),
        eventTool(QStringLiteral("google"), QStringLiteral("calendar"), QStringLiteral("create_event"),
                  QStringLiteral("Google Calendar: ") + CalendarServer::createDescription,
                  EventInput::createProperties(), EventInput::createRequired()),
        eventTool(QStringLiteral("google"), QStringLiteral("calendar"), QStringLiteral("update_event"),
                  QStringLiteral("Google Calendar: ") + CalendarServer::updateDescription,
                  EventInput::updateProperties(), EventInput::changeRequired()),
        eventTool(QStringLiteral("google"), QStringLiteral("calendar"), QStringLiteral("delete_event"),
                  QStringLiteral("Google Calendar: ") + CalendarServer::deleteDescription,
                  EventInput::deleteProperties(), EventInput::changeRequired()),
        eventTool(QStringLiteral("microsoft"), QStringLiteral("outlook"), QStringLiteral("create_event"),
                  QStringLiteral("Outlook: ") + GraphServer::createDescription, EventInput::createProperties(),
                  EventInput::createRequired()),
        eventTool(QStringLiteral("microsoft"), QStringLiteral("outlook"), QStringLiteral("update_event"),
                  QStringLiteral("Outlook: ") + GraphServer::updateDescription, EventInput::updateProperties(),
                  EventInput::changeRequired()),
        eventTool(QStringLiteral("microsoft"), QStringLiteral("outlook"), QStringLiteral("delete_event"),
                  QStringLiteral("Outlook: ") + GraphServer::deleteDescription, EventInput::deleteProperties(),
                  EventInput::changeRequired()),
    };
    return list;
}

// Matches the full name exactly, server prefix included. The pointer refers into the static list,
// so the caller must not delete it.
const OfferedTool *tool(const QString &name)
{
    for (const OfferedTool &candidate : tools()) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}

// Chosen by connector, not by tool, so the three calendar tools of one provider need the same
// scope. GitHub has no case here and gets an empty list, as does an unknown connector.
QStringList scopes(const OfferedTool &tool)
{
    if (tool.connector == QLatin1String("slack"))
        return {QStringLiteral("chat:write")};
    if (tool.connector == QLatin1String("google"))
        return {ProviderHosts::googleScope(QStringLiteral("auth/calendar"))};
    if (tool.connector == QLatin1String("microsoft"))
        return {QStringLiteral("Calendars.ReadWrite")};
    return {};
}

QUrl slackRoot()
{
    return rootOr(ProviderHosts::Host::Slack, QStringLiteral("https://slack.com"));
}

QUrl gitHubRoot()
{
    return rootOr(ProviderHosts::Host::GitHub, QStringLiteral("https://api.github.com"));
}

// Sign-in codes are tested first and answer nullopt, which postToSlack turns into
// Failure::signIn(). Other codes get a sentence, so an unfamiliar code still leaves the presenter
// with something to read.
std::optional<QString> slackErrorText(const QString &code, const QString &channel)
{
    static const QStringList signInCodes = {QStringLiteral("invalid_auth"),     QStringLiteral("not_authed"),
                                            QStringLiteral("token_expired"),    QStringLiteral("token_revoked"),
                                            QStringLiteral("account_inactive"), QStringLiteral("missing_scope"),
                                            QStringLiteral("no_permission")};
    if (signInCodes.contains(code))
        return std::nullopt;
    const QString trimmed = channel.trimmed();
    // The sentences show the channel with one "#" whichever way it was typed: " finance " and
    // "#finance" both read "#finance".
    const QString shown = trimmed.startsWith(QLatin1Char('#')) ? trimmed : QLatin1Char('#') + trimmed;
    if (code == QLatin1String("channel_not_found"))
        return QStringLiteral("Slack has no channel ") + shown + QStringLiteral(" you can post to.");
    if (code == QLatin1String("not_in_channel"))
        return QStringLiteral("You aren't in ") + shown + QStringLiteral(".");
    if (code == QLatin1String("is_archived"))
        return shown + QStringLiteral(" is archived.");
    if (code == QLatin1String("msg_too_long"))
        return QStringLiteral("The message is too long for Slack.");
    if (code == QLatin1String("ratelimited"))
        return QStringLiteral("Slack is busy. Try again in a minute.");
    return QStringLiteral("Slack didn't post it.");
}

// The text parameters and the root are taken by value because the coroutine suspends while the
// request runs, and references to a caller's temporaries could dangle by then. The network manager
// is a reference and must outlive the task.
QCoro::Task<> postToSlack(QString channel, QString text, QString token, QNetworkAccessManager &network, QUrl root)
{
    const QString trimmed = channel.trimmed();
    QNetworkRequest request(appendPath(root, QStringLiteral("api/chat.postMessage")));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("content-type", "application/json; charset=utf-8");
    // Redirects are followed only within the same origin, so the bearer token isn't carried to
    // another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    const QJsonObject body{{QStringLiteral("channel"), channelName(trimmed)}, {QStringLiteral("text"), text}};
    Http::Options options;
    options.timeout = actionTimeout;
    const HttpReply reply = co_await Http::send(network, request, "POST",
                                                QJsonDocument(body).toJson(QJsonDocument::Compact), options);
    // A 401 means a new sign-in whatever the body says, so it is settled before the body is read.
    if (reply.status == 401)
        throw Failure::signIn();
    const QJsonObject answer = objectOf(reply.body);
    // Slack can answer HTTP 200 for a call it refused, so success is judged by "ok" in the body
    // and not by the status. A missing or non-boolean "ok" counts as failure.
    const QJsonValue ok = answer.value(QStringLiteral("ok"));
    if (ok.isBool() && ok.toBool())
        co_return;
    const QJsonValue error = answer.value(QStringLiteral("error"));
    const QString code = errorCode(error, reply.status);
    const std::optional<QString> sentence = slackErrorText(code, trimmed);
    // No sentence means the code was one of the sign-in codes.
    if (!sentence)
        throw Failure::signIn();
    throw Failure::refused(*sentence);
}

// Checks the repository name before anything is sent, so a malformed one costs no request. A
// normal return means GitHub accepted the issue, even when no address comes back; failures are
// thrown. The network manager must outlive the task.
QCoro::Task<std::optional<QUrl>> createGitHubIssue(QString repository, QString title, QString body, QString token,
                                                   QNetworkAccessManager &network, QUrl root)
{
    const Failure badName = Failure::refused(QStringLiteral("Name the repository as owner/name."));
    QString repo = repository;
    // Strips spaces and slashes from both ends in any mix, so " /acme/site/ " becomes "acme/site".
    // Slashes inside are left for the pattern below to judge.
    while (!repo.isEmpty() && (repo.front().isSpace() || repo.front() == QLatin1Char('/')))
        repo.remove(0, 1);
    while (!repo.isEmpty() && (repo.back().isSpace() || repo.back() == QLatin1Char('/')))
        repo.chop(1);
    // Requires exactly one slash with a non-empty part on each side: "acme" and "acme/site/issues"
    // are both refused. This is what makes parts[0] and parts[1] below valid.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$"));
    if (!form.match(repo).hasMatch())
        throw badName;
    const QStringList parts = repo.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // A dot segment would name another path of the API, not a repository.
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            throw badName;
    }
    QUrl url = root;
    QString path = root.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // For "acme/site" under the default root this gives "/repos/acme/site/issues". A path already
    // on the root stays in front.
    path += QStringLiteral("repos/") + QString::fromLatin1(QUrl::toPercentEncoding(parts[0])) + QLatin1Char('/') +
            QString::fromLatin1(QUrl::toPercentEncoding(parts[1])) + QStringLiteral("/issues");
    // The path is already percent-encoded, so strict mode takes it as it stands. A path it rejects
    // leaves the URL invalid, which the next check catches.
    url.setPath(path, QUrl::StrictMode);
    if (!url.isValid())
        throw badName;
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setRawHeader("X-GitHub-Api-Version", "2022-11-28");
    request.setRawHeader("content-type", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // The body is sent even when empty, though the tool's schema requires only repo and title.
    const QJsonObject json{{QStringLiteral("title"), title}, {QStringLiteral("body"), body}};
    Http::Options options;
    options.timeout = actionTimeout;
    const HttpReply reply = co_await Http::send(network, request, "POST",
                                                QJsonDocument(json).toJson(QJsonDocument::Compact), options);
    const QJsonObject answer = objectOf(reply.body);
    // Any 2xx status means the issue was filed. A missing or unusable link must therefore answer
    // nullopt and not throw, or a caller could take it for a failure and file the issue twice.
    if (reply.status >= 200 && reply.status <= 299) {
        const QJsonValue link = answer.value(QStringLiteral("html_url"));
        if (link.isString()) {
            const QUrl address(link.toString(), QUrl::StrictMode);
            // A relative link can parse as a valid URL, so a scheme is required as well.
            if (address.isValid() && !address.scheme().isEmpty())
                co_return address;
        }
        co_return std::nullopt;
    }
    if (reply.status == 401)
        throw Failure::signIn();
    // Has to come before the general 403 case: a used-up rate limit also arrives as 403, and only
    // the header tells it from a lack of access.
    if (reply.status == 403 && reply.header("x-ratelimit-remaining") == "0")
        throw Failure::refused(QStringLiteral("GitHub is busy. Try again in a minute."));
    // GitHub answers 404 for private repositories the token can't see, so a missing repository and
    // a forbidden one share one sentence.
    if (reply.status == 403 || reply.status == 404)
        throw Failure::refused(QStringLiteral("GitHub can't find ") + repo +
                               QStringLiteral(", or you can't file issues there."));
    if (reply.status == 410)
        throw Failure::refused(QStringLiteral("Issues are turned off in ") + repo + QStringLiteral("."));
    // Statuses not handled above, server errors included, end here.
    throw Failure::refused(QStringLiteral("GitHub didn't file it."));
}

} // namespace AppActions
