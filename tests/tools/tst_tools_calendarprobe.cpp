// kestro-mcp-probe with the Google calendar tools against the development
// backend's "/google" fakes: the merged list, a pass-through call, and the
// writes the probe's own calendar server makes on the events collection.
#include "support/DevBackend.h"
#include "support/FakeGoogleCalendar.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QTest>

// Runs the probe executable as a child process against fake servers held by the test itself, and
// judges it by its output, exit code and the traces it leaves in the fake calendar. Each test
// function builds its own FakeHttpServer and DevBackend, so events made in one run don't reach the
// next. Tool traffic goes to the endpoint URL given last on the command line, while the probe's
// own writes go to the address after --calendar-api. The table-driven test covers single calls and
// refusals; the other test covers the order of the list and the zone stored with a new event.
class TestCalendarProbe : public QObject
{
    Q_OBJECT

private slots:
    void runsTheCalendarTools_data()
    {
        // A row's arguments go between the common options and the endpoint URL, so a row can add
        // options or override one.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // how the output starts
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("changed"); // an event id and the status it ends with, "id=status"

        QTest::addRow("list") << QStringList{} << 0 << QStringLiteral("list_events\tread-only\t") << QString()
                              << QString();
        QTest::addRow("search passes through")
            << QStringList{"--call", "search_events", "--args", R"({"query":"design"})"} << 0
            << QStringLiteral(R"({"items":[{"attendees":)") << QString() << QString();
        // The times carry no offset, so the probe has to place them with --time-zone. The expected
        // output stops at the Meet host, which leaves the meeting code unchecked.
        QTest::addRow("create with a Meet link")
            << QStringList{"--call", "create_event", "--args",
                           R"({"title":"Retro","start":"2026-09-30T15:00","end":"2026-09-30T15:30"})"}
            << 0
            << QStringLiteral("Created Retro.\nhttps://calendar.google.com/calendar/event?eid=fake3\n"
                              "Meet: https://meet.google.com/")
            << QString() << QStringLiteral("fake3=confirmed");
        // The event stays in the fake with status cancelled instead of disappearing, which is why
        // it can still be looked up by id afterwards.
        QTest::addRow("cancel one's own") << QStringList{"--call", "delete_event", "--args", R"({"eventId":"fake1"})"}
                                          << 0 << QStringLiteral("Cancelled \u201CDesign review\u201D on ") << QString()
                                          << QStringLiteral("fake1=cancelled");
        // A refusal by a tool goes to stdout with exit code 2 and leaves stderr empty, unlike the
        // bad option in the next row, which gives 1 and a message on stderr.
        QTest::addRow("someone else's event")
            << QStringList{"--call", "delete_event", "--args", R"({"eventId":"fake2"})"} << 2
            << QStringLiteral("\u201CPlanning with Sam\u201D is organized by sam@example.org, not the presenter, so "
                              "Quillo can't change it\n")
            << QString() << QStringLiteral("fake2=confirmed");
        // This --time-zone follows the common Europe/Berlin one, so the row also relies on the
        // later value winning.
        QTest::addRow("unknown zone") << QStringList{"--time-zone", "Mars/Olympus"} << 1 << QString()
                                      << QStringLiteral("kestro-mcp-probe: unknown time zone Mars/Olympus\n")
                                      << QString();
    }

    void runsTheCalendarTools()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, changed);
        FakeHttpServer http;
        QVERIFY(http.listen());
        DevBackend backend(http);
        // The fake holds the same token that is passed with --token below. It contains the word
        // "secret", which the leak check further down searches for.
        backend.googleCalendar().token = QStringLiteral("calendar-secret");

        QProcess probe;
        probe.start(QStringLiteral(KESTRO_MCP_PROBE),
                    QStringList{"--token", "calendar-secret", "--time-zone", "Europe/Berlin", "--calendar-api",
                                backend.googleCalendar().url().toString()} +
                        arguments + QStringList{http.url(QStringLiteral("/google/mcp/v1")).toString()});
        // Polls the state because QProcess::waitForFinished() would block this thread without
        // running its event loop, while the fakes the probe talks to live in this process.
        QVERIFY(TestSupport::waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 30000));
        const QString stdOut = QString::fromUtf8(probe.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(probe.readAllStandardError());
        QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
        // Compared before the exit code, so that a failing run shows what the probe complained
        // about and not just a number.
        QCOMPARE(stdErr, err);
        QCOMPARE(probe.exitCode(), exitCode);
        QVERIFY(!stdOut.contains(QLatin1String("secret")) && !stdErr.contains(QLatin1String("secret")));
        if (!changed.isEmpty()) {
            const QStringList idStatus = changed.split(u'=');
            // For "fake1=cancelled" the split gives the id "fake1" and the status "cancelled". The
            // result is checked before it is dereferenced, so an unknown id fails the test instead
            // of crashing it.
            const auto event = backend.googleCalendar().event(idStatus[0]);
            QVERIFY(event);
            QCOMPARE(event->value("status").toString(), idStatus[1]);
        }
    }

    void listOrderAndWrittenZone()
    {
        FakeHttpServer http;
        QVERIFY(http.listen());
        DevBackend backend(http);
        // Both runs share these options. The zone differs from the Berlin one used above, so a
        // fixed zone in the probe couldn't satisfy both tests.
        const QStringList common{"--time-zone", "America/New_York", "--calendar-api",
                                 backend.googleCalendar().url().toString()};
        const QString mcp = http.url(QStringLiteral("/google/mcp/v1")).toString();

        QProcess list;
        list.start(QStringLiteral(KESTRO_MCP_PROBE), common + QStringList{mcp});
        QVERIFY(TestSupport::waitUntil([&] { return list.state() == QProcess::NotRunning; }, 30000));
        QStringList names;
        // Each line is a tool's name followed by tab-separated fields;
        // "list_events\tread-only\t..." is cut down to "list_events".
        for (const QString &line : QString::fromUtf8(list.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            names.append(line.section(u'\t', 0, 0));
        QCOMPARE(names, (QStringList{"list_events", "search_events", "create_event", "update_event", "delete_event"}));

        QProcess create;
        create.start(QStringLiteral(KESTRO_MCP_PROBE),
                     common + QStringList{"--call", "create_event", "--args",
                                          R"({"title":"Retro","start":"2026-09-30T15:00","end":"2026-09-30T16:00"})", mcp});
        QVERIFY(TestSupport::waitUntil([&] { return create.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(create.exitCode(), 0);
        // The log may hold earlier requests, so the write is taken from its end.
        const HttpRequest post = backend.googleCalendar().requests().last();
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.json().value("start").toObject().value("timeZone").toString(),
                 QStringLiteral("America/New_York"));
        // The fake starts with two events, and the new one makes three; a second POST for the same
        // call would show up here.
        QCOMPARE(backend.googleCalendar().events.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestCalendarProbe)
#include "tst_tools_calendarprobe.moc"
