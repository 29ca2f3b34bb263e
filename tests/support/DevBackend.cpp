#include "support/DevBackend.h"
#include "support/FakeGraph.h"
#include "support/FakeGoogleCalendar.h"
#include "support/FakeOAuthProvider.h"
#include "support/FakeMcpServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

DevBackend::DevBackend(FakeHttpServer &server, QObject *parent) : QObject(parent), m_server(server)
{
    // "/updates/feed.xml": the app update feed, offering the build that is running,
    // so "Check for Updates…" answers that Quillo is up to date. Its item names no
    // archive that exists: the app never downloads a build it already runs.
    m_server.on("GET", QStringLiteral("/updates/feed.xml"), [this](const HttpRequest &) {
        const QByteArray build = KESTRO_DEV_APP_BUILD;
        const QByteArray feed =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<rss version=\"2.0\" xmlns:q=\"urn:ai.brightloom.kestro:update\"><channel><title>Quillo</title>"
            "<item><title>Quillo " +
            build + "</title><enclosure url=\"" + m_server.url(QStringLiteral("/updates/Quillo.tar.xz")).toEncoded() +
            "\" length=\"1\" type=\"application/x-xz\" q:version=\"" + build + "\" q:shortVersion=\"" + build +
            "\" q:edSignature=\"" + QByteArray(64, '\0').toBase64() + "\"/></item></channel></rss>\n";
        return HttpResponse::text(200, feed, "application/rss+xml");
    });
    // "/mcp": an MCP server with a few tools, for kestro-mcp-probe and the connectors.
    new FakeMcpServer(m_server, QStringLiteral("/mcp"), this);
    // "/graph/v1.0": Microsoft Graph's mail, files and calendar with a few samples,
    // for kestro-mcp-probe --graph and the Microsoft connector.
    auto *graph = new FakeGraph(m_server, QStringLiteral("/graph/v1.0"), this);
    graph->addSamples(QDate::currentDate());

    // "/google": the calendar tools' two endpoints, with a meeting of the
    // presenter's and one of someone else's coming up.
    m_googleCalendar = new FakeGoogleCalendar(m_server, QStringLiteral("/google/calendar/v3/calendars/primary/events"),
                                              this);
    m_googleCalendar->serveMcp(*new FakeMcpServer(m_server, QStringLiteral("/google/mcp/v1"), this));
    QDateTime soon = QDateTime::currentDateTimeUtc().addSecs(30 * 60);
    soon.setTime(QTime(soon.time().hour(), soon.time().minute()));
    const auto at = [&](int minutes) {
        return QJsonObject{{QStringLiteral("dateTime"), soon.addSecs(minutes * 60).toString(Qt::ISODate)}};
    };
    const auto guest = [](const char *email) { return QJsonObject{{QStringLiteral("email"), QLatin1String(email)}}; };
    m_googleCalendar->add(
        {{QStringLiteral("summary"), QStringLiteral("Design review")},
         {QStringLiteral("start"), at(0)},
         {QStringLiteral("end"), at(30)},
         {QStringLiteral("hangoutLink"), QStringLiteral("https://meet.google.com/dev-revw-abc")},
         {QStringLiteral("attendees"), QJsonArray{guest("presenter@example.org"), guest("sam@example.org")}}});
    m_googleCalendar->add(
        {{QStringLiteral("summary"), QStringLiteral("Planning with Sam")},
         {QStringLiteral("start"), at(60)},
         {QStringLiteral("end"), at(90)},
         {QStringLiteral("organizer"), guest("sam@example.org")},
         {QStringLiteral("attendees"), QJsonArray{guest("presenter@example.org"), guest("sam@example.org")}}});

    m_server.on("POST", QStringLiteral("/v1/device"), [this](const HttpRequest &request) {
        const QJsonObject body = request.json();
        const QString code = body.value(QStringLiteral("inviteCode")).toString().trimmed();
        if (code.isEmpty() || !body.value(QStringLiteral("installId")).isString())
            return HttpResponse::json(400, {{QStringLiteral("error"), QStringLiteral("That invite code is empty.")}});
        const QString token = QStringLiteral("dev-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_tokens.insert(token);
        saveTokens();
        return HttpResponse::json(200, {{QStringLiteral("token"), token}});
    });

    // Meetings: the wrap-up, the meeting close, and publishing notes. The
    // per-meeting wrap-up is for meetings the backend followed live, through a
    // card page that talks to it; this one follows none (the starter page talks
    // only to the app), so it doesn't know the meeting, and the app wraps up
    // from the state it sends instead. Answering here without that state would
    // drop the transcript.
    m_server.onPrefix("POST", QStringLiteral("/v1/meeting/"), [this](const HttpRequest &request) {
        if (!authorized(request))
            return HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("unknown device token")}});
        if (request.path.endsWith(QLatin1String("/wrapup")))
            return HttpResponse::json(404, {{QStringLiteral("error"), QStringLiteral("no such meeting")}});
        if (request.path.endsWith(QLatin1String("/done")))
            return HttpResponse::json(200, {{QStringLiteral("ok"), true}});
        return HttpResponse::json(404, {{QStringLiteral("error"), QStringLiteral("not found")}});
    });
    onAuthorized("POST", QStringLiteral("/v1/wrapup"), [](const HttpRequest &request) {
        const QJsonObject state = request.json().value(QStringLiteral("state")).toObject();
        return HttpResponse::json(
            200, {{QStringLiteral("title"), wrapTitle()}, {QStringLiteral("state"), wrappedState(state)}});
    });
    onAuthorized("POST", QStringLiteral("/v1/notes/publish"), [this](const HttpRequest &request) {
        if (!request.json().value(QStringLiteral("state")).isObject())
            return HttpResponse::json(400, {{QStringLiteral("error"), QStringLiteral("no state")}});
        const QString slug = QUuid::createUuid().toString(QUuid::Id128).left(10);
        m_published.insert(slug);
        return HttpResponse::json(200, {{QStringLiteral("url"), m_server.url(QStringLiteral("/n/") + slug).toString()},
                                        {QStringLiteral("slug"), slug}});
    });
    onAuthorized("POST", QStringLiteral("/v1/notes/delete"), [this](const HttpRequest &request) {
        m_published.remove(request.json().value(QStringLiteral("slug")).toString());
        return HttpResponse::json(200, {{QStringLiteral("ok"), true}});
    });
    onAuthorized("POST", QStringLiteral("/v1/ask"),
                 [](const HttpRequest &request) { return HttpResponse::json(200, askAnswer(request.json())); });
}

