#include "listening/AudioSender.h"
#include "listening/AudioStream.h"
#include "support/ManualClock.h"

#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace {

constexpr float quiet = -90.0f;
constexpr float loud = -20.0f;
// 4000 bytes are 0.125 s: chunk times stay exact in binary, so the expected
// pre-roll sizes can be worked out without rounding doubt.
constexpr qsizetype chunkBytes = 4000;
constexpr double chunkSeconds = 0.125;

class RecordingStream final : public AudioStream
{
public:
    void sendBinary(const QByteArray &message) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.append(message);
        if (m_delay.count() > 0)
            std::this_thread::sleep_for(m_delay);
    }

    // Each message from now on takes this long to send.
    void setDelay(std::chrono::microseconds delay)
    {
        std::lock_guard lock(m_mutex);
        m_delay = delay;
    }

    QList<QByteArray> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

    QByteArray joined() const { return messages().join(); }

private:
    mutable std::mutex m_mutex;
    QList<QByteArray> m_messages;
    std::chrono::microseconds m_delay{0};
};

// A sender on a manual clock, fed with random audio whose bytes can be found
// again in what the streams receive.
struct Rig
{
    ManualClock clock;
    AudioSender sender{&clock};
    QRandomGenerator random{42};
    QByteArray everything; // all bytes pushed, in order

    QByteArray audio(qsizetype bytes)
    {
        QByteArray data(bytes, Qt::Uninitialized);
        for (char &byte : data)
            byte = char(random.bounded(256));
        return data;
    }

    // Moves the clock on by `step`, then pushes one chunk and waits for it.
    QByteArray push(float level, qsizetype bytes = chunkBytes, double step = chunkSeconds)
    {
        clock.advance(step);
        QByteArray chunk = audio(bytes);
        everything.append(chunk);
        sender.push(chunk, level);
        sender.drain();
        return chunk;
    }

    std::shared_ptr<RecordingStream> attach()
    {
        auto stream = std::make_shared<RecordingStream>();
        sender.attach(stream);
        sender.drain();
        return stream;
    }
};

// The complete messages that `bytes` make (a remainder waits unsent).
QByteArray wholeMessages(const QByteArray &bytes)
{
    return bytes.first(bytes.size() / AudioSender::messageSize * AudioSender::messageSize);
}

} // namespace

class TestAudioSender : public QObject
{
    Q_OBJECT

private slots:
    // 12 s pushed without a stream leave exactly the newest 320000 bytes.
    void backlogKeepsNewestTenSeconds()
    {
        Rig rig;
        rig.attach();
        rig.sender.detach(true); // the next attach sends all it has
        rig.push(quiet, 0, 0);   // nothing, but the clock reads consistently
        for (int i = 0; i < 120; ++i)
            rig.push(quiet, 3200, 0.1);

        const auto stream = rig.attach();
        QCOMPARE(stream->messages().size(), 100);
        QCOMPARE(stream->joined(), rig.everything.right(320000));
    }

