// The hop to the main thread, the fire-and-forget coroutine and the wait for a signal.
#include "platform/base/Detached.h"
#include "platform/base/KestroError.h"
#include "platform/base/MainThread.h"
#include "platform/base/NextSignal.h"
#include "support/TestSupport.h"

#include <QTest>
#include <QThread>
#include <QTimer>

#include <QCoroTimer>

Q_LOGGING_CATEGORY(lcAsyncTest, "ai.brightloom.kestro.asynctest")

namespace {

QCoro::Task<> failLater(QString message)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    co_await timer;
    throw KestroError(message);
}

QCoro::Task<> succeed(bool *done)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    co_await timer;
    *done = true;
}

class Emitter : public QObject
{
    Q_OBJECT

signals:
    void one(int value);
    void two(int value, const QString &text);
    void none();
};

// Waits for the emitter's next `one` and says what it got; its frame is gone
// once it has.
QCoro::Task<> takeOne(Emitter *emitter, QList<int> *got)
{
    const int value = co_await Signals::next(emitter, &Emitter::one);
    got->append(value);
}

QCoro::Task<> takeOneWithin(Emitter *emitter, std::chrono::milliseconds limit, QList<std::optional<int>> *got)
{
    const std::optional<int> value = co_await Signals::next(emitter, &Emitter::one, limit);
    got->append(value);
}

} // namespace

class TestAsync : public QObject
{
    Q_OBJECT

private slots:
    void postsWorkToTheMainThread()
    {
        QThread *ranOn = nullptr;
        std::unique_ptr<QThread> worker(
            QThread::create([&ranOn] { MainThread::post([&ranOn] { ranOn = QThread::currentThread(); }); }));
        worker->start();
        QVERIFY(worker->wait(5000));
        QTRY_COMPARE(ranOn, QCoreApplication::instance()->thread());
    }

    void postedWorkRunsLaterInOrder()
    {
        QStringList order;
        MainThread::post([&order] { order.append(QStringLiteral("first")); });
        MainThread::post([&order] { order.append(QStringLiteral("second")); });
        QVERIFY(order.isEmpty()); // never inline, even from the main thread
        QTRY_COMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    }

    void logsAnExceptionThatEscapesADetachedTask()
    {
        LogCapture log;
        detached(failLater(QStringLiteral("the backend went away")), lcAsyncTest());
        QTRY_VERIFY(log.messages(QStringLiteral("asynctest"))
                        .contains(QStringLiteral("a background task failed: the backend went away")));
    }

    void aSignalEmittedTwiceResumesTheWaitOnce()
    {
        // Both deliveries are queued before the first runs; the second must find
        // the wait over (with QCoro's own wait it resumed a freed frame).
        Emitter emitter;
        QList<int> got;
        detached(takeOne(&emitter, &got), lcAsyncTest());
        emit emitter.one(1);
        emit emitter.one(2);
        QVERIFY(got.isEmpty()); // resumed from the event loop, never inside the emit
        QTRY_COMPARE(got, QList<int>{1});
        QTest::qWait(20);
        QCOMPARE(got, QList<int>{1});

        // A second wait sees only what is emitted after it began.
        detached(takeOne(&emitter, &got), lcAsyncTest());
        emit emitter.one(3);
        QTRY_COMPARE(got, (QList<int>{1, 3}));
    }

    void aSignalFromAnotherThreadResumesOnTheSendersThread()
    {
        Emitter emitter;
        QList<int> got;
        QThread *resumedOn = nullptr;
        auto wait = [](Emitter *emitter, QList<int> *got, QThread **resumedOn) -> QCoro::Task<> {
            got->append(co_await Signals::next(emitter, &Emitter::one));
            *resumedOn = QThread::currentThread();
        };
        detached(wait(&emitter, &got, &resumedOn), lcAsyncTest());
        std::unique_ptr<QThread> worker(QThread::create([&emitter] {
            for (int i = 0; i < 100; ++i)
                emit emitter.one(i);
        }));
        worker->start();
        QVERIFY(worker->wait(5000));
        QTRY_COMPARE(got, QList<int>{0});
        QCOMPARE(resumedOn, QCoreApplication::instance()->thread());
        QTest::qWait(20);
        QCOMPARE(got, QList<int>{0});
    }

    void aTimeLimitEndsTheWaitOnce()
    {
        Emitter emitter;
        QList<std::optional<int>> got;

        // Nothing comes: the limit ends the wait empty.
        detached(takeOneWithin(&emitter, std::chrono::milliseconds(10), &got), lcAsyncTest());
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got.at(0), std::nullopt);

        // The signal comes in time: its value, and the limit passing later does nothing.
        detached(takeOneWithin(&emitter, std::chrono::milliseconds(50), &got), lcAsyncTest());
        emit emitter.one(7);
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(got.at(1), std::optional<int>(7));
        QTest::qWait(100);
        QCOMPARE(got.size(), 2);

        // The limit runs out while a delivery is queued: one resumption, whichever wins.
        detached(takeOneWithin(&emitter, std::chrono::milliseconds(0), &got), lcAsyncTest());
        QTest::qWait(5); // the limit's timer is due
        emit emitter.one(8);
        QTRY_COMPARE(got.size(), 3);
        QTest::qWait(50);
        QCOMPARE(got.size(), 3);
    }

    void givesTheSignalsArguments()
    {
        Emitter emitter;
        std::tuple<int, QString> pair;
        bool noneSeen = false;
        auto waitTwo = [](Emitter *emitter, std::tuple<int, QString> *pair) -> QCoro::Task<> {
            *pair = co_await Signals::next(emitter, &Emitter::two);
        };
        auto waitNone = [](Emitter *emitter, bool *seen) -> QCoro::Task<> {
            co_await Signals::next(emitter, &Emitter::none);
            *seen = true;
        };
        detached(waitTwo(&emitter, &pair), lcAsyncTest());
        detached(waitNone(&emitter, &noneSeen), lcAsyncTest());
        emit emitter.two(4, QStringLiteral("four"));
        emit emitter.none();
        QTRY_VERIFY(noneSeen);
        QCOMPARE(pair, std::make_tuple(4, QStringLiteral("four")));
    }

    void runsADetachedTaskToItsEnd()
    {
        LogCapture log;
        bool done = false;
        detached(succeed(&done), lcAsyncTest());
        QTRY_VERIFY(done);
        QVERIFY(log.messages(QStringLiteral("asynctest")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
