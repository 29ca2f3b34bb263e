// kestro-mcp-probe against a fake MCP server: what it prints and how it exits.
#include "support/FakeMcpServer.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QTest>

// Runs the probe program as a child process and compares its standard output, standard error and
// exit code with a table. Each row gets its own fake server inside the test process, with the
// token set before the child starts. The rows set apart three exit codes: 0 for success, 2 when
// the tool itself reports a failure, and 1 when the server or the connection fails. A last test
// starts the probe without a fake server and expects it to refuse the address.
class TestMcpProbe : public QObject
{
    Q_OBJECT

private slots:
    void printsAndExits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // Must equal the token printsAndExits gives the fake server. This token, the wrong one and
        // the header value all contain "secret", the word the leak check there searches for.
        const QString token = QStringLiteral("probe-secret");
        QTest::addRow("list") << QStringList{QStringLiteral("--token"), token} << 0
                              << QStringLiteral("echo\tread-only\tSays the text back\n"
                                                "add\tread-only\tAdds two numbers\n"
                                                "save_note\twrites\tKeeps a note\n"
                                                "fail\tread-only\tAlways reports a failure\n")
                              << QString();
        QTest::addRow("call") << QStringList{QStringLiteral("--token"), token,
                                             QStringLiteral("--call"),  QStringLiteral("add"),
                                             QStringLiteral("--args"),  QStringLiteral(R"({"a":2,"b":3})")}
                              << 0 << QStringLiteral("The sum of 2 and 3 is 5.\n") << QString();
        // A tool's failure is still an answer: its text goes to standard output and standard error
        // stays empty, unlike the two rows below.
        QTest::addRow("the tool's failure")
            << QStringList{QStringLiteral("--token"), token, QStringLiteral("--call"), QStringLiteral("fail")} << 2
            << QStringLiteral("that didn't work\n") << QString();
        QTest::addRow("unknown tool") << QStringList{QStringLiteral("--token"), token, QStringLiteral("--call"),
                                                     QStringLiteral("nope")}
                                      << 1 << QString()
                                      << QStringLiteral("kestro-mcp-probe: the server said Unknown tool (-32602)\n");
        QTest::addRow("wrong token") << QStringList{QStringLiteral("--token"), QStringLiteral("wrong-secret")} << 1
                                     << QString()
                                     << QStringLiteral("kestro-mcp-probe: the server refused the sign-in (401)\n");
    }

    void printsAndExits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        FakeHttpServer http;
        QVERIFY(http.listen());
        FakeMcpServer mcp(http);
        mcp.token = QStringLiteral("probe-secret");

        QProcess probe;
        // The row's own options come first, then a header and the server's address, which are the
        // same for all rows. The address is asked for after listen() has succeeded.
        probe.start(QStringLiteral(KESTRO_MCP_PROBE),
                    arguments + QStringList{QStringLiteral("--header"), QStringLiteral("X-Team: blue-secret"),
                                            mcp.url().toString()});
        // The fake server lives in this process and has to answer while the child runs, so the
        // test waits on a condition instead of blocking in QProcess::waitForFinished.
        QVERIFY(TestSupport::waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 30000));
        const QString stdOut = QString::fromUtf8(probe.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(probe.readAllStandardError());
        // The texts are compared before the exit code because QCOMPARE leaves the function on a
        // mismatch, and the text says more about what went wrong.
        QCOMPARE(stdOut, out);
        QCOMPARE(stdErr, err);
        QCOMPARE(probe.exitCode(), exitCode);
        // value(0) yields a default request if none arrived, so that case fails the comparison
        // instead of reading past the end. The wrong-token row needs the header on its refused
        // request too.
        QCOMPARE(http.requests().value(0).header("x-team"), QByteArray("blue-secret"));
        // Neither stream may show the token or the header's value, in failures as well as in
        // successes.
        QVERIFY(!stdOut.contains(QLatin1String("secret")) && !stdErr.contains(QLatin1String("secret")));
    }

    void aFailureToConnectIsDescribed()
    {
        QProcess probe;
        probe.start(QStringLiteral(KESTRO_MCP_PROBE), {QStringLiteral("http://example.com/mcp")});
        QVERIFY(TestSupport::waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(probe.exitCode(), 1);
        // Compares just the start of the message, so the wording after it can change without
        // breaking this test.
        QVERIFY(probe.readAllStandardError().startsWith("kestro-mcp-probe: refused to send"));
    }
};

QTEST_GUILESS_MAIN(TestMcpProbe)
#include "tst_tools_mcpprobe.moc"