// One ask step, from the messages after the presenter's last question: a read
// tool first, then a write tool, then an answer naming what came back.
QJsonObject DevBackend::askAnswer(const QJsonObject &body)
{
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    qsizetype last = -1;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i).toObject().value(QStringLiteral("role")) == QLatin1String("user"))
            last = i;
    }
    const QString question = last >= 0 ? messages.at(last).toObject().value(QStringLiteral("content")).toString()
                                       : QString();
    bool resultCame = false;
    bool wroteThisTurn = false;
    QStringList results;
    QSet<QString> writeNames;
    const QJsonArray tools = body.value(QStringLiteral("tools")).toArray();
    for (const QJsonValue &tool : tools) {
        if (tool.toObject().value(QStringLiteral("writes")).toBool())
            writeNames.insert(tool.toObject().value(QStringLiteral("name")).toString());
    }
    for (qsizetype i = last + 1; i < messages.size(); ++i) {
        const QJsonObject message = messages.at(i).toObject();
        for (const QJsonValue &part : message.value(QStringLiteral("content")).toArray()) {
            const QJsonObject object = part.toObject();
            if (object.value(QStringLiteral("type")) == QLatin1String("tool-result")) {
                resultCame = true;
                results.append(object.value(QStringLiteral("output")).toObject().value(QStringLiteral("value")).toString());
            }
            if (object.value(QStringLiteral("type")) == QLatin1String("tool-call") &&
                writeNames.contains(object.value(QStringLiteral("toolName")).toString()))
                wroteThisTurn = true;
        }
    }
    const auto callOf = [](const QString &name, const QJsonObject &args, const QString &summary = {}) {
        QJsonObject call{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                         {QStringLiteral("name"), name},
                         {QStringLiteral("args"), args}};
        if (!summary.isEmpty())
            call.insert(QStringLiteral("summary"), summary);
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_calls")},
                           {QStringLiteral("messages"), QJsonArray()},
                           {QStringLiteral("calls"), QJsonArray{call}}};
    };
    if (!resultCame) {
        for (const QJsonValue &tool : tools) {
            const QJsonObject object = tool.toObject();
            if (!object.value(QStringLiteral("writes")).toBool())
                return callOf(object.value(QStringLiteral("name")).toString(), {{QStringLiteral("query"), question}});
        }
    }
    if (!wroteThisTurn) {
        for (const QJsonValue &tool : tools) {
            const QString name = tool.toObject().value(QStringLiteral("name")).toString();
            if (!writeNames.contains(name))
                continue;
            QJsonObject args;
            QString summary;
            if (name == QLatin1String("slack__post_message")) {
                args = {{QStringLiteral("channel"), QStringLiteral("#general")}, {QStringLiteral("text"), question}};
                summary = QStringLiteral("Post to #general in Slack");
            } else if (name == QLatin1String("github__create_issue")) {
                args = {{QStringLiteral("repo"), QStringLiteral("acme/tools")}, {QStringLiteral("title"), question}};
                summary = QStringLiteral("File an issue in acme/tools");
            }
            return callOf(name, args, summary);
        }
    }
    QString answer = QStringLiteral("About “") + question + QStringLiteral("”: ");
    if (results.isEmpty())
        answer += QStringLiteral("the meeting alone has what there is.");
    else if (results.contains(QStringLiteral("The person declined this.")))
        answer += QStringLiteral("you declined, so nothing changed. The tools said: ") +
                  results.join(QStringLiteral(" | "));
    else
        answer += QStringLiteral("the tools said: ") + results.join(QStringLiteral(" | "));
    QJsonArray cites;
    QJsonArray lines;
    const QJsonArray entries = body.value(QStringLiteral("state"))
                                   .toObject()
                                   .value(QStringLiteral("context"))
                                   .toObject()
                                   .value(QStringLiteral("entries"))
                                   .toArray();
    for (const QJsonValue &entry : entries) {
        if (entry.toObject().value(QStringLiteral("type")) == QLatin1String("line"))
            lines.append(entry.toObject().value(QStringLiteral("ts")));
    }
    if (!lines.isEmpty()) {
        cites.append(lines.first());
        if (lines.size() > 1)
            cites.append(lines.last());
    }
    return {{QStringLiteral("type"), QStringLiteral("answer")},
            {QStringLiteral("answer"), answer},
            {QStringLiteral("cites"), cites},
            {QStringLiteral("messages"), QJsonArray()}};
}

