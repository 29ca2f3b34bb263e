// The app's own write actions against a fake Slack and GitHub: the requests they
// send, how every answer reads, the repository's form, and the built-in tool list.
#include "ask/AppActions.h"
#include "tools/CalendarServer.h"
#include "tools/EventInput.h"
#include "tools/GraphServer.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

namespace {

// Sent as the bearer token to both fake services. The header checks in slackRequest and
// gitHubRequest spell the value out, so a change here must be made there too.
const QString token = QStringLiteral("xoxp-secret");

// The outcome of an action as one comparable text: "ok", "signIn" or the refusal.
template <typename T>
QString outcome(QCoro::Task<T> task)
{
    // The tests rely on waitFor running the event loop until the task ends and passing its
    // exception on to this frame. The task's value is dropped, so one helper serves tasks of
    // different result types. An exception other than AppActions::Failure isn't caught here and
    // escapes to the caller.
    try {
        TestSupport::waitFor(std::move(task));
        return QStringLiteral("ok");
    } catch (const AppActions::Failure &failure) {
        // A sign-in failure is reduced to a fixed word, so its own text isn't compared. Other
        // kinds give the sentence the failure carries, which the data rows match word for word.
        return failure.kind() == AppActions::Failure::Kind::signIn ? QStringLiteral("signIn") : failure.text();
    }
}

} // namespace

