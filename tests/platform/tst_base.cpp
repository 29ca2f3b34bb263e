#include "platform/base/Clock.h"
#include "support/ManualClock.h"
#include "platform/base/Preferences.h"
#include "platform/base/SerialQueue.h"
#include "support/TestSupport.h"
#include "platform/base/UrlSafety.h"

#include <QSettings>
#include <QtTest>

#include <atomic>
#include <thread>

class TestPlatformBase : public QObject
{
    Q_OBJECT

private slots:
    void preferencesReadTheirKinds_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("asBool");
        QTest::addColumn<QVariant>("asString");
        QTest::addColumn<QVariant>("asInteger");
        QTest::addRow("bool") << QVariant(true) << QVariant(true) << QVariant() << QVariant();
        QTest::addRow("bool as settings text") << QVariant("false") << QVariant(false) << QVariant("false") << QVariant();
        QTest::addRow("string") << QVariant("http://127.0.0.1:8787") << QVariant() << QVariant("http://127.0.0.1:8787")
                                << QVariant();
        QTest::addRow("integer") << QVariant(3) << QVariant() << QVariant() << QVariant(3);
        QTest::addRow("integer as settings text") << QVariant("12") << QVariant() << QVariant("12") << QVariant(12);
        QTest::addRow("absent") << QVariant() << QVariant() << QVariant() << QVariant();
    }

    void preferencesReadTheirKinds()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, asBool);
        QFETCH(QVariant, asString);
        QFETCH(QVariant, asInteger);
        auto prefs = Preferences::inMemory();
        if (stored.isValid())
            prefs->setValue(QStringLiteral("k"), stored);
        const auto b = prefs->boolean(QStringLiteral("k"));
        const auto s = prefs->string(QStringLiteral("k"));
        const auto i = prefs->integer(QStringLiteral("k"));
        QCOMPARE(b ? QVariant(*b) : QVariant(), asBool);
        QCOMPARE(s ? QVariant(*s) : QVariant(), asString);
        QCOMPARE(i ? QVariant(int(*i)) : QVariant(), asInteger);
    }

    void systemPreferencesSurviveARestart()
    {
        {
            auto prefs = Preferences::system();
            prefs->setValue(QString::fromLatin1(Preferences::Key::systemAudioOn), false);
            prefs->setValue(QString::fromLatin1(Preferences::Key::installID), QStringLiteral("ABC"));
            prefs->sync();
        }
        auto prefs = Preferences::system();
        QCOMPARE(prefs->boolean(QString::fromLatin1(Preferences::Key::systemAudioOn)), std::optional<bool>(false));
        QCOMPARE(prefs->string(QString::fromLatin1(Preferences::Key::installID)),
                 std::optional<QString>(QStringLiteral("ABC")));
        QSignalSpy changed(prefs.get(), &Preferences::changed);
        prefs->remove(QString::fromLatin1(Preferences::Key::installID));
        prefs->remove(QString::fromLatin1(Preferences::Key::installID));
        QCOMPARE(changed.size(), 1);
        QVERIFY(!prefs->contains(QString::fromLatin1(Preferences::Key::installID)));
    }

    void manualTimersFireInTimeOrder()
    {
        ManualClock clock(1000.0);
        QStringList fired;
        auto slow = clock.createTimer();
        auto fast = clock.createTimer();
        slow->setSingleShot(true);
        connect(slow.get(), &Timer::timeout, this, [&] { fired << QStringLiteral("slow@%1").arg(clock.uptime()); });
        connect(fast.get(), &Timer::timeout, this, [&] { fired << QStringLiteral("fast@%1").arg(clock.uptime()); });
        slow->start(std::chrono::milliseconds(2500));
        fast->start(std::chrono::milliseconds(1000));
        clock.advance(3.0);
        QCOMPARE(fired, (QStringList{"fast@1", "fast@2", "slow@2.5", "fast@3"}));
        QCOMPARE(clock.now(), 1003.0);
        QCOMPARE(clock.activeTimers(), 1);
    }

    void sleepingOnAManualClock()
    {
        ManualClock clock;
        bool woke = false;
        auto sleeper = [](Clock &c, bool &flag) -> QCoro::Task<> {
            co_await c.sleep(std::chrono::seconds(30));
            flag = true;
        };
        auto task = sleeper(clock, woke);
        clock.advance(29.9);
        QVERIFY(!woke);
        clock.advance(0.1);
        QVERIFY(woke);
    }

    void serialQueuesRunInOrderAndFinishOnDestruction()
    {
        std::vector<int> order;
        std::atomic<int> concurrent{0};
        bool overlapped = false;
        {
            SerialQueue queue(QStringLiteral("ai.brightloom.kestro.test"));
            for (int i = 0; i < 200; ++i) {
                queue.async([&, i] {
                    if (++concurrent > 1)
                        overlapped = true;
                    order.push_back(i);
                    --concurrent;
                });
            }
            queue.sync([] {});
            QCOMPARE(order.size(), size_t(200));
            for (int i = 200; i < 400; ++i)
                queue.async([&, i] { order.push_back(i); });
        }
        QVERIFY(!overlapped);
        QCOMPARE(order.size(), size_t(400));
        QVERIFY(std::is_sorted(order.begin(), order.end()));
    }

    void plainHttpOnlyToThisMachine_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("http");
        QTest::addColumn<bool>("ws");
        QTest::addRow("https") << "https://api.example.com" << true << false;
        QTest::addRow("http loopback") << "http://127.0.0.5:80" << true << false;
        QTest::addRow("http localhost") << "http://LocalHost:1" << true << false;
        QTest::addRow("http lan") << "http://192.168.1.4" << false << false;
        QTest::addRow("http lookalike") << "http://127.0.0.1.example.com" << false << false;
        QTest::addRow("wss") << "wss://stt.example.com/ws" << false << true;
        QTest::addRow("ws loopback v6") << "ws://[::1]:9/x" << false << true;
        QTest::addRow("ws remote") << "ws://stt.example.com" << false << false;
        QTest::addRow("no host") << "https:///path" << false << false;
    }

    void plainHttpOnlyToThisMachine()
    {
        QFETCH(QString, url);
        QFETCH(bool, http);
        QFETCH(bool, ws);
        QCOMPARE(UrlSafety::isSafeHttpURL(QUrl(url)), http);
        QCOMPARE(UrlSafety::isSafeWebSocketURL(QUrl(url)), ws);
    }
};

QTEST_GUILESS_MAIN(TestPlatformBase)
#include "tst_base.moc"