void DevBackend::revokeAll()
{
    m_tokens.clear();
    saveTokens();
}

bool DevBackend::keepTokensIn(const QString &file)
{
    m_tokensFile = file;
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile stored(file);
    if (!stored.exists())
        return true;
    if (!stored.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return false;
    for (const QJsonValue &token : document.array()) {
        if (token.isString() && !token.toString().isEmpty())
            m_tokens.insert(token.toString());
    }
    return true;
}

void DevBackend::saveTokens() const
{
    if (m_tokensFile.isEmpty())
        return;
    QJsonArray tokens;
    for (const QString &token : m_tokens)
        tokens.append(token);
    QSaveFile file(m_tokensFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Owner-only before the first byte: the tokens are the backend's secrets.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(QJsonDocument(tokens).toJson(QJsonDocument::Compact));
    file.commit();
}

QJsonObject DevBackend::wrappedState(const QJsonObject &state)
{
    const QJsonObject decision{{QStringLiteral("text"), QStringLiteral("Keep the canned summary for dev runs")}};
    const QJsonObject step{{QStringLiteral("text"), QStringLiteral("Try the real backend")},
                           {QStringLiteral("owner"), QStringLiteral("You")}};
    const QJsonObject topic{{QStringLiteral("title"), QStringLiteral("Wrap-up")},
                            {QStringLiteral("line"), QStringLiteral("The meeting ended and was summarised.")}};
    const QJsonObject summary{
        {QStringLiteral("lead"), QStringLiteral("A short meeting, wrapped up by the development backend.")},
        {QStringLiteral("decisions"), QJsonArray{decision}},
        {QStringLiteral("nextSteps"), QJsonArray{step}},
        {QStringLiteral("topics"), QJsonArray{topic}},
    };
    QJsonObject wrapped = state;
    QJsonObject notes = state.value(QStringLiteral("notes")).toObject();
    notes.insert(QStringLiteral("summary"), summary);
    wrapped.insert(QStringLiteral("notes"), notes);
    return wrapped;
}

void DevBackend::serveSpeechKeys(const QUrl &url, const QString &apiKey)
{
    onAuthorized("POST", QStringLiteral("/v1/asr/token"), [url, apiKey](const HttpRequest &request) {
        const QString speaker = request.json().value(QStringLiteral("speaker")).toString();
        if (speaker != QLatin1String("me") && speaker != QLatin1String("them"))
            return HttpResponse::json(400, {{QStringLiteral("error"), QStringLiteral("unknown speaker")}});
        const QJsonObject config{{QStringLiteral("model"), QStringLiteral("stt-rt-dev")},
                                 {QStringLiteral("audio_format"), QStringLiteral("pcm_s16le")},
                                 {QStringLiteral("sample_rate"), 16000},
                                 {QStringLiteral("num_channels"), 1},
                                 {QStringLiteral("client_reference_id"), speaker}};
        return HttpResponse::json(200, {{QStringLiteral("apiKey"), apiKey},
                                        {QStringLiteral("url"), url.toString()},
                                        {QStringLiteral("config"), config}});
    });
}

bool DevBackend::authorized(const HttpRequest &request) const
{
    const QByteArray header = request.header("authorization");
    if (!header.startsWith("Bearer "))
        return false;
    return m_tokens.contains(QString::fromUtf8(header.mid(7)));
}

void DevBackend::onAuthorized(const QByteArray &method, const QString &path, FakeHttpServer::Handler handler)
{
    m_server.on(method, path, [this, handler = std::move(handler)](const HttpRequest &request) {
        if (!authorized(request))
            return HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("unknown device token")}});
        return handler(request);
    });
}

