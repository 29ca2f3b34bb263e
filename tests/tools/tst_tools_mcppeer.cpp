// The MCP client against the reference MCP server from npm, over streamable
// HTTP on 127.0.0.1: sessions, event-stream replies, annotations and results.
#include "McpPeers.h"
#include "support/TestSupport.h"
#include "tools/MCPClient.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QTest>

namespace {

// Runs one Node server process for the whole test class and checks what MCPClient gets back from
// it. initTestCase picks a port, hands it to the child, waits until a connection succeeds and only
// then sets m_url. client() builds its clients from m_url, so the tests depend on that order. One
// test indexes the tool list by name, the other runs a table of calls over a single shared client,
// and cleanupTestCase stops the process.
const QString serverScript = QStringLiteral("node_modules/@modelcontextprotocol/server-everything/dist/index.js");

} // namespace

class TestMcpPeer : public QObject
{
    Q_OBJECT

    QProcess m_server;
    // Empty until initTestCase has seen the server accept a connection; a client made before that
    // would have no address to talk to.
    QUrl m_url;
    QNetworkAccessManager m_network;

    // A trial connection that blocks for up to 200 ms. The socket is a local, so it is closed
    // again on return.
    bool listening(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(200);
    }

    std::shared_ptr<MCPClient> client()
    {
        return std::make_shared<MCPClient>(m_url, std::nullopt, QMap<QString, QString>(), m_network);
    }

private slots:
    void initTestCase()
    {
        const QString why = McpPeers::missing(serverScript);
        if (!why.isEmpty())
            QFAIL(qPrintable(why));
        const quint16 port = McpPeers::freePort();
        QProcessEnvironment environment = McpPeers::environment();
        environment.insert(QStringLiteral("PORT"), QString::number(port));
        m_server.setProcessEnvironment(environment);
        // The child's errors go straight to this test's own error stream, so what is left to read
        // for the failure message below is its standard output.
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(McpPeers::node(),
                       {QStringLiteral("-r"), QStringLiteral(KESTRO_MCP_LOOPBACK),
                        McpPeers::folder() + QLatin1Char('/') + serverScript, QStringLiteral("streamableHttp")});
        QVERIFY2(m_server.waitForStarted(), qPrintable(m_server.errorString()));
        // The wait also ends when the process dies, so a crash at start doesn't cost the full 60
        // seconds. That makes success here ambiguous, and the next check settles it.
        QVERIFY2(TestSupport::waitUntil([&] { return m_server.state() != QProcess::Running || listening(port); }, 60000),
                 "the reference server did not start listening");
        QVERIFY2(m_server.state() == QProcess::Running, m_server.readAllStandardOutput().constData());
        m_url = QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
    }

    void cleanupTestCase()
    {
        // Qt Test calls this even when initTestCase failed, so the process may never have started
        // or may have ended by itself.
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
        }
    }

    void listsToolsWithTheirHints()
    {
        const QList<MCPTool> tools = TestSupport::waitFor(client()->listTools());
        QHash<QString, MCPTool> byName;
        for (const MCPTool &tool : tools)
            byName.insert(tool.name, tool);
        QVERIFY(byName.contains(QStringLiteral("get-sum")));
        QVERIFY(byName.value(QStringLiteral("get-sum")).readOnly);
        // value() gives a default MCPTool for a missing name, so presence is checked first;
        // otherwise a missing tool could pass as one that isn't read-only.
        QVERIFY(byName.contains(QStringLiteral("toggle-simulated-logging")));
        QVERIFY(!byName.value(QStringLiteral("toggle-simulated-logging")).readOnly);
        QVERIFY(QJsonDocument::fromJson(byName.value(QStringLiteral("get-sum")).inputSchema).isObject());
    }

    void callsTools_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isError");
        QTest::addRow("sum") << QStringLiteral("get-sum") << QByteArray(R"({"a":2,"b":3})")
                             << QStringLiteral("The sum of 2 and 3 is 5.") << false;
        QTest::addRow("image") << QStringLiteral("get-tiny-image") << QByteArray("{}")
                               << QStringLiteral("[image content left out]") << false;
        QTest::addRow("links") << QStringLiteral("get-resource-links") << QByteArray(R"({"count":2})")
                               << QStringLiteral("[a link: demo:/"
                                                 "/resource/dynamic/blob/1]")
                               << false; // split: moc takes "//" for a comment
        // The empty line switches off the text check in callsTools, leaving just the error flag to
        // compare.
        QTest::addRow("unknown tool") << QStringLiteral("no-such-tool") << QByteArray("{}") << QString() << true;
    }

    // One client for the whole table: the calls share its session.
    void callsTools()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, line);
        QFETCH(bool, isError);
        // callsTools runs once per row, so a plain local would be a new client each time. It is
        // made on the first row, when m_url is already set.
        static const std::shared_ptr<MCPClient> shared = client();
        const MCPToolResult result = TestSupport::waitFor(shared->callTool(name, arguments));
        QCOMPARE(result.isError, isError);
        // Looks for one whole line among the reply's lines, so a reply may hold more text around
        // it, but a partial match fails.
        if (!line.isEmpty())
            QVERIFY2(result.text.split(QLatin1Char('\n')).contains(line), qPrintable(result.text));
    }
};

QTEST_GUILESS_MAIN(TestMcpPeer)
#include "tst_tools_mcppeer.moc"
