/*
 * Checks typed preferences, a hand-driven clock, a serial work queue, a cache of the latest answer
 * and the rule for which URLs may be used. The clock tests move time themselves, while the queue
 * and answer tests run on real threads and real time. Their jobs write to the test's locals by
 * reference, so a test first waits, by sync, drain, join or the queue's end, and then reads the
 * plain variables. Some queue tests put the queue in an inner block because its destruction is
 * part of what they check.
 */
#include "platform/base/Clock.h"
#include "platform/base/LatestAnswer.h"
#include "support/ManualClock.h"
#include "platform/base/Preferences.h"
#include "platform/base/SerialQueue.h"
#include "support/TestSupport.h"
#include "platform/base/UrlSafety.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

class TestPlatformBase : public QObject
{
    Q_OBJECT

private slots:
    // An invalid QVariant in an expected column means that the reader must answer nothing. Text
    // may be read as a string and also as the kind it spells, while a typed value is readable only
    // as its own kind.
    void preferencesReadTheirKinds_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("asBool");
        QTest::addColumn<QVariant>("asString");
        QTest::addColumn<QVariant>("asInteger");
        QTest::addRow("bool") << QVariant(true) << QVariant(true) << QVariant() << QVariant();
        // Settings kept as text give back "false" where a bool was meant, so both the bool and the
        // string reader accept it.
        QTest::addRow("bool as settings text") << QVariant("false") << QVariant(false) << QVariant("false") << QVariant();
        QTest::addRow("string") << QVariant("http://127.0.0.1:8787") << QVariant() << QVariant("http://127.0.0.1:8787")
                                << QVariant();
        // A number is not taken for a bool, nor turned into text.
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
        // The absent row sets nothing, so the readers meet a missing key and not a key with an
        // invalid value.
        if (stored.isValid())
            prefs->setValue(QStringLiteral("k"), stored);
        const auto b = prefs->boolean(QStringLiteral("k"));
        const auto s = prefs->string(QStringLiteral("k"));
        const auto i = prefs->integer(QStringLiteral("k"));
        // Folding the optional into a QVariant lets one comparison check both whether there is a
        // value and which.
        QCOMPARE(b ? QVariant(*b) : QVariant(), asBool);
        QCOMPARE(s ? QVariant(*s) : QVariant(), asString);
        QCOMPARE(i ? QVariant(int(*i)) : QVariant(), asInteger);
    }

    void systemPreferencesSurviveARestart()
    {
        {
            // The first object is synced and gone before the second is made, which stands in for
            // the restart.
            auto prefs = Preferences::system();
            prefs->setValue(QString::fromLatin1(Preferences::Key::systemAudioOn), false);
            prefs->setValue(QString::fromLatin1(Preferences::Key::installID), QStringLiteral("ABC"));
            prefs->sync();
        }
        auto prefs = Preferences::system();
        // A stored false must come back as a value; an empty optional would mean that the key was
        // never set.
        QCOMPARE(prefs->boolean(QString::fromLatin1(Preferences::Key::systemAudioOn)), std::optional<bool>(false));
        QCOMPARE(prefs->string(QString::fromLatin1(Preferences::Key::installID)),
                 std::optional<QString>(QStringLiteral("ABC")));
        // The spy starts after the values are in place, so it counts the removals alone.
        QSignalSpy changed(prefs.get(), &Preferences::changed);
        prefs->remove(QString::fromLatin1(Preferences::Key::installID));
        // The key is already gone here, so this call must not signal a change: two removals, one
        // signal.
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
        // Only this timer ends after firing; the other repeats every second.
        slow->setSingleShot(true);
        connect(slow.get(), &Timer::timeout, this, [&] { fired << QStringLiteral("slow@%1").arg(clock.uptime()); });
        connect(fast.get(), &Timer::timeout, this, [&] { fired << QStringLiteral("fast@%1").arg(clock.uptime()); });
        slow->start(std::chrono::milliseconds(2500));
        fast->start(std::chrono::milliseconds(1000));
        // One advance fires all that falls due on the way, and each slot sees the uptime of its
        // own due moment, not the final 3. So 2.5 lands between the second and third beat.
        clock.advance(3.0);
        QCOMPARE(fired, (QStringList{"fast@1", "fast@2", "slow@2.5", "fast@3"}));
        QCOMPARE(clock.now(), 1003.0);
        // The single shot is spent; the repeating timer still counts as active.
        QCOMPARE(clock.activeTimers(), 1);
    }

    void sleepingOnAManualClock()
    {
        ManualClock clock;
        bool woke = false;
        // The clock and flag come as parameters because a coroutine's frame keeps its parameters,
        // while captures would stay in the lambda object.
        auto sleeper = [](Clock &c, bool &flag) -> QCoro::Task<> {
            co_await c.sleep(std::chrono::seconds(30));
            flag = true;
        };
        // The coroutine runs at once up to its sleep, so the 30 seconds count from before the
        // first advance.
        auto task = sleeper(clock, woke);
        clock.advance(29.9);
        QVERIFY(!woke);
        clock.advance(0.1);
        // No event loop runs in between, so the sleeper must be resumed within advance itself.
        QVERIFY(woke);
    }

    void serialQueuesRunInOrderAndFinishOnDestruction()
    {
        std::vector<int> order;
        // Atomic because jobs that did overlap would change it at the same time; one job alone
        // raises it to 1 and takes it back to 0.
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
            // Jobs run in order, so when this empty one has run, the 200 before it have too, and
            // the vector can be read from this thread.
            queue.sync([] {});
            QCOMPARE(order.size(), size_t(200));
            // Nothing waits for these; the queue's destructor at the end of the block has to run
            // them.
            for (int i = 200; i < 400; ++i)
                queue.async([&, i] { order.push_back(i); });
        }
        QVERIFY(!overlapped);
        QCOMPARE(order.size(), size_t(400));
        QVERIFY(std::is_sorted(order.begin(), order.end()));
    }

    // Jobs from several threads at once: each thread's jobs run in the order it
    // queued them, one at a time, none lost; a drain returns only once everything
    // its thread queued has run, also while the worker is busy with a batch; and
    // the queue's end runs what is still queued, including jobs queued by jobs.
    void serialQueueHandOffAcrossThreads()
    {
        constexpr int producers = 4;
        constexpr int jobsEach = 3000;
        // Sized before the threads start, so the outer vector never moves; each inner one is
        // filled only by its own producer's jobs.
        std::vector<std::vector<int>> seen(producers);
        // Written by the worker while the producer reads its own count after a drain, hence
        // atomic.
        std::array<std::atomic<int>, producers> ran{};
        std::atomic<int> concurrent{0};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> drainedEarly{false};
        std::atomic<int> lastOnes{0};
        {
            SerialQueue queue(QStringLiteral("ai.brightloom.kestro.test"));
            std::vector<std::thread> threads;
            for (int p = 0; p < producers; ++p) {
                threads.emplace_back([&, p] {
                    for (int i = 0; i < jobsEach; ++i) {
                        // The producer and job numbers are copied, since the loop has moved on by
                        // the time the job runs.
                        queue.async([&, p, i] {
                            if (++concurrent > 1)
                                overlapped = true;
                            seen[p].push_back(i);
                            // Happens at 0, 500, up to 2500: six pauses for each producer, during
                            // which the others pile up a backlog.
                            if (i % 500 == 0)
                                std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a busy worker
                            ++ran[p];
                            --concurrent;
                        });
                        if (i % 97 == 0) {
                            queue.drain();
                            // At i = 97 this thread has queued 98 jobs, so its count must be 98.
                            // Other producers' jobs go to their own counters and don't disturb
                            // this.
                            if (ran[p] != i + 1)
                                drainedEarly = true;
                        }
                        if (i % 13 == 0)
                            std::this_thread::yield();
                    }
                    // The inner job is queued only when the outer one runs, which may be while the
                    // queue is being destroyed. The end must therefore look for new jobs again
                    // after each batch.
                    queue.async([&] { queue.async([&] { ++lastOnes; }); });
                });
            }
            // The threads use the queue, so they must be finished before the block ends and
            // destroys it.
            for (auto &thread : threads)
                thread.join();
        }
        QVERIFY(!overlapped);
        QVERIFY(!drainedEarly);
        QCOMPARE(lastOnes.load(), producers);
        for (int p = 0; p < producers; ++p) {
            QCOMPARE(int(seen[p].size()), jobsEach);
            QVERIFY(std::is_sorted(seen[p].begin(), seen[p].end()));
        }
    }

    // A worker with nothing to do sleeps; a job queued at any moment around its
    // falling asleep must wake it, without a later job to push it along. Each round
    // waits for its one job alone, after pauses of varying length.
    void serialQueueWakesForEachLoneJob()
    {
        SerialQueue queue(QStringLiteral("ai.brightloom.kestro.test"));
        std::mutex mutex;
        std::condition_variable done;
        int finished = 0;
        for (int round = 1; round <= 3000; ++round) {
            // The count runs from 0 to 399 and shifts by 7 each round: 7 in round 1, 399 in round
            // 57, 6 in round 58. The fence only restrains the compiler, so this is a short busy
            // pause that never puts the thread to sleep.
            for (int spin = 0; spin < (round * 7) % 400; ++spin)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            // Now and then a longer pause gives the worker time to be fully asleep.
            if (round % 100 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            queue.async([&] {
                std::lock_guard lock(mutex);
                ++finished;
                done.notify_one();
            });
            std::unique_lock lock(mutex);
            // The condition is tested before waiting, so a job that finished before the lock was
            // taken is not missed. The five seconds matter only when a wake-up is lost.
            if (!done.wait_for(lock, std::chrono::seconds(5), [&] { return finished == round; }))
                QFAIL(qPrintable(QStringLiteral("job %1 never ran").arg(round)));
        }
    }

    // A worker with nothing queued sleeps until a job comes; it must not keep
    // looking for one meanwhile, which would cost a core while the app is idle.
    // Checked when it has never had a job, after a lone job, and after a busy run.
    void serialQueueSleepsWhileIdle()
    {
        SerialQueue queue(QStringLiteral("ai.brightloom.kestro.test"));
        clockid_t workerClock{};
        // Asked from inside a job because pthread_self names the calling thread; sync makes sure
        // the clock is known before it is used below.
        queue.sync([&] { QCOMPARE(pthread_getcpuclockid(pthread_self(), &workerClock), 0); });
        // Reads the processor time of the worker alone, so time it spends asleep or waiting for a
        // processor does not count.
        const auto cpuSeconds = [&] {
            timespec now{};
            clock_gettime(workerClock, &now);
            return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
        };
        const auto idleUse = [&] {
            const double before = cpuSeconds();
            // Only the test's thread is held here; a worker that kept looking for jobs would use
            // close to 0.15 s meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return cpuSeconds() - before;
        };

        std::vector<double> used{idleUse()};
        queue.async([] {});
        // The job's own cost must be over before the next measurement begins.
        queue.drain();
        used.push_back(idleUse());
        for (int i = 0; i < 2000; ++i)
            queue.async([] {});
        queue.drain();
        used.push_back(idleUse());
        // The limit is a fifth of the interval, which leaves room for a brief look around before
        // the worker falls asleep.
        for (double seconds : used)
            QVERIFY2(seconds < 0.03, qPrintable(QStringLiteral("the idle worker used %1 s of 0.15").arg(seconds)));
    }

    // A drain waits for the job that runs at the time, and for nothing when the
    // queue is idle; one from inside a job returns at once.
    void serialQueueDrainWaitsForTheRunningJob()
    {
        SerialQueue queue(QStringLiteral("ai.brightloom.kestro.test"));
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        queue.async([&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
        });
        // Without this the drain might meet a job still queued, and the case of a running one
        // would go untested.
        QVERIFY(TestSupport::waitUntil([&] { return started.load(); }));
        queue.drain();
        // Set only after the job's 100 ms sleep, so a drain that looked just at the queued jobs
        // would return too early.
        QVERIFY(finished);

        queue.drain(); // idle: returns
        bool innerReturned = false;
        queue.sync([&] {
            // The job that calls this is itself the running one; waiting for it to end would never
            // finish.
            queue.drain();
            innerReturned = true;
        });
        QVERIFY(innerReturned);
    }

    // A slow answer never holds up the one who asks: it gets the answer found
    // last at once, while it is fresh, and one question runs at a time however
    // often it asks.
    void latestAnswerNeverWaits()
    {
        // Answers -1 while nothing fresh is known; an answer stays fresh for 300 ms.
        auto latest = std::make_shared<LatestAnswer<int>>(-1, std::chrono::milliseconds(300));
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::atomic<int> asked{0};
        std::atomic<bool> hold{true};
        const auto question = [&] {
            most = std::max(most.load(), ++running);
            while (hold)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running;
            // Real answers count up from 1, so they can't be confused with the -1.
            return ++asked;
        };
        // The first question is held open while it is asked again and again.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(latest->ask(question), -1);
        // The asking thread itself releases the question, so an ask that waited for its answer
        // would never get this far.
        hold = false;
        QVERIFY(TestSupport::waitUntil([&] { return latest->ask(question) > 0; }));
        // A question held open again: the answer before it goes stale, and says nothing.
        hold = true;
        // The held question brings nothing new, so once the last answer is older than 300 ms the
        // result falls back to -1.
        QVERIFY(TestSupport::waitUntil([&] { return latest->ask(question) == -1; }));
        hold = false;
        QVERIFY(TestSupport::waitUntil([&] { return latest->ask(question) > 0; }));
        QCOMPARE(most.load(), 1);
        // The last ask may have left a question running, and it uses this function's locals by
        // reference. It must end before they go; hold is already false, so it can.
        QThreadPool::globalInstance()->waitForDone();
    }

    void plainHttpOnlyToThisMachine_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("http");
        QTest::addColumn<bool>("ws");
        // Each check accepts only its own schemes, so an encrypted web address is still refused as
        // a socket address.
        QTest::addRow("https") << "https://api.example.com" << true << false;
        // The whole 127 block is loopback, not just 127.0.0.1.
        QTest::addRow("http loopback") << "http://127.0.0.5:80" << true << false;
        QTest::addRow("http localhost") << "http://LocalHost:1" << true << false;
        QTest::addRow("http lan") << "http://192.168.1.4" << false << false;
        // The host only begins like a loopback address and is a name under example.com; comparing
        // prefixes would let it through.
        QTest::addRow("http lookalike") << "http://127.0.0.1.example.com" << false << false;
        QTest::addRow("wss") << "wss://stt.example.com/ws" << false << true;
        QTest::addRow("ws loopback v6") << "ws://[::1]:9/x" << false << true;
        QTest::addRow("ws remote") << "ws://stt.example.com" << false << false;
        // Encryption alone is not enough: three slashes leave the host empty, and that is refused.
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