// Runs the app's write actions over real HTTP against a local fake server and compares what was
// sent and how the reply reads. The answer tests are table-driven: a _data slot lists replies with
// the expected text, and its partner registers one reply, runs the action and compares the result
// of outcome().
class TestAskActions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row. The fresh server
    // starts with no routes and no recorded requests, which the counts and the uses of
    // requests().first() depend on.
    void init()
    {
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listen());
    }

    void slackRequest()
    {
        // The action gets just the server's base address, so this route matches only if the action
        // adds the API path itself.
        m_server->on("POST", QStringLiteral("/api/chat.postMessage"), HttpResponse::json(200, {{"ok", true}}));
        // The channel loses its outer whitespace and its leading #, so "  #general \n" is sent as
        // "general". The message keeps its spaces, because what was confirmed must be posted as it
        // stands.
        QCOMPARE(outcome(AppActions::postToSlack(QStringLiteral("  #general \n"), QStringLiteral(" *hi* "), token,
                                                 m_network, m_server->url())),
                 QStringLiteral("ok"));
        // Exactly one request: a repeated post would put the message in the channel twice.
        QCOMPARE(m_server->count(QStringLiteral("/api/chat.postMessage")), 1);
        const HttpRequest request = m_server->requests().first();
        QCOMPARE(request.header("authorization"), QByteArray("Bearer xoxp-secret"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json; charset=utf-8"));
        // Compared as bytes, which works because QJsonObject writes its keys in sorted order and
        // the body is compact.
        QCOMPARE(request.body, QByteArray(R"({"channel":"general","text":" *hi* "})"));
    }

    void slackAnswers_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<QString>("expected");
        // Slack reports refusals with HTTP status 200 and puts the reason in the body, so these
        // rows vary the error code and leave the status alone.
        const auto error = [](const char *code) { return HttpResponse::json(200, {{"ok", false}, {"error", code}}); };
        QTest::addRow("posted") << "#general" << HttpResponse::json(200, {{"ok", true}}) << "ok";
        // The body decides over the status here: ok true counts as posted even with a 500.
        QTest::addRow("ok with 500") << "#general" << HttpResponse::json(500, {{"ok", true}}) << "ok";
        // A 401 is the exception: it asks for a new sign-in even though the body says ok true, so
        // the status has to be looked at before the body.
        QTest::addRow("401") << "#general" << HttpResponse::json(401, {{"ok", true}}) << "signIn";
        // These codes concern the account or its permissions. They end as a sign-in request
        // instead of a sentence about the message.
        for (const char *code : {"invalid_auth", "not_authed", "token_expired", "token_revoked", "account_inactive",
                                 "missing_scope", "no_permission"})
            QTest::addRow("%s", code) << "#general" << error(code) << "signIn";
        // The refusal names the cleaned channel with one # put back: " #general " becomes
        // "general" and then "#general". A bare ID such as C0123 gets the # as well, as the next
        // row shows.
        QTest::addRow("not found") << " #general " << error("channel_not_found")
                                   << "Slack has no channel #general you can post to.";
        QTest::addRow("not in channel") << "C0123" << error("not_in_channel") << "You aren't in #C0123.";
        QTest::addRow("archived") << "old" << error("is_archived") << "#old is archived.";
        QTest::addRow("too long") << "#a" << error("msg_too_long") << "The message is too long for Slack.";
        QTest::addRow("rate limited") << "#a" << error("ratelimited") << "Slack is busy. Try again in a minute.";
        QTest::addRow("other code") << "#a" << error("fatal_error") << "Slack didn't post it.";
        // Without an error code there is nothing to look up, so the general sentence stands in.
        // The next two rows get it too: a body that isn't JSON, and an ok that is the string
        // "true" and not the boolean.
        QTest::addRow("ok false no error") << "#a" << HttpResponse::json(200, {{"ok", false}}) << "Slack didn't post it.";
        QTest::addRow("not json") << "#a" << HttpResponse::text(502, "bad gateway") << "Slack didn't post it.";
        QTest::addRow("ok as string") << "#a" << HttpResponse::json(200, {{"ok", "true"}}) << "Slack didn't post it.";
    }
    void slackAnswers()
    {
        QFETCH(QString, channel);
        QFETCH(HttpResponse, response);
        QFETCH(QString, expected);
        m_server->on("POST", QStringLiteral("/api/chat.postMessage"), response);
        QCOMPARE(outcome(AppActions::postToSlack(channel, QStringLiteral("hi"), token, m_network, m_server->url())),
                 expected);
    }

    void slackErrorCodeOfStatus()
    {
        // A code the table doesn't know, here one built from a status, gives the general sentence
        // and not an empty result.
        QCOMPARE(AppActions::slackErrorText(QStringLiteral("http_200"), QStringLiteral("a")),
                 QStringLiteral("Slack didn't post it."));
        // No text marks a code that calls for signing in. The same code ends as "signIn" in
        // slackAnswers, so the empty result must stay distinct from the general sentence.
        QCOMPARE(AppActions::slackErrorText(QStringLiteral("missing_scope"), QStringLiteral("a")), std::nullopt);
    }

    void gitHubRequest()
    {
        // The repository is passed as " /acme/tools/ ", so this route is hit only when outer
        // spaces and slashes are removed before the path is built.
        m_server->on("POST", QStringLiteral("/repos/acme/tools/issues"),
                     HttpResponse::json(201, {{"html_url", "https://github.com/acme/tools/issues/7"}}));
        std::optional<QUrl> address;
        // The wrapping coroutine keeps the returned address, which outcome() would drop. Its
        // captures live in the temporary lambda, not in the coroutine's frame, so the task has to
        // finish within this same expression; outcome() waits for it, which ensures that.
        QCOMPARE(outcome([&]() -> QCoro::Task<> {
                     address = co_await AppActions::createGitHubIssue(QStringLiteral(" /acme/tools/ "),
                                                                      QStringLiteral("Fix it"), QString(), token,
                                                                      m_network, m_server->url());
                 }()),
                 QStringLiteral("ok"));
        QCOMPARE(address, QUrl(QStringLiteral("https://github.com/acme/tools/issues/7")));
        QCOMPARE(m_server->count(QStringLiteral("/repos/acme/tools/issues")), 1);
        const HttpRequest request = m_server->requests().first();
        QCOMPARE(request.header("authorization"), QByteArray("Bearer xoxp-secret"));
        QCOMPARE(request.header("accept"), QByteArray("application/vnd.github+json"));
        QCOMPARE(request.header("x-github-api-version"), QByteArray("2022-11-28"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        // A null QString as the issue's text still sends the body key, with an empty string.
        QCOMPARE(request.body, QByteArray(R"({"body":"","title":"Fix it"})"));
    }

    void gitHubAnswers_data()
    {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<QString>("expected");
        const QString missing = QStringLiteral("GitHub can't find acme/tools, or you can't file issues there.");
        // A success status is enough. The issue exists by then, so a missing address or an
        // unreadable body must not read as a failure, which could lead to filing it twice.
        QTest::addRow("201 without address") << HttpResponse::json(201, {}) << "ok";
        QTest::addRow("200 not json") << HttpResponse::text(200, "fine") << "ok";
        QTest::addRow("401") << HttpResponse::json(401, {}) << "signIn";
        // A 403 has two readings, told apart by the remaining-requests header. At 0 the limit is
        // used up and trying later helps; at 12, or with no header, it reads like a 404.
        QTest::addRow("403 limit 0") << HttpResponse::json(403, {}).withHeader("X-RateLimit-Remaining", "0")
                                     << "GitHub is busy. Try again in a minute.";
        QTest::addRow("403 limit 12") << HttpResponse::json(403, {}).withHeader("X-RateLimit-Remaining", "12") << missing;
        QTest::addRow("403 no header") << HttpResponse::json(403, {}) << missing;
        QTest::addRow("404") << HttpResponse::json(404, {}) << missing;
        QTest::addRow("410") << HttpResponse::json(410, {}) << "Issues are turned off in acme/tools.";
        QTest::addRow("422") << HttpResponse::json(422, {}) << "GitHub didn't file it.";
        QTest::addRow("500") << HttpResponse::json(500, {}) << "GitHub didn't file it.";
    }
    void gitHubAnswers()
    {
        QFETCH(HttpResponse, response);
        QFETCH(QString, expected);
        m_server->on("POST", QStringLiteral("/repos/acme/tools/issues"), response);
        // The expected sentences contain acme/tools, so the repository passed here has to match
        // the one in the rows and in the route.
        QCOMPARE(outcome(AppActions::createGitHubIssue(QStringLiteral("acme/tools"), QStringLiteral("t"), QString(),
                                                       token, m_network, m_server->url())),
                 expected);
    }

    void gitHubRepositoryForm_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addRow("owner only") << "acme";
        QTest::addRow("extra segment") << "acme/tools/extra";
        // A space inside a name is refused, unlike the outer spaces that gitHubRequest shows being
        // trimmed.
        QTest::addRow("space inside") << "acme/to ols";
        // Dot segments are refused because URL resolution would collapse them: /repos/../x/issues
        // becomes /x/issues, a different endpoint.
        QTest::addRow("dot dot owner") << "../x";
        QTest::addRow("dot dot name") << "acme/..";
        QTest::addRow("dot name") << "acme/.";
        QTest::addRow("empty") << "";
    }
    void gitHubRepositoryForm()
    {
        QFETCH(QString, repository);
        // Any path gets a 201, so a malformed name that slipped through would read "ok" and fail
        // the comparison, instead of being hidden by an error from an unmatched route.
        m_server->setFallback([](const HttpRequest &) { return HttpResponse::json(201, {}); });
        QCOMPARE(outcome(AppActions::createGitHubIssue(repository, QStringLiteral("t"), QString(), token, m_network,
                                                       m_server->url())),
                 QStringLiteral("Name the repository as owner/name."));
        // The form is checked before anything is sent, so the refusal costs no request.
        QCOMPARE(m_server->requests().size(), 0);
    }

    void builtInTools()
    {
        QStringList names;
        for (const OfferedTool &tool : AppActions::tools()) {
            names.append(tool.name);
            QVERIFY(tool.writes);
        }
        // The order matters as well as the names: this test reads positions 0 and 1, and the
        // eventTools rows use positions 2 to 7. A tool inserted in the middle shifts those
        // indices.
        QCOMPARE(names, (QStringList{"slack__post_message", "github__create_issue", "calendar__create_event",
                                     "calendar__update_event", "calendar__delete_event", "outlook__create_event",
                                     "outlook__update_event", "outlook__delete_event"}));
        const OfferedTool slack = AppActions::tools().at(0);
        QCOMPARE(slack.connector, QStringLiteral("slack"));
        QCOMPARE(slack.tool, QStringLiteral("post_message"));
        // The whole schema is pinned byte for byte, with keys sorted at each level. Rewording a
        // description therefore fails here.
        QCOMPARE(slack.inputSchema,
                 QByteArray(R"({"properties":{"channel":{"description":"The channel's name, like #finance, or its ID",)"
                            R"("type":"string"},"text":{"description":"The message, in Slack's markdown","type":"string"}},)"
                            R"("required":["channel","text"],"type":"object"})"));
        QCOMPARE(AppActions::scopes(slack), QStringList{QStringLiteral("chat:write")});
        // The GitHub action asks for no scopes, so an empty list is a valid result and not a sign
        // of an unknown tool.
        QCOMPARE(AppActions::scopes(AppActions::tools().at(1)), QStringList());
        // The issue's body is described but left out of the required list, so a call may omit it.
        QCOMPARE(AppActions::tools().at(1).inputSchema,
                 QByteArray(R"({"properties":{"body":{"description":"The issue's text, in Markdown","type":"string"},)"
                            R"("repo":{"description":"The repository, as owner/name","type":"string"},)"
                            R"("title":{"description":"The issue's title","type":"string"}},)"
                            R"("required":["repo","title"],"type":"object"})"));
    }

    void eventTools_data()
    {
        // The position in AppActions::tools(), starting at 2 because Slack and GitHub come first.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("connector");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QJsonObject>("properties");
        QTest::addColumn<QStringList>("required");
        QTest::addColumn<QStringList>("scopes");
        const QStringList google{QStringLiteral("https://www.googleapis.com/auth/calendar")};
        const QStringList outlook{QStringLiteral("Calendars.ReadWrite")};
        // Connector and server differ for these tools: the connector is the account signed in to,
        // while the server gives the tool name its prefix. Google pairs with "calendar", Microsoft
        // with "outlook".
        QTest::addRow("google create") << 2 << "google"
                                       << "calendar"
                                       << "create_event"
                                       << "Google Calendar: " + CalendarServer::createDescription
                                       << EventInput::createProperties() << EventInput::createRequired() << google;
        // Update and delete share one required list, changeRequired(), while their properties
        // differ.
        QTest::addRow("google update") << 3 << "google"
                                       << "calendar"
                                       << "update_event"
                                       << "Google Calendar: " + CalendarServer::updateDescription
                                       << EventInput::updateProperties() << EventInput::changeRequired() << google;
        QTest::addRow("google delete") << 4 << "google"
                                       << "calendar"
                                       << "delete_event"
                                       << "Google Calendar: " + CalendarServer::deleteDescription
                                       << EventInput::deleteProperties() << EventInput::changeRequired() << google;
        QTest::addRow("outlook create") << 5 << "microsoft"
                                        << "outlook"
                                        << "create_event"
                                        << "Outlook: " + GraphServer::createDescription
                                        << EventInput::createProperties() << EventInput::createRequired() << outlook;
        QTest::addRow("outlook update") << 6 << "microsoft"
                                        << "outlook"
                                        << "update_event"
                                        << "Outlook: " + GraphServer::updateDescription
                                        << EventInput::updateProperties() << EventInput::changeRequired() << outlook;
        QTest::addRow("outlook delete") << 7 << "microsoft"
                                        << "outlook"
                                        << "delete_event"
                                        << "Outlook: " + GraphServer::deleteDescription
                                        << EventInput::deleteProperties() << EventInput::changeRequired() << outlook;
    }
    void eventTools()
    {
        QFETCH(int, index);
        QFETCH(QString, connector);
        QFETCH(QString, server);
        QFETCH(QString, tool);
        QFETCH(QString, description);
        QFETCH(QJsonObject, properties);
        QFETCH(QStringList, required);
        QFETCH(QStringList, scopes);
        const OfferedTool offered = AppActions::tools().at(index);
        // For the first row this gives "calendar" + "__" + "create_event", the name listed in
        // builtInTools.
        QCOMPARE(offered.name, server + QStringLiteral("__") + tool);
        QCOMPARE(offered.connector, connector);
        QCOMPARE(offered.server, server);
        QCOMPARE(offered.tool, tool);
        QCOMPARE(offered.description, description);
        QVERIFY(offered.writes);
        QCOMPARE(AppActions::scopes(offered), scopes);
        // The calendar servers' own tables, written with every object's keys sorted.
        const QJsonObject schema = QJsonDocument::fromJson(offered.inputSchema).object();
        QCOMPARE(schema.value("properties").toObject(), properties);
        // Arrays compare in order, so the required names must come in the same sequence as in
        // EventInput; the properties above compare as objects, where order doesn't count.
        QCOMPARE(schema.value("required").toArray(), QJsonArray::fromStringList(required));
        QCOMPARE(schema.value("type").toString(), QStringLiteral("object"));
        QVERIFY(offered.inputSchema.startsWith(R"({"properties":{)"));
        QVERIFY(offered.inputSchema.endsWith(R"(,"type":"object"})"));
        // Parsing and writing again gives sorted, compact JSON, so equality shows the offered
        // bytes already had that form. A schema that failed to parse would come back as {} and
        // differ.
        QCOMPARE(offered.inputSchema, QJsonDocument(schema).toJson(QJsonDocument::Compact));
    }

private:
    std::unique_ptr<FakeHttpServer> m_server;
    // Shared by the tests while the server is replaced for each one. Being declared after
    // m_server, it is destroyed first.
    QNetworkAccessManager m_network;
};

// Supplies a QCoreApplication without a GUI, which the network replies and awaited tasks need for
// their event loop.
QTEST_GUILESS_MAIN(TestAskActions)
#include "tst_ask_actions.moc"