#ifdef KESTRO_DEV_BUNDLES
#include "overlay/signing/BundleSigner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

bool DevBackend::serveBundle(const QString &filesDir, const QString &version, qint64 build)
{
    const auto signer = BundleSigner::fromPemFile(QStringLiteral(KESTRO_DEV_BUNDLE_KEY_FILE));
    if (!signer)
        return false;
    BundleSigner::ManifestFields fields;
    fields.version = version;
    fields.build = build;
    const auto manifest = BundleSigner::manifestForFolder(filesDir, fields);
    if (!manifest)
        return false;
    const QDir root(filesDir);
    for (const QJsonValue &entry : manifest->value(QStringLiteral("files")).toArray()) {
        const QString path = entry.toObject().value(QStringLiteral("path")).toString();
        QFile file(root.filePath(path));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        m_bundleFiles.insert(version + QLatin1Char('/') + path, file.readAll());
    }
    m_stableEnvelope = signer->envelope(QJsonDocument(*manifest).toJson(QJsonDocument::Compact));
    m_stableVersion = version;

    // Registered once; later calls only change what the routes answer.
    if (!m_bundleRoutes) {
        m_bundleRoutes = true;
        m_server.on("GET", QStringLiteral("/bundles/stable.json"), [this](const HttpRequest &) {
            return HttpResponse::text(200, m_stableEnvelope, "application/json");
        });
        m_server.onPrefix("GET", QStringLiteral("/bundles/v/"), [this](const HttpRequest &request) {
            const QString key = request.path.mid(int(qstrlen("/bundles/v/")));
            const auto it = m_bundleFiles.constFind(key);
            if (it == m_bundleFiles.constEnd())
                return HttpResponse::json(404, {{QStringLiteral("error"), QStringLiteral("not found")}});
            return HttpResponse::text(200, *it, "application/octet-stream");
        });
    }
    return true;
}

bool DevBackend::serveDevelopmentBundle()
{
    const qint64 build = qint64(KESTRO_STARTER_BUNDLE_BUILD) + 1;
    return serveBundle(QStringLiteral(KESTRO_STARTER_FILES_DIR), QStringLiteral("dev-%1").arg(build), build);
}
#else
bool DevBackend::serveBundle(const QString &, const QString &, qint64)
{
    return false;
}

