/*
 * Drives CallAudioInput against fake audio hardware and a clock moved by hand, and checks which
 * processes it taps, what it writes to the speech log and what it leaves open. A test sets the
 * fake's process list, starts the input through its Rig and moves on in 2 s refreshes, then reads
 * back the taps made, the taps still live and the log lines. Work passes between the input's own
 * queue and the main event loop, so results are compared after both have been settled. Tests that
 * read the log create the LogCapture before the Rig, so that it is there for the first line.
 */
#include "listening/CallAudioInput.h"
#include "listening/InputFailure.h"
#include "support/FakeAudioHardware.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

using Objects = QList<std::uint32_t>;

// The pid repeats the object id, so one number identifies a process in a test.
AudioProcess process(std::uint32_t object, const QString &bundleID, bool runningInput)
{
    AudioProcess p;
    p.object = object;
    p.pid = static_cast<std::int32_t>(object);
    p.bundleID = bundleID;
    p.runningInput = runningInput;
    return p;
}

// The ids 101 and 202 are the numbers that turn up in the tap lists compared below.
const AudioProcess zoom = process(101, QStringLiteral("us.zoom.xos"), true);
const AudioProcess teams = process(202, QStringLiteral("com.microsoft.teams2"), true);

QStringList speechLines(const LogCapture &log)
{
    return log.messages(QStringLiteral("speech"));
}

} // namespace

class TestCallAudio : public QObject
{
    Q_OBJECT

    struct Rig
    {
        // Members are destroyed in reverse order, so the input goes before the hardware and the
        // clock it was built with. Keep it last.
        FakeAudioHardware hardware;
        ManualClock clock;
        std::atomic<int> chunks{0};
        std::unique_ptr<CallAudioInput> input;

        Rig() { input = std::make_unique<CallAudioInput>(hardware, clock); }

        void start()
        {
            TestSupport::waitFor(input->start([this](const QByteArray &chunk, float) {
                // A failed QVERIFY returns from this lambda only: the test is marked as failed,
                // the chunk isn't counted, and the caller runs on.
                QVERIFY(chunk.size() >= 3200);
                ++chunks;
            }));
            settle();
        }

        void settle()
        {
            // Draining the queue can post events, and handling those can queue more work. The
            // second round picks up what the first one caused.
            for (int round = 0; round < 2; ++round) {
                input->drain();
                QCoreApplication::processEvents();
            }
        }

        // One 2 s refresh.
        void tick()
        {
            clock.advance(2);
            settle();
        }
    };

private slots:
    void nothingToHearAtStart()
    {
        LogCapture log;
        Rig rig;
        rig.hardware.setProcesses({process(7, QStringLiteral("org.example.player"), false)});
        rig.start();
        rig.tick();
        // A process that is running but not recording gives neither a tap nor a log line; having
        // nothing to hear at the start is passed over in silence.
        QVERIFY(rig.hardware.tapsMade().isEmpty());
        QVERIFY(speechLines(log).isEmpty());
    }

    void followsTheCallApps()
    {
        LogCapture log;
        Rig rig;
        rig.start();

        // A call app takes the microphone.
        rig.hardware.setProcesses({zoom});
        rig.tick();
        QCOMPARE(rig.hardware.tapsMade(), QList<Objects>{{101}});
        QCOMPARE(speechLines(log), QStringList{"call audio: hearing us.zoom.xos"});

        // A second one: a new tap over both, the earlier first.
        rig.hardware.setProcesses({teams, zoom});
        rig.tick();
        // The fake lists teams first, yet 101 leads: the order is that of first being heard, not
        // that of the process list.
        QCOMPARE(rig.hardware.tapsMade().last(), (Objects{101, 202}));
        // One live tap after two were made shows that the new tap replaces the old one.
        QCOMPARE(rig.hardware.liveTaps(), 1);
        QCOMPARE(speechLines(log).last(), "call audio: hearing us.zoom.xos, com.microsoft.teams2");

        // Zoom lets go of the microphone but keeps running: nothing changes.
        rig.hardware.setProcesses({teams, process(101, QStringLiteral("us.zoom.xos"), false)});
        rig.tick();
        rig.tick();
        // Still the two taps {101} and {101, 202}. The microphone only decides when an app is
        // taken up; once heard, it stays for as long as its process is listed.
        QCOMPARE(rig.hardware.tapsMade().size(), 2);

        // Zoom quits: dropped at the next refresh.
        rig.hardware.setProcesses({teams});
        rig.tick();
        QCOMPARE(rig.hardware.tapsMade().last(), Objects{202});
        QCOMPARE(speechLines(log).last(), "call audio: hearing com.microsoft.teams2");

        // The last one quits: the tap goes, and that is said once.
        rig.hardware.setProcesses({});
        rig.tick();
        rig.tick();
        QCOMPARE(rig.hardware.liveTaps(), 0);
        QCOMPARE(speechLines(log).count("call audio: no call app to hear"), 1);
        // The third tap was {202}. An empty list closes the tap without making another.
        QCOMPARE(rig.hardware.tapsMade().size(), 3);
    }

