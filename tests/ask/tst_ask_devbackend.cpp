// The development backend as a dev run meets it: its ask agent calls the offered
// tool that fits the question, with the arguments the question names, and no tool
// when none fits; published notes have a page, with the summary and what Quillo
// did and never the transcript or the presenter's notes, while they stay
// published; one invite code is refused; a port another program holds is named
// in its message.
#include "ask/AppActions.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"

#include <QDate>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every built-in write tool, and a search and a read tool of each catalog server,
// as the app offers them.
QJsonArray allTools()
{
    // The list has two halves. The catalog entries below are written by hand and carry a name and
    // a description alone; the write tools come from the app's own table in its own JSON form, so
    // a tool added there is offered here without a change to this helper.
    QJsonArray tools;
    // Captures the array by reference and appends to it, so the order of the calls below is the
    // order in which the tools are offered. Names and descriptions go through QLatin1String and
    // must stay within Latin-1.
    const auto read = [&](const char *name, const char *description) {
        tools.append(QJsonObject{{"name", QLatin1String(name)}, {"description", QLatin1String(description)}});
    };
    read("slack__slack_search_public", "Searches the public channels");
    read("slack__slack_read_channel", "Reads a channel's latest messages");
    read("github__search_issues", "Searches issues");
    read("github__list_pull_requests", "Lists a repository's pull requests");
    read("gmail__search_threads", "Searches mail threads");
    read("gmail__get_thread", "Reads a mail thread");
    read("calendar__list_events", "Lists the events of the primary calendar in a window");
    read("drive__search_files", "Searches files");
    read("outlook__search_mail", "Searches the presenter's mail");
    read("outlook__list_events", "Lists the presenter's events");
    // Belongs to a server that is not a well-known service, so a question can reach it just by
    // naming Acme.
    read("acme__echo", "Says the text back");
    for (const OfferedTool &tool : AppActions::tools())
        tools.append(tool.json());
    return tools;
}

// Builds the request body of one step. The messages in `after` follow the question, which lets a
// test stand later in the same turn: with an assistant call and a tool result the order is user,
// assistant, tool. The state is empty, so no choice of tool can lean on what a meeting says.
QJsonObject askBody(const QString &question, const QJsonArray &tools = allTools(), const QJsonArray &after = {})
{
    QJsonArray messages{QJsonObject{{"role", "user"}, {"content", question}}};
    for (const QJsonValue &message : after)
        messages.append(message);
    return QJsonObject{{"state", QJsonObject()}, {"messages", messages}, {"tools", tools}};
}

// The events that titles in the questions are matched against to find an id. "Design review" and
// "Q3 budget review" share a word across the two calendars, so a match on "review" alone would not
// settle on one. The Google times end in Z, the Outlook times carry no zone.
const QList<DevBackend::CalendarEvent> kEvents{
    {QStringLiteral("calendar"), QStringLiteral("g-1"), QStringLiteral("Design review"),
     QStringLiteral("2026-12-16T10:00:00Z")},
    {QStringLiteral("calendar"), QStringLiteral("g-2"), QStringLiteral("Planning with Sam"),
     QStringLiteral("2026-12-16T11:00:00Z")},
    {QStringLiteral("outlook"), QStringLiteral("AAMkSync"), QStringLiteral("Weekly sync"),
     QStringLiteral("2026-12-16T13:00:00")},
    {QStringLiteral("outlook"), QStringLiteral("AAMkReview"), QStringLiteral("Q3 budget review"),
     QStringLiteral("2026-12-17T09:00:00")}};

// Counts from the machine's local date and gives yyyy-MM-dd. On 2026-12-15, day(1) is
// "2026-12-16", and the start expected for "tomorrow at 3pm" becomes "2026-12-16T15:00:00".
QString day(int fromToday)
{
    return QDate::currentDate().addDays(fromToday).toString(Qt::ISODate);
}

