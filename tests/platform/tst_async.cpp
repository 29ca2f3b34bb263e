// The hop to the main thread and the fire-and-forget coroutine.
#include "platform/base/Detached.h"
#include "platform/base/KestroError.h"
#include "platform/base/MainThread.h"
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