    // What an attach sends of the backlog: from 1 s before the burst's first loud
    // chunk began (or 1 s before the attach without one) up to the newest chunk.
    void preRoll_data()
    {
        QTest::addColumn<int>("chunks");
        QTest::addColumn<QList<int>>("loudChunks");
        QTest::addColumn<double>("attachDelay");
        QTest::addColumn<int>("expectedBytes");

        // Chunk i (from 0) is pushed at (i + 1) × 0.125 s; chunk 0 sets the floor.
        // Burst starts at chunk 10's start, 1.25 s; last push at 2 s.
        QTest::addRow("burst") << 16 << QList<int>{10, 11} << 0.0 << 2 * int((2.0 - 1.25 + 1) * 16000);
        QTest::addRow("burst, attached later") << 16 << QList<int>{10, 11} << 3.0 << 2 * int((2.0 - 1.25 + 1) * 16000);
        // Loud again after 0.75 s: the same burst.
        QTest::addRow("pause within the gap")
            << 24 << QList<int>{5, 6, 12, 13} << 0.0 << 2 * int((3.0 - 0.625 + 1) * 16000);
        // Loud again after 1.75 s: a new burst from chunk 20 (2.5 s).
        QTest::addRow("new burst after the gap")
            << 24 << QList<int>{5, 6, 20, 21} << 0.0 << 2 * int((3.0 - 2.5 + 1) * 16000);
        QTest::addRow("burst longer than the backlog") << 100 << QList<int>{1, 2} << 0.0 << 320000;
        QTest::addRow("burst reaching before the first chunk") << 8 << QList<int>{1, 2} << 0.0 << 32000;
        // No burst: the window is the second before the attach.
        QTest::addRow("no burst") << 40 << QList<int>{} << 0.0 << 32000;
        QTest::addRow("no burst, half a second later") << 40 << QList<int>{} << 0.5 << 16000;
        QTest::addRow("no burst, window before the audio") << 40 << QList<int>{} << 2.0 << 0;
        QTest::addRow("empty backlog") << 0 << QList<int>{} << 0.0 << 0;
    }

    void preRoll()
    {
        QFETCH(int, chunks);
        QFETCH(QList<int>, loudChunks);
        QFETCH(double, attachDelay);
        QFETCH(int, expectedBytes);

        Rig rig;
        for (int i = 0; i < chunks; ++i)
            rig.push(loudChunks.contains(i) ? loud : quiet);
        rig.clock.advance(attachDelay);
        const auto stream = rig.attach();
        const QByteArray tail = rig.everything.right(expectedBytes);
        QCOMPARE(stream->joined(), wholeMessages(tail));

        // The live audio follows the tail without a gap or an overlap.
        const QByteArray live = rig.push(quiet, 6400);
        QCOMPARE(stream->joined(), wholeMessages(tail + live));
        for (const QByteArray &message : stream->messages())
            QCOMPARE(message.size(), AudioSender::messageSize);
    }

    // After a stream ended that the owner did not close, the next stream gets the
    // whole backlog; after the owner closed it, only the pre-roll.
    void detachSendAll_data()
    {
        QTest::addColumn<bool>("attachedBefore");
        QTest::addColumn<bool>("sendAll");
        QTest::addColumn<int>("expectedBytes");

        QTest::addRow("stream broke") << true << true << 200000;
        QTest::addRow("stream closed") << true << false << 32000;
        QTest::addRow("nothing attached, flag ignored") << false << true << 32000;
    }

    void detachSendAll()
    {
        QFETCH(bool, attachedBefore);
        QFETCH(bool, sendAll);
        QFETCH(int, expectedBytes);

        Rig rig;
        if (attachedBefore)
            rig.attach();
        rig.sender.detach(sendAll);
        for (int i = 0; i < 50; ++i)
            rig.push(quiet);
        const auto stream = rig.attach();
        QCOMPARE(stream->joined(), wholeMessages(rig.everything.right(expectedBytes)));

        // The flag is spent: the stream after that gets only the pre-roll again.
        rig.sender.detach(false);
        for (int i = 0; i < 50; ++i)
            rig.push(quiet);
        const auto next = rig.attach();
        QCOMPARE(next->joined(), wholeMessages(rig.everything.right(32000)));
    }

    // Work runs in call order: a push right after an attach reaches the stream
    // after the backlog's tail, and an attach right after a push finds that chunk
    // in the backlog.
    void callOrder()
    {
        Rig rig;
        for (int i = 0; i < 20; ++i)
            rig.push(quiet, 3200, 0.1);
        const QByteArray last = rig.audio(3200);
        const QByteArray next = rig.audio(4800);
        auto stream = std::make_shared<RecordingStream>();
        rig.clock.advance(0.1);
        rig.sender.push(last, quiet);
        rig.sender.attach(stream);
        rig.sender.push(next, quiet);
        rig.sender.drain();

        // The second before the attach: the newest 32000 bytes, `last` included.
        const QByteArray tail = (rig.everything + last).right(32000);
        QCOMPARE(stream->joined(), wholeMessages(tail + next));
    }