// A plain GET or POST to the backend, its status and body.
QPair<int, QByteArray> fetch(QNetworkAccessManager &network, const QUrl &url, const QByteArray &method = "GET",
                             const QJsonObject &body = {}, const QByteArray &token = {})
{
    // Blocks until the reply is finished, so a test reads as a plain sequence of requests. The
    // content type is set for a GET too, because the body below goes out with every method.
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Without a token the header is left out altogether, which is how the tests open the public
    // page as a stranger would.
    if (!token.isEmpty())
        request.setRawHeader("authorization", "Bearer " + token);
    // An empty body still serializes to an empty JSON object, so a GET made with the defaults
    // sends that rather than no bytes.
    QNetworkReply *reply = network.sendCustomRequest(request, method, QJsonDocument(body).toJson());
    QEventLoop loop;
    // Connected before the loop starts, so the signal that ends the wait cannot be missed. The
    // nested loop also keeps this thread's events running while the request is under way; it has
    // no time limit of its own.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Read before the reply is given up for deletion. When no HTTP answer came, the status
    // attribute is an invalid variant and toInt() gives 0, so a failed connection shows up as 0
    // against the expected 200, 403 or 404.
    const QPair<int, QByteArray> answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                        reply->readAll()};
    reply->deleteLater();
    return answer;
}

} // namespace

// Meets the backend in three ways: the choice of tool by calling DevBackend::askAnswer directly,
// publishing through HTTP against a backend built in the test, and the taken port by running the
// real program as a child process, since an exit code and a message on standard error need one.
class TestAskDevBackend : public QObject
{
    Q_OBJECT

private slots:
    // A row with a null tool expects a plain answer instead of a call. A row with empty args
    // checks the tool's name and, for a built-in tool, the arguments its schema requires.
    void callsTheToolThatFits_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("args"); // those the question names; the call may carry more

