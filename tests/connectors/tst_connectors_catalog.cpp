// The catalog's values, custom servers' ids and file form, and the tools as the
// agents are offered them: names, descriptions, schemas, writes and the limits.
#include "connectors/Catalog.h"
#include "connectors/CustomServer.h"
#include "connectors/OfferedTool.h"
#include "platform/base/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Builds a tool as a server would list it. The defaults are an object schema, read-only and no
// description, so a row states only what it is about.
MCPTool tool(const QString &name, const QByteArray &schema = R"({"type":"object"})", bool readOnly = true,
             const QString &description = {})
{
    return MCPTool{name, description, schema, readOnly};
}

// The id becomes the "acme__" prefix of offered names and the name becomes the "Acme: " prefix of
// descriptions. The policy defaults to offering everything, so tests that don't concern policies
// aren't narrowed by one.
ServerSpec acme(ToolPolicy policy = ToolPolicy::all())
{
    ServerSpec server;
    server.id = QStringLiteral("acme");
    server.name = QStringLiteral("Acme");
    server.endpoint = ServerSpec::Endpoint::mcp(QUrl(QStringLiteral("https://acme.example/mcp")));
    server.tools = std::move(policy);
    return server;
}

// Keeps the order of the list, so comparing the result checks the order of the offer as well as
// its contents.
QStringList names(const QList<OfferedTool> &tools)
{
    QStringList list;
    for (const OfferedTool &tool : tools)
        list.append(tool.name);
    return list;
}

} // namespace

