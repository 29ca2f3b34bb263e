// The quit on signals inside one process: a signal reaches the main thread as
// one request of the quit it was given, and the first one puts the default
// actions back, so a second signal would end the process at once.
#include "app/QuitOnSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {
bool isDefault(int signal)
{
    struct sigaction current = {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}
} // namespace

class TestQuitOnSignals : public QObject
{
    Q_OBJECT

private slots:
    void theFirstSignalQuitsAndRestoresTheDefaults_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addRow("SIGTERM") << int(SIGTERM);
        QTest::addRow("SIGINT") << int(SIGINT);
        QTest::addRow("SIGHUP") << int(SIGHUP);
    }

    void theFirstSignalQuitsAndRestoresTheDefaults()
    {
        QFETCH(int, signal);
        int quits = 0;
        QuitOnSignals quit([&quits] { ++quits; });
        QVERIFY(quit.isActive());
        for (int each : {SIGTERM, SIGINT, SIGHUP})
            QVERIFY(!isDefault(each));
        QSignalSpy received(&quit, &QuitOnSignals::received);
        QCOMPARE(::raise(signal), 0);
        // The handler only wrote a byte; the quit comes from the main thread's loop.
        for (int each : {SIGTERM, SIGINT, SIGHUP})
            QVERIFY(isDefault(each));
        QCOMPARE(quits, 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.value(0).value(0).toInt(), signal);
        QCOMPARE(quits, 1);
    }

    void goneItLeavesTheDefaults()
    {
        {
            QuitOnSignals quit([] {});
            QVERIFY(!isDefault(SIGTERM));
        }
        for (int each : {SIGTERM, SIGINT, SIGHUP})
            QVERIFY(isDefault(each));
    }
};

QTEST_GUILESS_MAIN(TestQuitOnSignals)
#include "tst_quitonsignals.moc"