    // The capture thread pushes without ever waiting, now faster than the queue
    // runs, now with pauses that let it fall asleep: every byte reaches the
    // stream once, in order. The last pushes meet a slow stream, so that they
    // are still queued when the sender goes: its destructor sends them first.
    void pushesFromTheCaptureThreadArriveInOrder()
    {
        ManualClock clock;
        auto stream = std::make_shared<RecordingStream>();
        QByteArray everything;
        {
            AudioSender sender(&clock);
            sender.attach(stream);
            std::thread capture([&] {
                QRandomGenerator random(7);
                for (int i = 0; i < 4000; ++i) {
                    QByteArray chunk(3200 + random.bounded(800) * 2, Qt::Uninitialized);
                    for (char &byte : chunk)
                        byte = char(random.bounded(256));
                    everything.append(chunk);
                    if (i == 3800)
                        stream->setDelay(std::chrono::microseconds(200));
                    sender.push(std::move(chunk), quiet);
                    if (i % 50 == 0 && i < 3800)
                        QThread::usleep(300);
                }
            });
            capture.join();
        }
        QVERIFY(everything.size() > 4000 * 3200);
        QCOMPARE(stream->joined(), wholeMessages(everything));
    }

    // The sender's thread keeps to the processor the audio comes from, and moves
    // when the capture thread does: every message goes out on the processor the
    // thread that pushed its chunk ran on.
    void senderKeepsToTheCaptureProcessor()
    {
#ifndef __linux__
        QSKIP("processor affinity is only set on Linux");
#else
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        QCOMPARE(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
        std::vector<int> processors;
        for (int processor = 0; processor < CPU_SETSIZE && processors.size() < 3; ++processor)
            if (CPU_ISSET(processor, &allowed))
                processors.push_back(processor);
        if (processors.size() < 2)
            QSKIP("needs two processors");

        class WhereStream final : public AudioStream
        {
        public:
            void sendBinary(const QByteArray &) override
            {
                std::lock_guard lock(m_mutex);
                m_where.push_back(sched_getcpu());
            }
            std::vector<int> take()
            {
                std::lock_guard lock(m_mutex);
                return std::exchange(m_where, {});
            }

        private:
            std::mutex m_mutex;
            std::vector<int> m_where;
        };

        ManualClock clock;
        AudioSender sender(&clock);
        auto stream = std::make_shared<WhereStream>();
        sender.attach(stream);
        for (std::size_t round = 0; round < 2 * processors.size(); ++round) {
            const int processor = processors[round % processors.size()];
            bool pinned = false;
            std::thread capture([&] {
                cpu_set_t only;
                CPU_ZERO(&only);
                CPU_SET(processor, &only);
                pinned = pthread_setaffinity_np(pthread_self(), sizeof only, &only) == 0;
                for (int i = 0; i < 3; ++i)
                    sender.push(QByteArray(AudioSender::messageSize, char(i)), quiet);
            });
            capture.join();
            QVERIFY(pinned);
            sender.drain();
            QCOMPARE(stream->take(), std::vector<int>(3, processor));
        }
#endif
    }

    // Messages are exactly 3200 bytes; the rest waits for more audio, and a
    // detach drops it.
    void messageCutting()
    {
        Rig rig;
        auto stream = rig.attach();
        const QByteArray first = rig.push(quiet, 7000);
        QCOMPARE(stream->messages().size(), 2);
        QCOMPARE(stream->joined(), first.first(6400));

        const QByteArray second = rig.push(quiet, 2600);
        QCOMPARE(stream->messages().size(), 3);
        QCOMPARE(stream->messages().last(), first.right(600) + second);

        rig.push(quiet, 1000); // waits, then is dropped by the detach
        rig.sender.detach(false);
        stream = rig.attach(); // the backlog is empty: nothing was pushed detached
        QCOMPARE(stream->messages().size(), 0);
        const QByteArray fresh = rig.push(quiet, 3200);
        QCOMPARE(stream->messages(), QList<QByteArray>{fresh});
    }

    void attachReplacesStream()
    {
        Rig rig;
        const auto first = rig.attach();
        const auto second = rig.attach();
        const QByteArray chunk = rig.push(quiet, 3200);
        QCOMPARE(first->messages().size(), 0);
        QCOMPARE(second->messages(), QList<QByteArray>{chunk});
    }

    // While attached, a burst is not recorded: the next stream's pre-roll counts
    // from its own attach.
    void noBurstWhileAttached()
    {
        Rig rig;
        rig.push(quiet);
        rig.attach();
        rig.push(loud);
        rig.push(loud);
        rig.sender.detach(false);
        for (int i = 0; i < 20; ++i)
            rig.push(quiet);
        const auto stream = rig.attach();
        QCOMPARE(stream->joined(), wholeMessages(rig.everything.right(32000)));
    }

    // Steady voice without a stream calls onVoice at most once in any 0.5 s, on
    // the sender's queue; with a stream attached it never does.
    void onVoiceInterval()
    {
        Rig rig;
        QList<double> calls;
        QStringList threads;
        rig.sender.setOnVoice([&] {
            calls.append(rig.clock.uptime());
            threads.append(QThread::currentThread()->objectName());
        });
        rig.push(quiet);
        for (int i = 0; i < 24; ++i) // 3 s of voice
            rig.push(loud, 3200, 0.1);

        QVERIFY(calls.size() >= 5);
        QCOMPARE(calls.first(), 0.125 + 0.2); // the second loud chunk
        for (int i = 1; i < calls.size(); ++i)
            QVERIFY2(calls[i] - calls[i - 1] > 0.5, qPrintable(QString::number(calls[i] - calls[i - 1])));
        QCOMPARE(threads.first(), QStringLiteral("ai.brightloom.kestro.audio"));

        const qsizetype before = calls.size();
        rig.attach();
        for (int i = 0; i < 24; ++i)
            rig.push(loud, 3200, 0.1);
        QCOMPARE(calls.size(), before);
    }

    void sinceLoud()
    {
        constexpr double infinity = std::numeric_limits<double>::infinity();
        Rig rig;
        QCOMPARE(rig.sender.sinceLoud().count(), infinity);
        rig.push(quiet);
        QCOMPARE(rig.sender.sinceLoud().count(), infinity);
        rig.push(loud);
        rig.clock.advance(2.0);
        QCOMPARE(rig.sender.sinceLoud().count(), 2.0);

        // The gate keeps listening while a stream is attached.
        rig.attach();
        rig.push(loud);
        QCOMPARE(rig.sender.sinceLoud().count(), 0.0);
        rig.push(quiet);
        QCOMPARE(rig.sender.sinceLoud().count(), chunkSeconds);

        rig.sender.reset();
        rig.sender.drain();
        QCOMPARE(rig.sender.sinceLoud().count(), infinity);
    }

    // A reset forgets the stream, the backlog, the burst, the send-all flag and the
    // floor.
    void resetForgetsEverything()
    {
        Rig rig;
        const auto old = rig.attach();
        rig.sender.detach(true);
        rig.push(quiet);
        rig.push(loud);
        rig.push(loud);
        rig.sender.reset();
        rig.sender.drain();

        // The floor is gone: the first chunk after the reset is never loud.
        rig.push(loud);
        QCOMPARE(rig.sender.sinceLoud().count(), std::numeric_limits<double>::infinity());
        for (int i = 0; i < 20; ++i)
            rig.push(loud - 1);
        QCOMPARE(old->messages().size(), 0);

        // Neither the old backlog nor send-all survive: only the last second.
        const auto stream = rig.attach();
        QCOMPARE(stream->joined(), wholeMessages(rig.everything.right(32000)));
    }
};

QTEST_GUILESS_MAIN(TestAudioSender)
#include "tst_audiosender.moc"