// The tests follow a custom server from its stored form to the agents: an id is made, the list is
// read and written, a spec is built from it, and Offer turns the listed tools into named, checked
// and limited ones. They work on plain values, with no network or store.
class TestCatalog : public QObject
{
    Q_OBJECT

private slots:
    void makeID_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("id");
        QTest::addRow("Acme Docs") << "Acme Docs" << QStringList{} << "acmedocs";
        // The digits in front, the space and the exclamation mark all go, which leaves "tools".
        QTest::addRow("42 Tools!") << "42 Tools!" << QStringList{} << "tools";
        // Letters outside ASCII are dropped, not replaced by a plain letter: "Ünïcode" loses two
        // characters and becomes "ncode".
        QTest::addRow("Ünïcode") << QString::fromUtf8("\u00dcn\u00efcode") << QStringList{} << "ncode";
        // Nothing usable is left of "123", so the id falls back to "mcp". The fallback is numbered
        // like any other id when taken, as the next row shows.
        QTest::addRow("123") << "123" << QStringList{} << "mcp";
        QTest::addRow("123 taken") << "123" << QStringList{"mcp"} << "mcp2";
        // The catalog's server ids count as taken along with its connector ids, so a custom server
        // can't be called "gmail" although the connector is "google".
        QTest::addRow("Gmail") << "Gmail" << CustomServer::takenIDs(Catalog::all()).values() << "gmail2";
        // "internalknowledgebase" is cut to its first 12 characters, "internalknow".
        QTest::addRow("long") << "Internal Knowledge Base" << QStringList{} << "internalknow";
        // The number doesn't go after the 12 characters: the base is shortened to make room. Here
        // it is "internalkn" and "2", 11 characters in all.
        QTest::addRow("long taken") << "Internal Knowledge Base" << QStringList{"internalknow"} << "internalkn2";
        // With 2 to 9 used up the number needs two digits, so the base loses one more letter:
        // "internalk" and "10", again 11 characters.
        QTest::addRow("to ten") << "Internal Knowledge Base"
                                << QStringList{"internalknow", "internalkn2", "internalkn3",
                                               "internalkn4",  "internalkn5", "internalkn6",
                                               "internalkn7",  "internalkn8", "internalkn9"}
                                << "internalk10";
    }
    void makeID()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QTEST(CustomServer::makeID(name, QSet<QString>(taken.begin(), taken.end())), "id");
    }

    void catalogIdsAreTakenAndServersUnique()
    {
        const QSet<QString> taken = CustomServer::takenIDs(Catalog::all());
        for (const char *id :
             {"slack", "github", "google", "microsoft", "gmail", "calendar", "drive", "outlook", "onedrive"})
            QVERIFY2(taken.contains(QLatin1String(id)), id);
        // Together with the loop above, the exact count makes this the full set of reserved ids.
        // An id added to the catalog fails here until it is listed.
        QCOMPARE(taken.size(), 9);
        for (const ConnectorSpec &spec : Catalog::all()) {
            for (const ServerSpec &server : spec.servers) {
                // Graph endpoints are left out of the check; every other built-in server must be
                // reached over https.
                if (server.endpoint.kind != ServerSpec::Endpoint::Kind::Graph)
                    QCOMPARE(server.endpoint.url.scheme(), QStringLiteral("https"));
            }
        }
    }

    void customServersReadAndMakeTheirSpecs()
    {
        // The key "x" is unknown and must be ignored: it doesn't make the element unreadable. The
        // second address shows that plain http to the loopback address is accepted.
        const QJsonArray servers{
            QJsonObject{
                {"id", "acme"}, {"name", "Acme"}, {"url", "https://acme.example/mcp"}, {"allowWrites", true}, {"x", 1}},
            QJsonObject{{"id", "docs"}, {"name", "Docs"}, {"url", "http://127.0.0.1:9/mcp"}, {"allowWrites", false}}};
        const auto list = CustomServer::listFromJson(QJsonDocument(servers).toJson());
        QVERIFY(list);
        QCOMPARE(list->servers.size(), 2);
        QCOMPARE(list->unreadable, 0);
        const ConnectorSpec writes = ConnectorSpec::forCustomServer(list->servers.at(0));
        QVERIFY(writes.custom);
        QCOMPARE(writes.auth, ConnectorAuth::Token);
        QCOMPARE(writes.servers.size(), 1);
        // allowWrites chooses the policy: true gives All, and false, as for the second server,
        // gives ReadOnly.
        QCOMPARE(writes.servers[0].tools.kind, ToolPolicy::Kind::All);
        QCOMPARE(writes.servers[0].host(), std::optional<QString>(QStringLiteral("acme.example")));
        QCOMPARE(ConnectorSpec::forCustomServer(list->servers.at(1)).servers[0].tools.kind, ToolPolicy::Kind::ReadOnly);
        // Broken JSON and a top level that isn't an array give no list at all. That differs from a
        // bad element, which is only counted as unreadable.
        QVERIFY(!CustomServer::listFromJson("{"));
        QVERIFY(!CustomServer::listFromJson("{\"id\":\"a\"}"));
    }

    // One element that doesn't read costs only itself.
    void customListReadsElementByElement_data()
    {
        QTest::addColumn<QByteArray>("bad");
        // allowWrites has no default. An element that doesn't state it is refused instead of being
        // taken as either choice.
        QTest::newRow("no allowWrites") << QByteArray("{\"id\":\"a\",\"name\":\"A\",\"url\":\"https://a\"}");
        QTest::newRow("url a number") << QByteArray("{\"id\":\"a\",\"name\":\"A\",\"url\":3,\"allowWrites\":true}");
        // An address with a raw space is refused, while the same address with %20 is read, as
        // customServerRoundTrips shows.
        QTest::newRow("url with a space")
            << QByteArray("{\"id\":\"a\",\"name\":\"A\",\"url\":\"https://a/my server/mcp\","
                          "\"allowWrites\":true}");
        QTest::newRow("not an object") << QByteArray("7");
    }

    void customListReadsElementByElement()
    {
        QFETCH(QByteArray, bad);
        const QByteArray good =
            "{\"id\":\"docs\",\"name\":\"Docs\",\"url\":\"https://docs.example/mcp\",\"allowWrites\":false}";
        // The bad element goes first, so finding "docs" proves that reading carried on past it.
        const auto list = CustomServer::listFromJson("[" + bad + "," + good + "]");
        QVERIFY(list);
        QCOMPARE(list->unreadable, 1);
        QCOMPARE(list->servers.size(), 1);
        QCOMPARE(list->servers[0].id, QStringLiteral("docs"));
    }

    // What is written reads back the same, escapes included.
    void customServerRoundTrips_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << QStringLiteral("https://acme.example/mcp");
        QTest::newRow("escaped space") << QStringLiteral("https://acme.example/my%20server/mcp");
        // %26 has to stay escaped. Decoded to a plain ampersand, it would end the value of team
        // after "a" and start another parameter.
        QTest::newRow("escaped query") << QStringLiteral("https://acme.example/mcp?team=a%26b&x=%C3%A9");
        // %2F is a slash inside one path segment; decoding it would split "a%2Fb" in two and
        // change the address.
        QTest::newRow("loopback port") << QStringLiteral("http://127.0.0.1:8123/a%2Fb/mcp");
    }

    void customServerRoundTrips()
    {
        QFETCH(QString, address);
        // Strict mode makes QUrl reject a malformed address instead of repairing it, so the row's
        // text is what gets stored.
        const CustomServer server{QStringLiteral("acme"), QStringLiteral("Acme"), QUrl(address, QUrl::StrictMode), true};
        QVERIFY(server.url.isValid());
        const auto read = CustomServer::fromJson(server.toJson());
        QVERIFY(read);
        QCOMPARE(*read, server);
        // The comparison above goes through the type's own equality. This one compares the fully
        // encoded text, which shows a change in any escape.
        QCOMPARE(read->url.toString(QUrl::FullyEncoded), address);
    }

    void kinds()
    {
        QCOMPARE(Catalog::kinds(QStringLiteral("google")), (QSet{ConnectorKind::Mail, ConnectorKind::Files}));
        QCOMPARE(Catalog::kinds(QStringLiteral("acme")), QSet<ConnectorKind>());
        QCOMPARE(Catalog::kindFromText(QStringLiteral("Calendar & mail")), std::optional(ConnectorKind::Mail));
        // The text must match exactly, capitals included; a lower-case "calendar" finds no kind.
        QCOMPARE(Catalog::kindFromText(QStringLiteral("calendar & mail")), std::optional<ConnectorKind>());
        QCOMPARE(Catalog::planned().size(), 4);
        // Reaches the entry by position, so reordering the planned connectors affects this check.
        QVERIFY(Catalog::planned()[2].kinds.isEmpty());
    }

    void offerTools_data()
    {
        QTest::addColumn<QList<MCPTool>>("listed");
        QTest::addColumn<QStringList>("offered");

        // The slash and the dot both become an underscore, so two tools want "get_item" and one of
        // them gets "_2". The result is in name order, although read_thread was listed first.
        QTest::addRow("examples") << QList<MCPTool>{tool("read_thread"), tool("get/item"), tool("get.item")}
                                  << QStringList{"acme__get_item", "acme__get_item_2", "acme__read_thread"};
        const QString long45 = QString(45, QLatin1Char('a'));
        // The part after "acme__" holds at most 40 characters. Both names shorten to the same 40,
        // so the second is cut to 38 to make room for "_2", which brings it back to 40.
        QTest::addRow("45 characters") << QList<MCPTool>{tool(long45), tool(long45 + "b")}
                                       << QStringList{"acme__" + QString(40, 'a'), "acme__" + QString(38, 'a') + "_2"};
        QTest::addRow("three collide") << QList<MCPTool>{tool("a b"), tool("a.b"), tool("a/b")}
                                       << QStringList{"acme__a_b", "acme__a_b_2", "acme__a_b_3"};
        // Replacement goes by visible character, not by code point. The thumb and its skin tone
        // are two code points but one character, so together with the é there are two underscores,
        // not three.
        QTest::addRow("one _ per character")
            << QList<MCPTool>{tool(QString::fromUtf8("caf\u00e9\U0001F44D\U0001F3FD"))} << QStringList{"acme__caf__"};
        QTest::addRow("empty name") << QList<MCPTool>{tool("")} << QStringList{"acme__tool"};
        // An empty schema is accepted, and so is a type list that includes "object". A schema of
        // another type, JSON that isn't an object and broken JSON each drop their tool, leaving
        // two of five.
        QTest::addRow("schemas") << QList<MCPTool>{tool("none", "{}"), tool("array", R"({"type":"array"})"),
                                                   tool("list", R"({"type":["object","null"]})"), tool("bad", "[1]"),
                                                   tool("broken", "{")}
                                 << QStringList{"acme__list", "acme__none"};
        // Schemas are checked before names are given out. Otherwise the dropped "a.b" would hold
        // "a_b" and the remaining tool would be called "a_b_2".
        QTest::addRow("a dropped schema takes no name")
            << QList<MCPTool>{tool("a.b", R"({"type":"array"})"), tool("a/b")} << QStringList{"acme__a_b"};
    }
    void offerTools()
    {
        QFETCH(QList<MCPTool>, listed);
        QTEST(names(Offer::tools(acme(), QStringLiteral("acme"), listed, true)), "offered");
    }

    void offeredToolFields()
    {
        // The connector id "c" differs from the server id "acme" here, so a mix-up between the two
        // would show in the fields below.
        const QList<OfferedTool> offered = Offer::tools(
            acme(), QStringLiteral("c"),
            {tool("get.item", R"({"z":1,"a":{"y":2,"b":3}})", true), tool("save", "{}", false, "Saves it")}, true);
        QCOMPARE(offered.size(), 2);
        // A tool without a description is described by its own name, after the server's name.
        QCOMPARE(offered[0].description, QStringLiteral("Acme: get.item"));
        // Keys are sorted at every depth and the missing type is filled in, so schemas that differ
        // only in key order come out as the same bytes.
        QCOMPARE(offered[0].inputSchema, QByteArray(R"({"a":{"b":3,"y":2},"type":"object","z":1})"));
        QCOMPARE(offered[0].connector, QStringLiteral("c"));
        // The server's own spelling is kept next to the offered name, which can't be turned back:
        // "get.item" and "get/item" both become "get_item".
        QCOMPARE(offered[0].tool, QStringLiteral("get.item"));
        // The key is left out for a tool that only reads; it is not written as false.
        QVERIFY(!offered[0].json().contains(QStringLiteral("writes")));
        // A custom server's tool changes data unless it says it only reads.
        QVERIFY(offered[1].writes);
        QCOMPARE(offered[1].json().value(QStringLiteral("writes")), QJsonValue(true));
        QCOMPARE(offered[1].description, QStringLiteral("Acme: Saves it"));
        // The limit covers the whole text with its "Acme: " prefix, so the 2000 letters are cut
        // until the total is 1000 characters.
        QCOMPARE(Text::characterCount(
                     Offer::tools(acme(), "c", {tool("x", "{}", true, QString(2000, 'd'))}, true)[0].description),
                 1000);
    }

    void policiesAndWrites_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<bool>("writesAllowed");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QStringList>("writes");
        // read_a and read_b report readOnly; save does not. The built-in list
        // names save as its write tool and read_b as a read.
        QTest::addRow("all, writes") << 0 << true << QStringList{"acme__read_a", "acme__read_b", "acme__save"}
                                     << QStringList{"acme__save"};
        QTest::addRow("all, no writes") << 0 << false << QStringList{"acme__read_a", "acme__read_b"} << QStringList{};
        // The read-only policy wins over writesAllowed: save stays out even though writes are
        // allowed.
        QTest::addRow("read only") << 1 << true << QStringList{"acme__read_a", "acme__read_b"} << QStringList{};
        // A list of names leaves out whatever it doesn't name, so read_a is missing although it
        // only reads.
        QTest::addRow("only, writes") << 2 << true << QStringList{"acme__read_b", "acme__save"}
                                      << QStringList{"acme__save"};
        QTest::addRow("only, no writes") << 2 << false << QStringList{"acme__read_b"} << QStringList{};
        QTest::addRow("only nothing") << 3 << true << QStringList{} << QStringList{};
    }
    void policiesAndWrites()
    {
        QFETCH(int, policy);
        QFETCH(bool, writesAllowed);
        // The policy column is an index into this list, so its order must match the numbers in the
        // rows.
        const QList<ToolPolicy> policies{ToolPolicy::all(), ToolPolicy::readOnly(),
                                         ToolPolicy::only({"read_b", "save"}, {"save"}), ToolPolicy::only({})};
        // The tools are listed in reverse, so the rows' alphabetical order also checks the
        // sorting.
        const QList<OfferedTool> offered = Offer::tools(
            acme(policies[policy]), QStringLiteral("acme"),
            {tool("save", "{}", false), tool("read_b", "{}", true), tool("read_a", "{}", true)}, writesAllowed);
        QTEST(names(offered), "offered");
        QStringList writes;
        for (const OfferedTool &tool : offered) {
            if (tool.writes)
                writes.append(tool.name);
        }
        QTEST(writes, "writes");
    }

    void limitKeepsFortyAndCountsTheRest()
    {
        QList<OfferedTool> tools;
        // The first 30 tools belong to connector "a" and the other 20 to "b". Keeping 40 leaves
        // room for 10 of b's, so 10 are cut; "a" loses none and has no entry in the count.
        for (int i = 0; i < 50; ++i)
            tools.append(OfferedTool{QStringLiteral("s__t%1").arg(i), i < 30 ? "a" : "b", "s", "t", "d", "{}"});
        const Offer::Limited limited = Offer::limit(tools);
        QCOMPARE(limited.kept.size(), 40);
        QCOMPARE(limited.kept.last().name, QStringLiteral("s__t39"));
        QCOMPARE(limited.cut, (QHash<QString, int>{{"b", 10}}));
    }

    void limitKeepsASmallToolAfterAnOversizeOne()
    {
        // The schema comes to 65008 bytes, too much for the byte limit, while the number of tools
        // is far below forty. Only size can cut something here.
        const QByteArray big = "{\"d\":\"" + QByteArray(65000, 'x') + "\"}";
        const QList<OfferedTool> tools{OfferedTool{"s__a", "a", "s", "a", "d", "{}"},
                                       OfferedTool{"s__big", "b", "s", "big", "d", big},
                                       OfferedTool{"s__c", "a", "s", "c", "d", "{}"}};
        const Offer::Limited limited = Offer::limit(tools);
        // An oversize tool is skipped and the ones after it are still tried; stopping at it would
        // lose "s__c".
        QCOMPARE(names(limited.kept), (QStringList{"s__a", "s__c"}));
        QCOMPARE(limited.cut, (QHash<QString, int>{{"b", 1}}));
        // Size is measured on the JSON of the whole list, so names, descriptions and punctuation
        // count along with the schemas.
        QVERIFY(Offer::json(limited.kept).size() <= Offer::maxBytes);
    }
};

QTEST_GUILESS_MAIN(TestCatalog)
#include "tst_connectors_catalog.moc"
