// The Graph tools from the command line (kestro-mcp-probe --graph) against the
// development backend's fake Graph, as a dev run drives them.
#include "support/DevBackend.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QTest>

// Runs the real probe program as a separate process, while the backend it talks to lives in this
// test. What is checked is therefore what a user of the command line sees: the exit code, standard
// output and standard error.
class TestGraphProbe : public QObject
{
    Q_OBJECT

    struct Run
    {
        // Stays at -1 when the probe does not finish in time, so a comparison with 0 or 1 fails.
        int exitCode = -1;
        QString out;
        QString err;
    };

    Run probe(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral(KESTRO_MCP_PROBE), arguments);
        // The backend answers from this process, so the wait polls through waitUntil.
        // QProcess::waitForFinished would block this thread's event loop while the probe waits for
        // a reply. After 30 seconds an empty Run is returned, and the QProcess destructor kills
        // the probe.
        if (!TestSupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

private slots:
    // Each run is a new process, so the token and the address have to be passed every time.
    void listsAndCallsTheOutlookTools()
    {
        FakeHttpServer http;
        QVERIFY(http.listen());
        DevBackend backend(http);
        const QString root = http.url(QStringLiteral("/graph/v1.0")).toString();

        const Run listing = probe({QStringLiteral("--graph"), QStringLiteral("outlook"), QStringLiteral("--token"),
                                   QStringLiteral("dev-secret"), root});
        QCOMPARE(listing.exitCode, 0);
        QStringList names;
        // Keeps the first two tab-separated columns, the name and the access kind, so anything
        // after them can change without breaking the test. The order of the tools is compared as
        // well.
        for (const QString &line : listing.out.split(u'\n', Qt::SkipEmptyParts))
            names.append(line.section(u'\t', 0, 1));
        QCOMPARE(names, (QStringList{"search_mail\tread-only", "read_mail\tread-only", "list_events\tread-only",
                                     "create_event\twrites", "update_event\twrites", "delete_event\twrites"}));

        const Run search = probe({QStringLiteral("--graph"), QStringLiteral("outlook"), QStringLiteral("--token"),
                                  QStringLiteral("dev-secret"), QStringLiteral("--call"), QStringLiteral("search_mail"),
                                  QStringLiteral("--args"), QStringLiteral("{\"query\":\"budget\"}"), root});
        QCOMPARE(search.exitCode, 0);
        // The comparison stops just before the date, which is left open.
        QVERIFY2(search.out.startsWith(QStringLiteral("- Q3 budget review, from Lee Finance <lee@example.com>, ")),
                 qPrintable(search.out));

        // No --args here: list_events has to work without arguments. The given zone shows up in
        // the first line of the answer.
        const Run events = probe({QStringLiteral("--graph"), QStringLiteral("outlook"), QStringLiteral("--token"),
                                  QStringLiteral("dev-secret"), QStringLiteral("--time-zone"), QStringLiteral("UTC"),
                                  QStringLiteral("--call"), QStringLiteral("list_events"), root});
        QCOMPARE(events.exitCode, 0);
        QVERIFY2(events.out.startsWith(QStringLiteral("Times in UTC.\n- ")), qPrintable(events.out));
        QVERIFY(events.out.contains(QStringLiteral("  id: AAMkSync\n")));

        const Run file = probe({QStringLiteral("--graph"), QStringLiteral("onedrive"), QStringLiteral("--token"),
                                QStringLiteral("dev-secret"), QStringLiteral("--call"), QStringLiteral("read_file"),
                                QStringLiteral("--args"), QStringLiteral("{\"id\":\"01NOTES\"}"), root});
        QCOMPARE(file.exitCode, 0);
        QVERIFY2(file.out.startsWith(QStringLiteral("Q3 planning notes.md\nLink: https://onedrive.example/01NOTES\n\n"
                                                    "# Q3 planning notes\n")),
                 qPrintable(file.out));

        // The token was on the command line of all four runs and must not be echoed on either
        // output stream.
        for (const Run &run : {listing, search, events, file})
            QVERIFY(!run.out.contains(QStringLiteral("dev-secret")) && !run.err.contains(QStringLiteral("dev-secret")));
    }

    // The last two rows pass no token either, yet they report the area or the zone instead of a
    // 401, so those options are checked before the server is asked. The area is matched by exact
    // case, which is why "Outlook" is unknown.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        QTest::addRow("no token") << QStringList{QStringLiteral("--graph"), QStringLiteral("outlook")} << 1
                                  << QStringLiteral("kestro-mcp-probe: the server refused the sign-in (401)\n");
        QTest::addRow("an unknown area") << QStringList{QStringLiteral("--graph"), QStringLiteral("Outlook")} << 1
                                         << QStringLiteral("kestro-mcp-probe: the Graph area is outlook or onedrive\n");
        QTest::addRow("an unknown zone") << QStringList{QStringLiteral("--graph"), QStringLiteral("outlook"),
                                                        QStringLiteral("--time-zone"), QStringLiteral("Mars/Base")}
                                         << 1 << QStringLiteral("kestro-mcp-probe: unknown time zone Mars/Base\n");
    }

    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        FakeHttpServer http;
        QVERIFY(http.listen());
        DevBackend backend(http);
        // The call and the address are the same for all rows and are added here, so a row holds
        // only the options that make it fail.
        const Run run = probe(arguments + QStringList{QStringLiteral("--call"), QStringLiteral("list_events"),
                                                      http.url(QStringLiteral("/graph/v1.0")).toString()});
        QCOMPARE(run.exitCode, exitCode);
        // Standard error is compared as a whole, so an extra warning line would fail the test too.
        QCOMPARE(run.err, err);
    }
};

QTEST_GUILESS_MAIN(TestGraphProbe)
#include "tst_tools_graphprobe.moc"
