// The Graph mail and OneDrive tools against the fake Graph: what they ask for,
// what they answer, and how a file is fetched.
#include "support/FakeGraph.h"
#include "support/TestSupport.h"
#include "tools/GraphServer.h"
#include "platform/net/Http.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

namespace {

// Single quotes become double quotes before parsing, so fixtures can be written without escaped
// quotes. A fixture text therefore cannot hold an apostrophe, and a typo in the JSON shows up as
// an empty object rather than as an error.
QJsonObject object(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// Starts from a fixed sender and date, then lays the given fields over them. The extra fields go
// in last, so they win over the id, the subject and the defaults where keys coincide.
QJsonObject message(const QString &id, const QString &subject, const QJsonObject &extra = {})
{
    QJsonObject message = object("{'from':{'emailAddress':{'name':'Ann Lee','address':'ann@x.org'}},"
                                 "'receivedDateTime':'2026-09-30T08:15:00Z'}");
    message.insert(QStringLiteral("id"), id);
    // A null QString leaves the key out altogether, which is how a test gets mail without a
    // subject. An empty but non-null string would still be written.
    if (!subject.isNull())
        message.insert(QStringLiteral("subject"), subject);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        message.insert(it.key(), it.value());
    return message;
}

QJsonObject file(const QString &id, const QString &name, const QString &mimeType, double size)
{
    QJsonObject item{{QStringLiteral("id"), id},
                     {QStringLiteral("size"), size},
                     {QStringLiteral("webUrl"), QStringLiteral("https://drive.example/") + id}};
    if (!name.isNull())
        item.insert(QStringLiteral("name"), name);
    if (!mimeType.isNull())
        item.insert(QStringLiteral("file"), QJsonObject{{QStringLiteral("mimeType"), mimeType}});
    return item;
}

} // namespace

// Each test fills the fake's messages, items and contents, calls one tool through mail() or
// drive(), and compares both the answer and the requests the fake recorded. Refusals the tool
// words itself come back as an MCPToolResult, while failed requests come out as exceptions, so a
// test has to expect the right one of the two.
class TestGraphMailFiles : public QObject
{
    Q_OBJECT

    FakeHttpServer *m_http = nullptr;
    FakeGraph *m_graph = nullptr;
    QNetworkAccessManager *m_network = nullptr;

    // Builds a new server for every call, so no server state carries over between two calls in one
    // test. The local shared_ptr keeps it alive until waitFor returns. The token must equal the
    // one init() gives the fake, and the time zone is fixed rather than taken from the machine.
    MCPToolResult call(GraphServer::Area area, const QString &name, const QByteArray &arguments)
    {
        auto server = std::make_shared<GraphServer>(area, QStringLiteral("graph-secret"), *m_network,
                                                    QTimeZone("Europe/Berlin"), m_graph->base());
        return TestSupport::waitFor(server->callTool(name, arguments));
    }
    MCPToolResult mail(const QString &name, const QByteArray &arguments)
    {
        return call(GraphServer::Area::Outlook, name, arguments);
    }
    MCPToolResult drive(const QString &name, const QByteArray &arguments)
    {
        return call(GraphServer::Area::OneDrive, name, arguments);
    }
    // read_file's text, or what it threw: a download that should succeed fails
    // its test with the reason instead of ending the run.
    QString readFile(const QByteArray &arguments)
    {
        try {
            return drive(QStringLiteral("read_file"), arguments).text;
        } catch (const KestroError &error) {
            return QStringLiteral("threw: ") + error.message();
        }
    }
    // The path and query as they were sent, still percent-encoded, so comparisons cover the
    // escaping too. At least one request must have been made, because last() requires a list that
    // is not empty.
    QByteArray lastTarget() const { return m_graph->requests().last().target; }

private slots:
    // Qt Test runs this before every test function and again before every data row, so recorded
    // requests and stored items start empty each time.
    void init()
    {
        m_http = new FakeHttpServer(this);
        QVERIFY(m_http->listen());
        m_graph = new FakeGraph(*m_http, QStringLiteral("/v1.0"), this);
        m_graph->token = QStringLiteral("graph-secret");
        m_network = new QNetworkAccessManager(this);
    }