bool DevBackend::serveDevelopmentBundle()
{
    return false;
}
#endif

void DevBackend::serveProviders()
{
    FakeOAuthProvider::serveRelay(m_server);
    new FakeOAuthProvider(m_server, QStringLiteral("/microsoft-login/common/oauth2/v2.0/authorize"),
                          QStringLiteral("/microsoft-login/common/oauth2/v2.0/token"),
                          FakeOAuthProvider::Style::Standard, this);
    new FakeOAuthProvider(m_server, QStringLiteral("/google-accounts/o/oauth2/v2/auth"),
                          QStringLiteral("/google-oauth2/token"), FakeOAuthProvider::Style::Standard, this);
    auto *slack = new FakeOAuthProvider(m_server, QStringLiteral("/slack-web/oauth/v2_user/authorize"),
                                        QStringLiteral("/slack-web/api/oauth.v2.user.access"),
                                        FakeOAuthProvider::Style::Slack, this);
    slack->account = QStringLiteral("Development workspace");
    new FakeGitHub(m_server, QStringLiteral("/github-web"), QStringLiteral("/github-api"), this);

    // The catalog's hosted MCP endpoints under their host keys, each with a few of
    // the read tools the catalog offers, so a connected connector lists tools.
    serveCatalogMcp(QStringLiteral("/slack/mcp"),
                    {{QStringLiteral("slack_search_public"), QStringLiteral("Searches the public channels")},
                     {QStringLiteral("slack_read_channel"), QStringLiteral("Reads a channel's latest messages")}});
    serveCatalogMcp(QStringLiteral("/github/mcp/readonly"),
                    {{QStringLiteral("search_issues"), QStringLiteral("Searches issues")},
                     {QStringLiteral("list_pull_requests"), QStringLiteral("Lists a repository's pull requests")}});
    serveCatalogMcp(QStringLiteral("/gmail/mcp/v1"),
                    {{QStringLiteral("search_threads"), QStringLiteral("Searches mail threads")},
                     {QStringLiteral("get_thread"), QStringLiteral("Reads a mail thread")}});
    serveCatalogMcp(QStringLiteral("/drive/mcp/v1"),
                    {{QStringLiteral("search_files"), QStringLiteral("Searches files")},
                     {QStringLiteral("read_file_content"), QStringLiteral("Reads a file's text")}});
    m_googleCalendar->serveMcp(*new FakeMcpServer(m_server, QStringLiteral("/calendar/mcp/v1"), this));

    // The ask agent's own actions: Slack's Web API and GitHub's issues, under the
    // providers' development roots.
    m_server.on("POST", QStringLiteral("/slack/api/chat.postMessage"),
                HttpResponse::json(200, {{QStringLiteral("ok"), true}}));
    m_server.onPrefix("POST", QStringLiteral("/github/repos/"), [this](const HttpRequest &request) {
        const QString repo = request.path.mid(QStringLiteral("/github/repos/").size()).section(QLatin1Char('/'), 0, 1);
        return HttpResponse::json(
            201, {{QStringLiteral("html_url"),
                   m_server.url(QStringLiteral("/github-web/") + repo + QStringLiteral("/issues/1")).toString()}});
    });
}

void DevBackend::serveCatalogMcp(const QString &path, const QList<QPair<QString, QString>> &tools)
{
    auto *mcp = new FakeMcpServer(m_server, path, this);
    mcp->tools.clear();
    for (const auto &[name, description] : tools) {
        mcp->tools.append(
            {{QStringLiteral("name"), name},
             {QStringLiteral("description"), description},
             {QStringLiteral("inputSchema"),
              QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                          {QStringLiteral("properties"),
                           QJsonObject{{QStringLiteral("query"),
                                        QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}}}}},
             {QStringLiteral("annotations"), QJsonObject{{QStringLiteral("readOnlyHint"), true}}}});
    }
    mcp->callTool = [path](const QString &name, const QJsonObject &) -> std::optional<QJsonObject> {
        const QString text = name + QStringLiteral(" answered by the development backend at ") + path;
        return QJsonObject{
            {QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}}};
    };
}

#include "moc_DevBackend.cpp"
