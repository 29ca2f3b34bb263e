// kestro-mcp-probe under the MCP conformance runner from npm: the runner starts
// its own server, runs the probe with the server's address appended, and
// passes only when every check of the scenario passes.
#include "McpPeers.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Relative to McpPeers::folder(). scenarios() hands it to the check for missing parts as it is and
// joins it to the folder to run it.
const QString runnerScript = QStringLiteral("node_modules/.bin/conformance");

} // namespace

class TestMcpConformance : public QObject
{
    Q_OBJECT

private slots:
    void scenarios_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("command");
        const QString probe = QStringLiteral(KESTRO_MCP_PROBE);
        QTest::addRow("initialize") << QStringLiteral("initialize") << probe;
        // The runner receives the command as one string. The single quotes keep the JSON together
        // as one argument when that string is split.
        QTest::addRow("tools_call") << QStringLiteral("tools_call")
                                    << probe + QStringLiteral(R"( --call add_numbers --args '{"a":2,"b":3}')");
    }

    void scenarios()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, command);
        // An absent runner fails the test rather than skipping it, with the reason as its text.
        const QString why = McpPeers::missing(runnerScript);
        if (!why.isEmpty())
            QFAIL(qPrintable(why));
        // Declared before the process, so it is removed after it: QProcess kills a child that is
        // still running when it is destroyed.
        QTemporaryDir workDir;
        QVERIFY(workDir.isValid());

        QProcess runner;
        runner.setWorkingDirectory(workDir.path());
        runner.setProcessEnvironment(McpPeers::environment());
        // Puts error output into what readAll() returns, so the failure text below has both.
        runner.setProcessChannelMode(QProcess::MergedChannels);
        runner.start(McpPeers::node(), {McpPeers::folder() + QLatin1Char('/') + runnerScript, QStringLiteral("client"),
                                        QStringLiteral("--scenario"), scenario, QStringLiteral("--command"), command});
        QVERIFY2(runner.waitForStarted(), qPrintable(runner.errorString()));
        QVERIFY(TestSupport::waitUntil([&] { return runner.state() == QProcess::NotRunning; }, 90000));
        const QByteArray output = runner.readAll();
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QVERIFY2(runner.exitStatus() == QProcess::NormalExit && runner.exitCode() == 0, output.constData());
    }
};

QTEST_GUILESS_MAIN(TestMcpConformance)
#include "tst_tools_mcpconformance.moc"