    // Deletes in the reverse of the order of creation: the manager goes while the servers still
    // exist, and the fake Graph before the HTTP server it was given by reference. The objects are
    // children of the test object too, but that would keep them until the whole run ends.
    void cleanup()
    {
        delete m_network;
        delete m_graph;
        delete m_http;
    }

    // The words go out as one quoted phrase, so quotes inside the query cannot stay: a"b turns
    // into the phrase "a b", sent as %22a%20b%22.
    void searchWords_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("search");
        QTest::addRow("plain") << "budget review" << QByteArray("%22budget%20review%22");
        QTest::addRow("inner quote") << "a\"b" << QByteArray("%22a%20b%22");
        // Quotes, the no-break space and the tab all count as gaps, and a run of them shrinks to
        // one space: the result is budget Q3 review with nothing at either end.
        QTest::addRow("quoted word, odd spaces")
            << " budget \"Q3\"\u00a0\treview" << QByteArray("%22budget%20Q3%20review%22");
        // With no words left, an empty phrase is still sent instead of the query being refused.
        QTest::addRow("only quotes") << "\"\"" << QByteArray("%22%22");
        QTest::addRow("non-ASCII escaped") << "Grüße" << QByteArray("%22Gr%C3%BC%C3%9Fe%22");
    }

    void searchWords()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, search);
        const QByteArray arguments = QJsonDocument(QJsonObject{{QStringLiteral("query"), query}}).toJson();
        const MCPToolResult result = mail(QStringLiteral("search_mail"), arguments);
        // The answer repeats the query as the user typed it, with only its ends trimmed, not the
        // cleaned phrase that was sent. For the row of two quotes that puts four quotes in a row.
        QCOMPARE(result,
                 (MCPToolResult{QStringLiteral("No mail matches \"") + query.trimmed() + QStringLiteral("\"."), false}));
        // No limit was given, so this also pins the default of 10. Commas in the field list are
        // escaped as %2C, while the dollar signs of the option names stay as they are.
        QCOMPARE(lastTarget(), QByteArray("/v1.0/me/messages?$search=") + search +
                                   "&$top=10&$select=id%2Csubject%2Cfrom%2CreceivedDateTime%2CbodyPreview%2CwebLink");
        QVERIFY(m_graph->requests().last().header("prefer").isEmpty());
    }

    // All three messages contain "budget", in the subject or the preview. The dates run against
    // the order of storage, so the expected order, m2 before m1, shows that the newest comes
    // first, and the limit of 2 drops m3.
    void searchListsMessages()
    {
        // 239 letters and one é make exactly 240 characters but 241 bytes in UTF-8, so a limit
        // counted in bytes would cut this text where one counted in characters does not.
        const QString preview240 = QString(239, u'x') + QChar(0x00e9);
        m_graph->messages = {
            message("m1", "Budget",
                    object("{'bodyPreview':'Line one\\r\\n\\r\\nline  two\\u2028three',"
                           "'webLink':'https://outlook.example/m1'}")),
            message("m2", QString(), QJsonObject{{QStringLiteral("bodyPreview"), QStringLiteral("budget ") + preview240}}),
            message("m3", "budget exact", QJsonObject{{QStringLiteral("bodyPreview"), preview240}}),
        };
        // A sender with an address but no name is printed as the bare address, without angle
        // brackets.
        m_graph->messages[1].insert(QStringLiteral("from"), object("{'emailAddress':{'address':'bob@x.org'}}"));
        m_graph->messages[1].insert(QStringLiteral("receivedDateTime"), QStringLiteral("2026-10-01T09:00:00Z"));
        // A message without an id is still listed, with an empty id line, as the second search
        // below shows.
        m_graph->messages[2].remove(QStringLiteral("id"));
        m_graph->messages[2].insert(QStringLiteral("receivedDateTime"), QStringLiteral("2026-09-01T09:00:00Z"));

        // The limit is passed as a string on purpose: "2" has to work like the number 2.
        const MCPToolResult result = mail(QStringLiteral("search_mail"), R"({"query":"budget","limit":"2"})");
        QCOMPARE(result.isError, false);
        // The preview of m2 is 7 + 240 = 247 characters long. The first 240 are kept, "budget "
        // and 233 letters, and an ellipsis follows. In m1 a run of line breaks, U+2028 included,
        // becomes one space, while the two ordinary spaces before "two" remain. m2 has no link, so
        // it gets no link line.
        QCOMPARE(result.text, QStringLiteral("- (no subject), from bob@x.org, 2026-10-01\n"
                                             "  id: m2\n"
                                             "  budget ") +
                                  QString(233, u'x') + QChar(0x2026) +
                                  QStringLiteral("\n- Budget, from Ann Lee <ann@x.org>, 2026-09-30\n"
                                                 "  id: m1\n"
                                                 "  Line one line  two three\n"
                                                 "  https://outlook.example/m1"));
        QVERIFY(lastTarget().contains("&$top=2&"));

        // Only m3 matches here, and its preview of exactly 240 characters comes back whole,
        // without an ellipsis.
        const MCPToolResult exact = mail(QStringLiteral("search_mail"), R"({"query":"exact"})");
        QCOMPARE(exact.text,
                 QStringLiteral("- budget exact, from Ann Lee <ann@x.org>, 2026-09-01\n  id: \n  ") + preview240);
    }

    void readMailLines_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("text");
        QTest::addRow("everything")
            << object("{'subject':'Plan','toRecipients':[{'emailAddress':{'name':'Bo','address':'bo@x.org'}},"
                      "{'emailAddress':{'address':'cy@x.org'}}],'ccRecipients':[{'emailAddress':{'name':'Di'}}],"
                      "'webLink':'https://outlook.example/m','body':{'content':'\\n  Hello\\n\\n'}}")
            << "Subject: Plan\nFrom: Ann Lee <ann@x.org>\nTo: Bo <bo@x.org>, cy@x.org\nCc: Di\n"
               "Date: 2026-09-30T08:15:00Z\nLink: https://outlook.example/m\n\nHello";
        // A recipient field that is not an array counts as having no recipients. The To line stays
        // even when empty, the Cc line goes, and the blank line that ends the header is there even
        // without a body.
        QTest::addRow("To always, no empty Cc, no body")
            << object("{'ccRecipients':[],'toRecipients':'nobody'}")
            << "Subject: (no subject)\nFrom: Ann Lee <ann@x.org>\nTo: \nDate: 2026-09-30T08:15:00Z\n\n";
        QTest::addRow("a recipient that is no object")
            << object("{'subject':'S','toRecipients':[7]}")
            << "Subject: S\nFrom: Ann Lee <ann@x.org>\nTo: unknown\nDate: 2026-09-30T08:15:00Z\n\n";
    }

    void readMailLines()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, text);
        // The null subject leaves the key out, so the subject comes from the row's fields or is
        // missing.
        QJsonObject stored = message("m1", QString(), fields);
        m_graph->messages = {stored};
        QCOMPARE(mail(QStringLiteral("read_mail"), R"({"id":"m1"})"), (MCPToolResult{text, false}));
    }

    // With 50,003 characters the first 50,000 are kept, and the note counts the remaining 3. Only
    // the end is compared, because the header lines come before the body.
    void readMailClipsTheBody()
    {
        m_graph->messages = {message(
            "m1", "Long",
            QJsonObject{{QStringLiteral("body"), QJsonObject{{QStringLiteral("content"), QString(50003, u'b')}}}})};
        const MCPToolResult result = mail(QStringLiteral("read_mail"), R"({"id":"m1"})");
        QVERIFY(result.text.endsWith(QString(50000, u'b') + QStringLiteral("\n[cut: 3 more characters]")));
    }

    // The 404 arrives as a thrown MCPError and not as a result with its error flag set, so it is
    // checked in the catch block. QFAIL catches the case where nothing is thrown.
    void anUnknownMessageIsNotFound()
    {
        try {
            mail(QStringLiteral("read_mail"), R"({"id":"gone"})");
            QFAIL("no error");
        } catch (const MCPError &error) {
            QCOMPARE(error.message(),
                     QStringLiteral("the server answered 404: not found; the id may be wrong or the item deleted"));
        }
    }

    // Inside the quoted search term an apostrophe has to be doubled, or it would end the term
    // early: o'brien becomes o''brien and is sent as o%27%27brien. The limit of 30 is lowered to
    // 25 in the request.
    void searchFilesPath()
    {
        m_graph->items = {file("f1", "Q3 o'brien notes.txt", "text/plain", 10)};
        m_graph->items[0].insert(QStringLiteral("lastModifiedDateTime"), QStringLiteral("2026-09-29T10:00:00Z"));
        const MCPToolResult result = drive(QStringLiteral("search_files"),
                                           "{\"query\":\"Q3 o'brien notes\",\"limit\":30}");
        QCOMPARE(result, (MCPToolResult{QStringLiteral("- Q3 o'brien notes.txt (text/plain), changed 2026-09-29\n"
                                                       "  id: f1\n  https://drive.example/f1"),
                                        false}));
        QCOMPARE(lastTarget(), QByteArray("/v1.0/me/drive/root/search(q='Q3%20o%27%27brien%20notes')?$top=25"
                                          "&$select=id%2Cname%2CwebUrl%2ClastModifiedDateTime%2Csize%2Cfile%2Cfolder"));
    }

    // The folder carries a MIME type as well, to show that the folder mark decides its label. The
    // other item has neither and is called "file". Neither has a change date, so "changed " is
    // followed by nothing.
    void searchFilesKinds()
    {
        QJsonObject folder = file("d1", "Plans", "text/plain", 0);
        folder.insert(QStringLiteral("folder"), QJsonObject{{QStringLiteral("childCount"), 3}});
        m_graph->items = {folder, file("f2", QString(), QString(), 5)};
        // A query of blanks counts as missing and gives a result with the error flag set, not an
        // exception.
        QCOMPARE(drive(QStringLiteral("search_files"), R"({"query":" "})"),
                 (MCPToolResult{QStringLiteral("query is required"), true}));
        m_graph->items[1].insert(QStringLiteral("name"), QStringLiteral("plans"));
        const MCPToolResult result = drive(QStringLiteral("search_files"), R"({"query":"plans"})");
        QCOMPARE(result.text, QStringLiteral("- Plans (folder), changed \n  id: d1\n  https://drive.example/d1\n"
                                             "- plans (file), changed \n  id: f2\n  https://drive.example/f2"));
        // The blanks around the query are trimmed, but its own single quotes are kept in the
        // answer.
        QCOMPARE(drive(QStringLiteral("search_files"), R"({"query":" 'none' "})").text,
                 QStringLiteral("No files match \"'none'\"."));
    }

    // Either a known extension or a text MIME type is enough for a download. The extension is
    // matched regardless of case, so Report.MD passes despite its binary type, whereas the MIME
    // type is compared exactly, so Text/Plain is refused.
    void readFileKinds_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<QString>("text"); // "<download>": the file's text was read
        QTest::addRow("Report.MD as text") << file("f", "Report.MD", "application/octet-stream", 5) << "<download>";
        QTest::addRow("text/plain without extension") << file("f", "README", "text/plain", 5) << "<download>";
        QTest::addRow("Text/Plain is not text")
            << file("f", "README", "Text/Plain", 5)
            << "README is a Text/Plain file; only text files can be read here. Link: https://drive.example/f";
        QTest::addRow("a picture") << file("f", "photo.jpg", "image/jpeg", 5)
                                   << "photo.jpg is a image/jpeg file; only text files can be read here. Link: "
                                      "https://drive.example/f";
        QTest::addRow("no MIME type names the extension")
            << file("f", "deck.pptx", QString(), 5)
            << "deck.pptx is a pptx file; only text files can be read here. Link: https://drive.example/f";
        // The limit includes its own value: 2,000,000 bytes are fetched, and one byte more is
        // refused on the stated size alone.
        QTest::addRow("2,000,000 bytes") << file("f", "big.txt", "text/plain", 2000000) << "<download>";
        QTest::addRow("2,000,001 bytes") << file("f", "big.txt", "text/plain", 2000001)
                                         << "big.txt is too large to read here. Link: https://drive.example/f";
        QTest::addRow("a size that is no number") << file("f", "a.txt", "text/plain", 0) << "<download>";
        // This item would fail both the size and the type check, so its answer shows that the
        // folder check comes before them.
        QJsonObject folder = file("f", "Big", "image/png", 9e9);
        folder.insert(QStringLiteral("folder"), QJsonObject());
        QTest::addRow("a large folder") << folder << "Big is a folder: https://drive.example/f";
        QJsonObject unnamed = file("f", QString(), "image/png", 5);
        QTest::addRow("no name") << unnamed
                                 << "The file is a image/png file; only text files can be read here. Link: "
                                    "https://drive.example/f";
    }

    void readFileKinds()
    {
        QFETCH(QJsonObject, item);
        QFETCH(QString, text);
        // file() takes only a number for the size, so this row has its text put in here. A size
        // that cannot be read as a number does not stop the download.
        if (QTest::currentDataTag() == QByteArray("a size that is no number"))
            item.insert(QStringLiteral("size"), QStringLiteral("lots"));
        m_graph->items = {item};
        // The contents are stored for the refused rows too, so that a download made by mistake
        // would succeed and be noticed.
        m_graph->contents.insert(QStringLiteral("f"), "hello");
        const MCPToolResult result = drive(QStringLiteral("read_file"), R"({"id":"f"})");
        const bool downloaded = !m_graph->downloads().isEmpty();
        if (text == QStringLiteral("<download>")) {
            QCOMPARE(result, (MCPToolResult{item.value(QStringLiteral("name")).toString() +
                                                QStringLiteral("\nLink: https://drive.example/f\n\nhello"),
                                            false}));
            QVERIFY(downloaded);
        } else {
            // A refusal is an ordinary answer with a link, not an error. It costs one request, the
            // one for the item's details, since everything needed to decide is in those.
            QCOMPARE(result, (MCPToolResult{text, false}));
            QVERIFY(!downloaded);
            QCOMPARE(m_graph->requests().size(), 1);
        }
    }

    // A fetch takes three steps: the item's details, its content address on Graph, and the
    // download host that address redirects to. Only the first two belong to Graph, so the token
    // must be missing from the third.
    void theDownloadCarriesNoToken()
    {
        m_graph->items = {file("f/1", "notes.txt", "text/plain", 4)};
        // The byte 0xff is not valid UTF-8 and is read as U+FFFD instead of failing the whole
        // file. The stored text is 5 bytes long while the item says 4, and that difference is no
        // error either.
        m_graph->contents.insert(QStringLiteral("f/1"), QByteArray("ok \xff!", 5));
        const MCPToolResult result = drive(QStringLiteral("read_file"), R"({"id":"f/1"})");
        QCOMPARE(result.text, QStringLiteral("notes.txt\nLink: https://drive.example/f/1\n\nok ") + QChar(0xfffd) + u'!');
        const QList<HttpRequest> graphRequests = m_graph->requests();
        QCOMPARE(graphRequests.size(), 2);
        // The slash in the id is escaped as %2F so that it stays within one path segment.
        QCOMPARE(graphRequests.at(0).target, QByteArray("/v1.0/me/drive/items/f%2F1?$select=id%2Cname%2Csize%2Cfile"
                                                        "%2Cfolder%2CwebUrl"));
        QCOMPARE(graphRequests.at(1).target, QByteArray("/v1.0/me/drive/items/f%2F1/content"));
        QCOMPARE(graphRequests.at(1).header("authorization"), QByteArray("Bearer graph-secret"));
        const QList<HttpRequest> downloads = m_graph->downloads();
        QCOMPARE(downloads.size(), 1);
        QVERIFY(!downloads.first().headers.contains("authorization"));
    }

    // The download host may send the client on again, to another origin or back
    // to Graph's: the chain is followed, and the token never leaves Graph's origin
    // nor comes back once it did.
    void aDownloadFollowsRedirectsAcrossOrigins_data()
    {
        QTest::addColumn<QString>("to"); // where the download host sends it on: "other" or "graph"
        QTest::addRow("to a third origin") << "other";
        QTest::addRow("back to Graph's origin") << "graph";
    }

    // The download host answers with a 307 to the target, where "moved on" waits. The contents
    // "not this" would turn up if the redirect were not followed. In the "graph" row the target is
    // Graph's own server, so looking only at the current origin would wrongly bring the token
    // back.
    void aDownloadFollowsRedirectsAcrossOrigins()
    {
        QFETCH(QString, to);
        FakeHttpServer other;
        QVERIFY(other.listen());
        FakeHttpServer &target = to == QStringLiteral("graph") ? *m_http : other;
        target.on("GET", QStringLiteral("/files/f"), HttpResponse::text(200, "moved on"));
        HttpResponse onward;
        onward.status = 307;
        onward.headers.append({"Location", target.url(QStringLiteral("/files/f")).toEncoded()});
        m_graph->downloadServer().enqueue("GET", QStringLiteral("/download/f"), onward);
        m_graph->items = {file("f", "a.txt", "text/plain", 8)};
        m_graph->contents.insert(QStringLiteral("f"), "not this");

        QCOMPARE(readFile(R"({"id":"f"})"), QStringLiteral("a.txt\nLink: https://drive.example/f\n\nmoved on"));
        QCOMPARE(m_graph->downloads().size(), 1);
        const QList<HttpRequest> last = target.requests(QStringLiteral("/files/f"));
        QCOMPARE(last.size(), 1);
        QVERIFY(!last.first().headers.contains("authorization"));
        QVERIFY(!m_graph->downloads().first().headers.contains("authorization"));
    }

    // The Location is a relative path, so it must be resolved against Graph's address and counts
    // as the same origin. The answer keeps the name and link of f, whose details were read first,
    // although the bytes come from g.
    void aRedirectWithinGraphKeepsTheToken()
    {
        HttpResponse moved;
        moved.status = 302;
        moved.withHeader("Location", "/v1.0/me/drive/items/g/content");
        m_http->enqueue("GET", QStringLiteral("/v1.0/me/drive/items/f/content"), moved);
        m_graph->items = {file("f", "a.txt", "text/plain", 5), file("g", "b.txt", "text/plain", 5)};
        m_graph->contents.insert(QStringLiteral("g"), "hello");

        QCOMPARE(readFile(R"({"id":"f"})"), QStringLiteral("a.txt\nLink: https://drive.example/f\n\nhello"));
        const QList<HttpRequest> hop = m_http->requests(QStringLiteral("/v1.0/me/drive/items/g/content"));
        QCOMPARE(hop.size(), 1);
        QCOMPARE(hop.first().header("authorization"), QByteArray("Bearer graph-secret"));
        QCOMPARE(m_graph->downloads().size(), 1);
    }

    // The app's network manager goes while a file is fetched (the app tears down):
    // the fetch's next request fails instead of going through the manager that is gone.
    void aFetchWhoseNetworkGoesFails()
    {
        auto network = std::make_unique<QNetworkAccessManager>();
        // The manager is destroyed after its first finished reply. The queued connection puts that
        // off until the signal has returned, since deleting an object from within its own signal
        // would crash.
        QObject::connect(
            network.get(), &QNetworkAccessManager::finished, this, [&] { network.reset(); }, Qt::QueuedConnection);
        m_graph->items = {file("f", "a.txt", "text/plain", 5)};
        m_graph->contents.insert(QStringLiteral("f"), "hello");
        // Built by hand because call() always uses m_network, which lives for the whole test.
        auto server = std::make_shared<GraphServer>(GraphServer::Area::OneDrive, QStringLiteral("graph-secret"),
                                                    *network, QTimeZone("Europe/Berlin"), m_graph->base());
        try {
            TestSupport::waitFor(server->callTool(QStringLiteral("read_file"), R"({"id":"f"})"));
            QFAIL("the fetch went on without its network manager");
        } catch (const TransportError &error) {
            QCOMPARE(error.message(), QStringLiteral("the network manager is gone"));
        }
        QVERIFY(!network);
        // The fetch stopped before it reached the download host.
        QCOMPARE(m_graph->downloads().size(), 0);
    }

    // Graph's redirect to /loop is the first one followed, so each redirect followed is one visit
    // to /loop. When the limit is used up, the next Location is not followed and a TransportError
    // is thrown, which makes the number of visits equal to downloadRedirects.
    void aRedirectChainEnds()
    {
        FakeHttpServer &downloads = m_graph->downloadServer();
        downloads.on("GET", QStringLiteral("/loop"), [&downloads](const HttpRequest &) {
            HttpResponse again;
            again.status = 302;
            again.headers.append({"Location", downloads.url(QStringLiteral("/loop")).toEncoded()});
            return again;
        });
        HttpResponse start;
        start.status = 302;
        start.headers.append({"Location", downloads.url(QStringLiteral("/loop")).toEncoded()});
        m_http->enqueue("GET", QStringLiteral("/v1.0/me/drive/items/f/content"), start);
        m_graph->items = {file("f", "a.txt", "text/plain", 5)};

        QVERIFY_THROWS_EXCEPTION(TransportError, drive(QStringLiteral("read_file"), R"({"id":"f"})"));
        QCOMPARE(downloads.count(QStringLiteral("/loop")), GraphServer::downloadRedirects);
    }

    // The item claims 10 bytes but 2,000,001 arrive, so the check on the stated size lets it
    // through and the transfer itself has to enforce the limit. With a length header the excess
    // can be known at once; a chunked answer shows it only as the bytes are counted.
    void aDownloadStopsPastTheLargestFile_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addRow("with its length ahead") << false;
        QTest::addRow("chunked") << true;
    }

    void aDownloadStopsPastTheLargestFile()
    {
        QFETCH(bool, chunked);
        m_graph->items = {file("f", "a.txt", "text/plain", 10)};
        m_graph->contents.insert(QStringLiteral("f"), QByteArray(2000001, 'a'));
        if (chunked)
            m_graph->unsized.insert(QStringLiteral("f"));
        // The wording is the same as for a file refused by its stated size, and again it is not
        // flagged as an error.
        QCOMPARE(drive(QStringLiteral("read_file"), R"({"id":"f"})"),
                 (MCPToolResult{QStringLiteral("a.txt is too large to read here. Link: https://drive.example/f"), false}));
        QCOMPARE(m_graph->downloads().size(), 1);
    }

    // The item's details exist but no contents are stored, so the first request succeeds and the
    // fetch fails after it, with an MCPError rather than the TransportError of an endless
    // redirect.
    void aMissingDownloadFails()
    {
        m_graph->items = {file("f", "a.txt", "text/plain", 10)};
        QVERIFY_THROWS_EXCEPTION(MCPError, drive(QStringLiteral("read_file"), R"({"id":"f"})"));
    }
};

QTEST_GUILESS_MAIN(TestGraphMailFiles)
#include "tst_tools_graphmailfiles.moc"