        // The curly quotes mark off the text to post and are not part of it; the channel keeps its
        // "#". The issue below uses straight quotes, so both kinds have to be understood.
        QTest::addRow("a Slack post, to the channel named")
            << QStringLiteral("Post \u201cThe launch moves to Friday\u201d to #launch in Slack")
            << QStringLiteral("slack__post_message")
            << QJsonObject{{"channel", "#launch"}, {"text", "The launch moves to Friday"}};
        QTest::addRow("an issue, in the repository named")
            << QStringLiteral("File an issue in acme/web: \"Login button is grey\"")
            << QStringLiteral("github__create_issue")
            << QJsonObject{{"repo", "acme/web"}, {"title", "Login button is grey"}};
        // 3pm becomes 15:00:00, and the hour asked for puts the end at 16:00:00. Both are written
        // without a zone. The address after "with" becomes a list of one attendee.
        QTest::addRow("a Google event, tomorrow at 3pm for an hour")
            << QStringLiteral(
                   "Put \u201cLaunch party\u201d on the calendar tomorrow at 3pm for 1 hour with sam@example.org")
            << QStringLiteral("calendar__create_event")
            << QJsonObject{{"title", "Launch party"},
                           {"start", day(1) + "T15:00:00"},
                           {"end", day(1) + "T16:00:00"},
                           {"attendees", QJsonArray{"sam@example.org"}}};
        // The title has no quotes here: it runs from "called" up to "in Outlook". No length is
        // given, so the end falls half an hour after the start, 09:30 to 10:00.
        QTest::addRow("an Outlook event, on a date, called")
            << QStringLiteral("Schedule a meeting called Budget check in Outlook on 2026-12-18 at 09:30")
            << QStringLiteral("outlook__create_event")
            << QJsonObject{{"title", "Budget check"}, {"start", "2026-12-18T09:30:00"}, {"end", "2026-12-18T10:00:00"}};
        // The question holds no id. "weekly sync" has to match "Weekly sync" in kEvents despite
        // the capital, and that event's id is what the call must carry.
        QTest::addRow("an Outlook event cancelled by its title")
            << QStringLiteral("Cancel the weekly sync in Outlook") << QStringLiteral("outlook__delete_event")
            << QJsonObject{{"eventId", "AAMkSync"}};
        // No calendar is named, so the event found by its title decides which update tool is
        // called: g-1 belongs to the Google calendar. The end is not among the values compared.
        QTest::addRow("a Google event moved by its title")
            << QStringLiteral("Move the design review to 2026-12-21 at 14:00") << QStringLiteral("calendar__update_event")
            << QJsonObject{{"eventId", "g-1"}, {"start", "2026-12-21T14:00:00"}};
        // The whole question goes along as the query, unshortened and with its question mark.
        QTest::addRow("mail reaches the mail, not the calendar")
            << QStringLiteral("What did Sam say in her last email?") << QStringLiteral("gmail__search_threads")
            << QJsonObject{{"query", "What did Sam say in her last email?"}};
        QTest::addRow("issues reach GitHub's search") << QStringLiteral("Are there open issues about the login page?")
                                                      << QStringLiteral("github__search_issues") << QJsonObject();
        QTest::addRow("the calendar's events") << QStringLiteral("What's on my calendar this afternoon?")
                                               << QStringLiteral("calendar__list_events") << QJsonObject();
        QTest::addRow("files") << QStringLiteral("Find the pricing document") << QStringLiteral("drive__search_files")
                               << QJsonObject();
        QTest::addRow("an added server, by its name")
            << QStringLiteral("What does Acme say about the launch?") << QStringLiteral("acme__echo") << QJsonObject();
        // With GitHub connected, a question about the meeting itself files nothing.
        QTest::addRow("about the meeting alone")
            << QStringLiteral("What did Ana say about the budget?") << QString() << QJsonObject();
        // The step is wrapped in the sentence a next step is asked with. "Send" sounds like an
        // action, yet the expected result is an answer, not the nearest write tool.
        QTest::addRow("a next step no tool does")
            << QStringLiteral("Do this next step from the meeting: Send the deck to the board (owner: Ana)")
            << QString() << QJsonObject();
    }

    void callsTheToolThatFits()
    {
        // Runs without a server: the body is built and handed straight to askAnswer, together with
        // the events that titles are looked up in.
        QFETCH(QString, question);
        QFETCH(QString, tool);
        QFETCH(QJsonObject, args);
        const QJsonObject step = DevBackend::askAnswer(askBody(question), kEvents);
        // An answer step has no calls to look at, so the row ends here.
        if (tool.isEmpty()) {
            QCOMPARE(step.value("type").toString(), QStringLiteral("answer"));
            return;
        }
        QCOMPARE(step.value("type").toString(), QStringLiteral("tool_calls"));
        // The type is checked before this, so a step that is an answer fails on its type and does
        // not get as far as reading a first call.
        const QJsonObject call = step.value("calls").toArray().first().toObject();
        QCOMPARE(call.value("name").toString(), tool);
        const QJsonObject given = call.value("args").toObject();
        // Goes through the expected arguments alone, so extra ones in the call are allowed. A key
        // the call lacks reads as undefined, which equals none of the expected values, and the
        // failure prints all the arguments given.
        for (auto it = args.begin(); it != args.end(); ++it)
            QVERIFY2(given.value(it.key()) == it.value(),
                     qPrintable(it.key() + QStringLiteral(": ") + QJsonDocument(given).toJson(QJsonDocument::Compact)));
        // A change asks with all its table's required arguments.
        if (const OfferedTool *builtIn = AppActions::tool(tool)) {
            // Catalog tools such as acme__echo are not in the app's table, so the lookup gives
            // null and this part is skipped. The required names are read from the schema itself,
            // so the check follows the table when it changes.
            const QJsonArray required = QJsonDocument::fromJson(builtIn->inputSchema).object().value("required").toArray();
            for (const QJsonValue &name : required)
                QVERIFY2(given.contains(name.toString()), qPrintable(name.toString()));
            QVERIFY(!call.value("summary").toString().isEmpty());
        }
    }

    // Once the tool has answered, the step is the answer with what it said.
    void answersWithWhatTheToolSaid()
    {
        // What a client sends back for the second step: the assistant's call, then the tool's
        // result, whose text sits under content, output and value.
        const QJsonArray after{
            QJsonObject{{"role", "assistant"},
                        {"content", QJsonArray{QJsonObject{{"type", "tool-call"}, {"toolName", "gmail__search_threads"}}}}},
            QJsonObject{
                {"role", "tool"},
                {"content", QJsonArray{QJsonObject{{"type", "tool-result"},
                                                   {"output", QJsonObject{{"value", "Sam: see you Friday"}}}}}}}};
        // The same question without these messages leads to a gmail__search_threads call in the
        // rows above, so it is the tool's result that turns the step into an answer.
        const QJsonObject step = DevBackend::askAnswer(
            askBody(QStringLiteral("What did Sam say in her last email?"), allTools(), after));
        QCOMPARE(step.value("type").toString(), QStringLiteral("answer"));
        QVERIFY(step.value("answer").toString().contains(QStringLiteral("Sam: see you Friday")));
    }

    // A published meeting's link shows its notes until they are deleted; the
    // documented invite code is refused.
    void publishedNotesAndTheRefusedCode()
    {
        // Declared before the backend built on it, so it is destroyed after it. The backend is in
        // place before the server starts to listen.
        FakeHttpServer server;
        DevBackend backend(server);
        QVERIFY(server.listen());
        QNetworkAccessManager network;

        // The reply is checked in two parts: the status 403, and the error text, which must be the
        // very text DevBackend declares for the refused code.
        const auto refused = fetch(network, server.url(QStringLiteral("/v1/device")), "POST",
                                   {{"inviteCode", QLatin1String(DevBackend::refusedInviteCode)}, {"installId", "i"}});
        QCOMPARE(refused.first, 403);
        QCOMPARE(QJsonDocument::fromJson(refused.second).object().value("error").toString(),
                 QString::fromUtf8(DevBackend::refusedInviteText));
        // A different code registers the device. The token in the answer is what publish and
        // delete send as a bearer below.
        const auto device = fetch(network, server.url(QStringLiteral("/v1/device")), "POST",
                                  {{"inviteCode", "KST-2024-QA"}, {"installId", "i"}});
        QCOMPARE(device.first, 200);
        const QByteArray token = QJsonDocument::fromJson(device.second).object().value("token").toString().toUtf8();

        // The lead contains a tag on purpose: the page has to show it as text, not obey it.
        const QJsonObject state{
            {"notes", QJsonObject{{"summary", QJsonObject{{"lead", "We ship <b>Friday</b>."}}}}},
            {"context", QJsonObject{{"entries", QJsonArray{QJsonObject{{"type", "line"}, {"text", "Hello all"}}}}}}};
        // The answer holds two handles on the same note: the url opens the page, and the slug
        // names it when it is deleted.
        const auto published = fetch(network, server.url(QStringLiteral("/v1/notes/publish")), "POST",
                                     {{"state", state}, {"title", "Launch review"}, {"userNotes", "Bring cake"}}, token);
        QCOMPARE(published.first, 200);
        const QJsonObject link = QJsonDocument::fromJson(published.second).object();
        const auto page = fetch(network, QUrl(link.value("url").toString()));
        QCOMPARE(page.first, 200);
        // The <b> in the lead must arrive as &lt;b&gt;, so it is read as typed and does not turn
        // bold.
        for (const QByteArray &shown :
             {QByteArray("<h1>Launch review</h1>"), QByteArray("We ship &lt;b&gt;Friday&lt;/b&gt;.")})
            QVERIFY2(page.second.contains(shown), page.second.constData());

        // Deleting takes the slug and the device's token. The status is checked first, so the 404
        // that follows can be put down to a delete that was accepted.
        QCOMPARE(fetch(network, server.url(QStringLiteral("/v1/notes/delete")), "POST", {{"slug", link.value("slug")}}, token)
                     .first,
                 200);
        QCOMPARE(fetch(network, QUrl(link.value("url").toString())).first, 404);
    }

    // The public page keeps the share popover's promise: the title, the summary
    // and what Quillo did, and neither the presenter's own notes nor a word of
    // the transcript. What Quillo did is the agent's list when the notes have
    // one, else the assistant's cards in the record, as the app lists them.
    void thePublicPageShowsTheSummaryAndWhatQuilloDid_data()
    {
        QTest::addColumn<QJsonObject>("notes");     // added to the notes beside the summary
        QTest::addColumn<QJsonArray>("entries");    // added to the record beside the transcript
        QTest::addColumn<QByteArrayList>("did");    // the list items under "What Quillo did", in order
        QTest::addColumn<QByteArrayList>("hidden"); // texts that are no work of Quillo's

        // A record entry. The same id may occur more than once, each time with a newer status, as
        // k2 does below.
        const auto card = [](const char *id, double ts, const char *status, const char *title) {
            return QJsonObject{{"type", "card"}, {"id", id}, {"ts", ts}, {"status", status}, {"title", title}};
        };
        // Each item gets the same time, so the order on the page can come just from the order of
        // the list.
        const auto item = [](const char *text, const char *status) {
            return QJsonObject{{"ts", 1000}, {"text", text}, {"status", status}, {"from", QJsonArray{"slack"}}};
        };

        // The card k1 is done and would count as work by itself, but the agent's list takes the
        // place of the cards, so its title must be absent. A failed item keeps its place and gains
        // "(didn't work)".
        QTest::addRow("the agent's list")
            << QJsonObject{{"did", QJsonArray{item("Posted the <b>recap</b> in #general", "done"),
                                              item("Filed the budget issue", "failed")}}}
            << QJsonArray{card("k1", 500, "done", "A card the agent's list stands in for")}
            << QByteArrayList{"Posted the &lt;b&gt;recap&lt;/b&gt; in #general", "Filed the budget issue (didn't work)"}
            << QByteArrayList{"A card the agent's list stands in for"};
        // k2 occurs twice and its later state counts, so "Looked up Q3" shows and "Looking up Q3"
        // does not. k4 is still running and is left out, as is c1. The rest follow their times,
        // 700, 800 and 950, not their places in the record.
        QTest::addRow("the cards, without the agent's list")
            << QJsonObject()
            << QJsonArray{card("c1", 100, "done", "Welcome to Quillo"),    card("k2", 900, "running", "Looking up Q3"),
                          card("k1", 700, "done", "Drafted <the> invite"), card("k2", 950, "done", "Looked up Q3"),
                          card("k3", 800, "failed", "Booked the room"),    card("k4", 600, "running", "Still going")}
            << QByteArrayList{"Drafted &lt;the&gt; invite", "Booked the room (didn't work)", "Looked up Q3"}
            << QByteArrayList{"Welcome to Quillo", "Looking up Q3", "Still going"};
        // With no list and no cards the heading has to be gone as well, not left standing over an
        // empty list.
        QTest::addRow("nothing done") << QJsonObject() << QJsonArray() << QByteArrayList() << QByteArrayList();
    }

    void thePublicPageShowsTheSummaryAndWhatQuilloDid()
    {
        QFETCH(QJsonObject, notes);
        QFETCH(QJsonArray, entries);
        QFETCH(QByteArrayList, did);
        QFETCH(QByteArrayList, hidden);

        FakeHttpServer server;
        DevBackend backend(server);
        QVERIFY(server.listen());
        QNetworkAccessManager network;
        const auto device = fetch(network, server.url(QStringLiteral("/v1/device")), "POST",
                                  {{"inviteCode", "KST-2024-QA"}, {"installId", "i"}});
        QCOMPARE(device.first, 200);
        const QByteArray token = QJsonDocument::fromJson(device.second).object().value("token").toString().toUtf8();

        // What was said, in the record and on the stage's cards, and the
        // presenter's notes, each with markup that must not come through either.
        const QStringList said{QStringLiteral("Margins are <i>thin</i> this quarter"),
                               QStringLiteral("Sam whispers the vendor is leaving")};
        const QString ownNotes = QStringLiteral("Private: <u>negotiate</u> the vendor down");
        // Added after the row's cards, so cards and spoken lines share one record and the page has
        // to tell them apart by type.
        for (const QString &line : said)
            entries.append(QJsonObject{{"type", "line"}, {"ts", 200}, {"text", line}, {"speaker", "them"}});
        // Joins the row's own "did" list, if it has one, so the summary is the same in each row
        // while the source of the work differs.
        notes.insert("summary",
                     QJsonObject{{"lead", "We ship <b>Friday</b>."},
                                 {"decisions", QJsonArray{QJsonObject{{"text", "Keep the launch & the date"}}}},
                                 {"nextSteps", QJsonArray{QJsonObject{{"text", "Tell support"}, {"owner", "You"}}}}});
        // The stage card repeats the second spoken line as its title and is marked done, which
        // gives the transcript another way to reach the page.
        const QJsonObject state{
            {"notes", notes},
            {"context", QJsonObject{{"entries", entries}}},
            {"stage",
             QJsonObject{{"cards", QJsonArray{QJsonObject{{"id", "t2"}, {"title", said.last()}, {"status", "done"}}}}}}};
        const auto published = fetch(network, server.url(QStringLiteral("/v1/notes/publish")), "POST",
                                     {{"state", state}, {"title", "Launch <review>"}, {"userNotes", ownNotes}}, token);
        QCOMPARE(published.first, 200);
        const auto page = fetch(network, QUrl(QJsonDocument::fromJson(published.second).object().value("url").toString()));
        QCOMPARE(page.first, 200);
        const QByteArray &html = page.second;

        // The tags are part of what is looked for, so the text must fill its element exactly.
        // "Tell support" has the owner "You", and a page that wrote the owner inside the same item
        // would fail here.
        for (const QByteArray &shown :
             {QByteArray("<h1>Launch &lt;review&gt;</h1>"), QByteArray("<p>We ship &lt;b&gt;Friday&lt;/b&gt;.</p>"),
              QByteArray("<li>Keep the launch &amp; the date</li>"), QByteArray("<li>Tell support</li>")})
            QVERIFY2(html.contains(shown), (shown + " is not on the page:\n" + html).constData());
        // Compares both ways: the heading must be there when the row expects items and missing
        // when it expects none.
        QCOMPARE(html.contains("What Quillo did"), !did.isEmpty());
        qsizetype after = html.indexOf("What Quillo did");
        // Each search starts where the last item was found and must land further on, which checks
        // the order as well as the presence. An item that is missing gives -1 and fails the same
        // comparison.
        for (const QByteArray &text : did) {
            const qsizetype at = html.indexOf("<li>" + text + "</li>", after);
            QVERIFY2(at > after, ("<li>" + text + "</li> is not next under What Quillo did:\n" + html).constData());
            after = at;
        }

        // The single words catch text that came through with its tags stripped: without <u> the
        // whole note would no longer match, but "negotiate" still would.
        QStringList never = said;
        never << ownNotes << QStringLiteral("negotiate") << QStringLiteral("whispers");
        for (const QByteArray &text : hidden)
            never << QString::fromUtf8(text);
        for (const QString &text : std::as_const(never)) {
            // Raw and escaped forms are both looked for, since private text that was neatly
            // escaped would still be readable on the page.
            QVERIFY2(!html.contains(text.toUtf8()), qPrintable(text + QStringLiteral(" is on the page:\n") + html));
            QVERIFY2(!html.contains(text.toHtmlEscaped().toUtf8()),
                     qPrintable(text + QStringLiteral(" is on the page, escaped:\n") + html));
        }
        QVERIFY2(!html.contains("Transcript"), html.constData());
    }

    // Another program listens on the port the backend is given, on 127.0.0.1 or
    // on every address: the backend stops, and its message says the port is
    // taken, naming it, so whoever reads it knows to free it or pick another.
    void aTakenPortIsNamedInItsMessage_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addRow("on 127.0.0.1") << QStringLiteral("127.0.0.1");
        QTest::addRow("on every address") << QStringLiteral("0.0.0.0");
    }
    void aTakenPortIsNamedInItsMessage()
    {
        QFETCH(QString, held);
        // Lives until the end of the test, so the port stays held for as long as the backend runs.
        QTcpServer other;
        // No port is passed, so the system picks a free one, which is read back below and handed
        // to the backend.
        QVERIFY2(other.listen(QHostAddress(held)), qPrintable(other.errorString()));
        const QString port = QString::number(other.serverPort());
        // Gives the child process a state folder of its own, which is removed when the test ends.
        QTemporaryDir state;
        QVERIFY(state.isValid());

        QProcess backend;
        backend.start(QStringLiteral(KESTRO_DEV_BACKEND),
                      {QStringLiteral("--port"), port, QStringLiteral("--state"), state.path()});
        QVERIFY2(backend.waitForStarted(), qPrintable(backend.errorString()));
        // A minute: only a backend that listened after all, and waits for
        // requests, takes that long.
        if (!backend.waitForFinished(60000)) {
            // Killed and waited for before failing, so no process is left running when the
            // QProcess object goes.
            backend.kill();
            backend.waitForFinished();
            QFAIL("the backend did not stop");
        }
        const QString message = QString::fromUtf8(backend.readAllStandardError());
        // Checked before the exit code, because the code means something just after a normal exit;
        // a crash is reported as a crash.
        QCOMPARE(backend.exitStatus(), QProcess::NormalExit);
        QCOMPARE(backend.exitCode(), 1);
        QCOMPARE(message, QStringLiteral("kestro-dev-backend: 127.0.0.1:") + port +
                              QStringLiteral(" is in use by another program; --port picks another port\n"));
        QVERIFY(backend.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAskDevBackend)
#include "tst_ask_devbackend.moc"