    void keepsTheFirstName()
    {
        LogCapture log;
        Rig rig;
        rig.hardware.setProcesses({zoom});
        rig.start();
        // The object id stays 101 while the bundle id changes. Adding teams forces a new tap and
        // with it a new log line, which is where the kept name can be seen.
        rig.hardware.setProcesses({process(101, QStringLiteral("us.zoom.renamed"), true), teams});
        rig.tick();
        QCOMPARE(speechLines(log).last(), "call audio: hearing us.zoom.xos, com.microsoft.teams2");
    }

    void failedTapIsLoggedOnce_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("opened"); // the format is read before the tap is opened
        QTest::addRow("create") << "create"
                                << "call audio: Couldn't create the tap for the call's audio (6)" << 1;
        QTest::addRow("format") << "format"
                                << "call audio: Couldn't read the tap's format for the call's audio (6)" << 0;
        QTest::addRow("start") << "start"
                               << "call audio: Couldn't start the tap for the call's audio (6)" << 1;
    }

    // With the process list unchanged, two more refreshes after the failure bring no second line,
    // and in the create and start rows no second tap either.
    void failedTapIsLoggedOnce()
    {
        QFETCH(QString, step);
        QFETCH(QString, line);
        QFETCH(int, opened);
        LogCapture log;
        Rig rig;
        // The number given here is the one expected in brackets at the end of the message.
        rig.hardware.failTapStep(step, 6);
        rig.hardware.setProcesses({zoom});
        rig.start();
        rig.tick();
        rig.tick();
        QCOMPARE(speechLines(log), QStringList{line});
        QCOMPARE(rig.hardware.tapsMade().size(), opened);
        // What the failed attempt made is undone.
        QCOMPARE(rig.hardware.liveTaps(), 0);
        // The listener count matters as well as the tap: one left behind could still call into an
        // attempt that was given up.
        QCOMPARE(rig.hardware.listenerCount(), 0);
    }

    void formatChangeRebuildsTheTap()
    {
        LogCapture log;
        Rig rig;
        rig.hardware.setProcesses({zoom});
        rig.start();
        rig.hardware.fireTapFormat();
        // Only settled, not ticked: the rebuild must come from the format event itself and not
        // wait for the next 2 s refresh.
        rig.settle();
        QCOMPARE(rig.hardware.tapsMade(), (QList<Objects>{{101}, {101}}));
        QCOMPARE(rig.hardware.liveTaps(), 1);
        // The hearing line appears again although the apps are the same, since it goes with each
        // tap that is made here.
        QCOMPARE(speechLines(log),
                 (QStringList{"call audio: hearing us.zoom.xos", "call audio: the tap's format changed, rebuilding it",
                              "call audio: hearing us.zoom.xos"}));
    }

    void deliversTheTappedAudio()
    {
        Rig rig;
        rig.hardware.setProcesses({zoom});
        rig.start();
        std::vector<float> stereo(4800 * 2);
        // Interleaved stereo: i / 2 is the frame number, so samples 0 and 1 share one value, 2 and
        // 3 the next.
        for (std::size_t i = 0; i < stereo.size(); ++i)
            stereo[i] = 0.3f * std::sin(0.05f * static_cast<float>(i / 2));
        // 4800 is a count of frames, half the 9600 floats in the vector.
        for (int i = 0; i < 5; ++i)
            QVERIFY(rig.hardware.renderTap({stereo.data(), 4800}));
        // Nothing is settled before this check, so a chunk must have reached the handler by the
        // time the last buffer was rendered.
        QVERIFY(rig.chunks > 0);
    }

    void stopTearsDownTheTap()
    {
        LogCapture log;
        Rig rig;
        rig.hardware.setProcesses({zoom});
        rig.start();
        QCOMPARE(rig.hardware.liveTaps(), 1);
        rig.input->stop();
        rig.settle();
        QCOMPARE(rig.hardware.liveTaps(), 0);
        QCOMPARE(rig.hardware.listenerCount(), 0);
        // A second app would normally call for a new tap at the next refresh; after stop the count
        // stays at one and the log at its single hearing line.
        rig.hardware.setProcesses({zoom, teams});
        rig.tick();
        QCOMPARE(rig.hardware.tapsMade().size(), 1);
        QCOMPARE(speechLines(log).size(), 1);
    }

    void startForgetsTheEarlierList()
    {
        LogCapture log;
        Rig rig;
        rig.hardware.setProcesses({zoom});
        rig.start();
        // The process list is the same, so a remembered one would give no reason for a new tap.
        // The second start taps 101 again and leaves just one tap live.
        rig.start();
        QCOMPARE(rig.hardware.tapsMade(), (QList<Objects>{{101}, {101}}));
        QCOMPARE(rig.hardware.liveTaps(), 1);
    }

    void withoutProcessTaps()
    {
        Rig rig;
        rig.hardware.setTapsSupported(false);
        // Starts as true so that the test also fails if the answer never comes.
        bool granted = true;
        rig.input->requestAccess([&](bool answer) { granted = answer; });
        rig.settle();
        QVERIFY(!granted);
        try {
            // The failure comes out of waitFor as an exception. Should start succeed, QFAIL ends
            // the test instead.
            rig.start();
            QFAIL("start should have failed");
        } catch (const InputFailure &failure) {
            QCOMPARE(failure.message(), "Hearing the call needs PulseAudio 0.9.11");
        }
    }
};

// Sets up a QCoreApplication without a GUI, which is enough for processEvents. The moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCallAudio)
#include "tst_callaudio.moc"
