/*
 * Drives MicInput through opening, losing and reopening a microphone, with fake hardware,
 * preferences held in memory and a clock moved by hand. The Rig offers two devices and makes the
 * built-in one the default; a test starts the input, fires a hardware event or a device choice,
 * settles the queue and the main loop, then moves the clock on by the delay that is pending. The
 * outcome is read from the devices started, the streams, listeners and timers still there, and the
 * speech log. Tests with a hanging device hold back from settling until it has been released.
 */
#include "listening/InputFailure.h"
#include "support/FakeAudioHardware.h"
#include "support/ManualClock.h"
#include "listening/MicDevices.h"
#include "listening/MicInput.h"
#include "platform/base/Preferences.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

// These are device uids, the values stored as the preferred microphone, not the names shown to
// people.
const QString builtIn = QStringLiteral("builtin");
const QString usb = QStringLiteral("usb");

// 0.1 s of a 440 Hz tone, 48 kHz float stereo: one capture buffer.
const std::vector<float> &toneBuffer()
{
    // Built once on first use and kept until the program ends, so the pointer handed out by tone()
    // stays valid.
    static const std::vector<float> samples = [] {
        std::vector<float> out(4800 * 2);
        for (std::size_t frame = 0; frame < 4800; ++frame)
            out[2 * frame] = out[2 * frame + 1] = 0.5f * std::sin(2 * M_PI * 440 * frame / 48000.0);
        return out;
    }();
    return samples;
}

AudioBufferView tone()
{
    // The second value counts frames, not samples: 9600 floats in stereo are 4800 frames.
    return {toneBuffer().data(), toneBuffer().size() / 2};
}

// Returned by value, so a test can change its own copy. The format is optional, and clearing it is
// how tests make a device that is listed but has no input.
QList<FakeAudioHardware::Device> twoDevices()
{
    return {
        {builtIn, QStringLiteral("Built-in Microphone"), AudioFormat{48000, 2, SampleType::Float32}},
        {usb, QStringLiteral("USB Mic"), AudioFormat{44100, 1, SampleType::Float32}},
    };
}

QStringList restartLines(const LogCapture &log)
{
    QStringList lines;
    for (const QString &line : log.messages(QStringLiteral("speech"))) {
        // Picks out announced restarts only. Lines such as "mic: on ..." and "mic: restart failed:
        // ..." don't contain this text and have to be looked up in the full log.
        if (line.contains(QLatin1String("restarting it in")))
            lines.append(line);
    }
    return lines;
}

} // namespace

class TestMicInput : public QObject
{
    Q_OBJECT

    struct Rig
    {
        FakeAudioHardware hardware;
        std::unique_ptr<Preferences> prefs = Preferences::inMemory();
        // Built from *prefs, so prefs must be declared above it. The input comes last and is
        // therefore destroyed first, before the hardware, devices and clock it was given.
        MicDevices devices{*prefs};
        ManualClock clock;
        std::atomic<int> chunks{0};
        std::unique_ptr<MicInput> mic;

        Rig()
        {
            // The devices and the default are in place before the input exists, so setting them up
            // can't count as a change.
            hardware.setDevices(twoDevices());
            hardware.setDefaultDevice(builtIn);
            mic = std::make_unique<MicInput>(hardware, devices, clock);
        }

        void start()
        {
            // If the start fails, the exception leaves here and the settle below is skipped; a
            // test that expects a failure has to settle by itself.
            TestSupport::waitFor(mic->start([this](const QByteArray &chunk, float) {
                QVERIFY(chunk.size() >= 3200);
                ++chunks;
            }));
            settle();
        }

        // Lets the queue and the main loop finish what the last step began.
        void settle()
        {
            // An event handled on the main loop can queue new work, and that work can post events
            // again, so both are emptied several times in turn.
            for (int round = 0; round < 3; ++round) {
                mic->drain();
                QCoreApplication::processEvents();
            }
        }

        // Moves time on by exactly a pending delay, so the restart it ends
        // runs after every earlier timer.
        void advance(double seconds)
        {
            clock.advance(seconds);
            settle();
        }
    };

private slots:
    void opensTheDefaultDevice()
    {
        LogCapture log;
        Rig rig;
        rig.start();
        QCOMPARE(rig.hardware.started(), QStringList{builtIn});
        QVERIFY(
            log.messages(QStringLiteral("speech")).contains(QStringLiteral("mic: on Built-in Microphone, 48000 Hz, 2 ch")));
    }

    // A uid that isn't listed and a listed device without a format both lead to the default device
    // and not to a failed start.
    void choosesTheDevice_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("usbHasInput");
        QTest::addColumn<QString>("opened");
        QTest::addRow("chosen device") << "usb" << true << usb;
        QTest::addRow("unplugged device") << "gone" << true << builtIn;
        QTest::addRow("device without input") << "usb" << false << builtIn;
    }

    void choosesTheDevice()
    {
        QFETCH(QString, uid);
        QFETCH(bool, usbHasInput);
        QFETCH(QString, opened);
        Rig rig;
        auto devices = twoDevices();
        if (!usbHasInput)
            devices[1].format.reset();
        rig.hardware.setDevices(devices);
        // Written straight to the preferences before the start, so this covers a choice already
        // stored and not a change while running.
        rig.prefs->setValue(QLatin1String(Preferences::Key::micDeviceUID), uid);
        rig.start();
        QCOMPARE(rig.hardware.started(), QStringList{opened});
    }

    // The last row is the subtle one: a status of 0 without a stream must still count as a
    // failure, and the message then shows the 0.
    void startFailures_data()
    {
        QTest::addColumn<bool>("noDefault");
        QTest::addColumn<bool>("noFormat");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("giveStream");
        QTest::addColumn<QString>("message");
        QTest::addRow("no microphone") << true << false << 0 << true << "No microphone found";
        QTest::addRow("not ready") << false << true << 0 << true << "The microphone isn't ready";
        QTest::addRow("start fails") << false << false << -50 << true << "The microphone didn't start (-50)";
        QTest::addRow("no stream back") << false << false << 0 << false << "The microphone didn't start (0)";
    }

    void startFailures()
    {
        QFETCH(bool, noDefault);
        QFETCH(bool, noFormat);
        QFETCH(int, status);
        QFETCH(bool, giveStream);
        QFETCH(QString, message);
        Rig rig;
        if (noDefault) {
            rig.hardware.setDevices({});
            rig.hardware.setDefaultDevice(std::nullopt);
        }
        if (noFormat) {
            auto devices = twoDevices();
            // Device 0 is the default, so here the default itself has no format and there is
            // nothing to fall back on.
            devices[0].format.reset();
            rig.hardware.setDevices(devices);
        }
        rig.hardware.setStartStatus(status, giveStream);
        try {
            rig.start();
            QFAIL("start should have failed");
        } catch (const InputFailure &failure) {
            QCOMPARE(failure.message(), message);
        }
        // The start threw before its own settle, so clean-up still waiting on the queue is
        // finished here before anything is counted.
        rig.settle();
        // The failed start left nothing behind: no listener, no timer, no stream.
        QCOMPARE(rig.hardware.listenerCount(), 0);
        QCOMPARE(rig.hardware.openStreams(), 0);
        QCOMPARE(rig.clock.activeTimers(), 0);
    }

    void deliversChunksUntilStopReturns()
    {
        Rig rig;
        rig.start();
        for (int i = 0; i < 5; ++i)
            QVERIFY(rig.hardware.render(tone()));
        QVERIFY(rig.chunks > 0);
        // Taken before stop. The count must not move afterwards, although the queue hasn't been
        // settled and the stream may still be open.
        const int before = rig.chunks;
        rig.mic->stop();
        // The device is still open until the queue closes it, but the handler is gone.
        for (int i = 0; i < 5; ++i)
            rig.hardware.render(tone());
        QCOMPARE(int(rig.chunks), before);
        // Only now is the queue given the chance to close the device, so streams and listeners are
        // counted after this.
        rig.settle();
        QCOMPARE(rig.hardware.openStreams(), 0);
        QCOMPARE(rig.hardware.listenerCount(), 0);
    }

    void startWhileStartedOpensAfresh()
    {
        Rig rig;
        rig.start();
        rig.start();
        QCOMPARE(rig.hardware.started(), (QStringList{builtIn, builtIn}));
        // Two opens but one open stream: the second start closed what the first had opened.
        QCOMPARE(rig.hardware.openStreams(), 1);
    }

    void triggersWithinTheDelayGiveOneRestart()
    {
        LogCapture log;
        Rig rig;
        rig.start();
        // Four triggers with no time passing between them. The first sets the delay and names the
        // reason; the others add neither a log line nor a second restart, and after 0.3 s the
        // device is reopened once.
        rig.hardware.loseDevice(builtIn);
        rig.hardware.fireDefault();
        rig.hardware.loseDevice(builtIn);
        rig.devices.choose(QStringLiteral("builtin"));
        rig.settle();
        QCOMPARE(restartLines(log), QStringList{"mic: the microphone changed; restarting it in 0.3 s"});
        rig.advance(0.3);
        QCOMPARE(rig.hardware.started(), (QStringList{builtIn, builtIn}));
        QCOMPARE(rig.hardware.openStreams(), 1);
    }

    // The trigger numbers are labels for the switch in restartReasons and have no meaning outside
    // this pair.
    void restartReasons_data()
    {
        QTest::addColumn<int>("trigger");
        QTest::addColumn<QString>("line");
        // The device went away, or its channels or rate changed: the capture is lost.
        QTest::addRow("capture lost") << 0 << "mic: the microphone changed; restarting it in 0.3 s";
        QTest::addRow("default input") << 3 << "mic: the default microphone changed; restarting it in 0.3 s";
        QTest::addRow("chosen") << 4 << "mic: another microphone was chosen; restarting it in 0.3 s";
    }

    void restartReasons()
    {
        QFETCH(int, trigger);
        QFETCH(QString, line);
        LogCapture log;
        Rig rig;
        rig.start();
        switch (trigger) {
        case 0:
            rig.hardware.loseDevice(builtIn);
            break;
        case 3:
            rig.hardware.fireDefault();
            break;
        case 4:
            // Going back to no choice counts as choosing, even though nothing had been stored.
            rig.devices.choose(std::nullopt);
            break;
        }
        rig.settle();
        // The clock isn't moved, so only the announcement is checked here and the restart itself
        // never runs.
        QCOMPARE(restartLines(log), QStringList{line});
    }

    void unpluggedChosenDeviceFallsBackToTheDefault()
    {
        LogCapture log;
        Rig rig;
        rig.prefs->setValue(QLatin1String(Preferences::Key::micDeviceUID), QStringLiteral("usb"));
        rig.start();
        QCOMPARE(rig.hardware.started(), QStringList{usb});
        // Taken off the list before the loss is reported, so the restart can't find it and falls
        // back to the built-in default.
        rig.hardware.setDevices({twoDevices().first()});
        rig.hardware.loseDevice(usb);
        rig.settle();
        QCOMPARE(restartLines(log), QStringList{"mic: the microphone changed; restarting it in 0.3 s"});
        rig.advance(0.3);
        QCOMPARE(rig.hardware.started(), (QStringList{usb, builtIn}));
        // The stored choice stays; the next open tries it again.
        QCOMPARE(rig.devices.currentUID(), std::optional<QString>(QStringLiteral("usb")));
    }

    // The first restart comes after 0.3 s. Each failure then announces the next wait: 1, 2 and 4
    // s, and after that 5 s, a ceiling, since doubling again would give 8.
    void failedRestartsBackOff()
    {
        LogCapture log;
        Rig rig;
        rig.start();
        rig.hardware.setDevices({});
        rig.hardware.setDefaultDevice(std::nullopt);
        rig.hardware.loseDevice(builtIn);
        rig.settle();
        for (double delay : {0.3, 1.0, 2.0, 4.0, 5.0})
            rig.advance(delay);
        // Six announcements for five attempts: the first is logged before any attempt, and each of
        // the five failures adds one. The last 5.0 s wait is still pending here.
        QCOMPARE(restartLines(log), (QStringList{
                                        "mic: the microphone changed; restarting it in 0.3 s",
                                        "mic: retrying; restarting it in 1.0 s",
                                        "mic: retrying; restarting it in 2.0 s",
                                        "mic: retrying; restarting it in 4.0 s",
                                        "mic: retrying; restarting it in 5.0 s",
                                        "mic: retrying; restarting it in 5.0 s",
                                    }));
        QCOMPARE(log.messages(QStringLiteral("speech")).count("mic: restart failed: No microphone found"), 5);

        // One success resets the series.
        rig.hardware.setDevices(twoDevices());
        rig.hardware.setDefaultDevice(builtIn);
        // Runs out the wait still pending from above, this time with a device to open.
        rig.advance(5.0);
        QCOMPARE(rig.hardware.started(), (QStringList{builtIn, builtIn}));
        rig.hardware.setDevices({});
        rig.hardware.setDefaultDevice(std::nullopt);
        rig.hardware.loseDevice(builtIn);
        rig.settle();
        rig.advance(0.3);
        // Skips the six lines checked above; the successful restart added none. The waits begin at
        // 0.3 and 1.0 s again and don't carry on at 5.
        QCOMPARE(restartLines(log).mid(6), (QStringList{
                                               "mic: the microphone changed; restarting it in 0.3 s",
                                               "mic: retrying; restarting it in 1.0 s",
                                           }));
    }

    void watchdogRestartsASilentDevice()
    {
        LogCapture log;
        Rig rig;
        rig.start();
        // Audio every second keeps it quiet.
        for (int second = 0; second < 5; ++second) {
            // Rendered before the clock moves, so the buffers arrive at 0, 1, 2, 3 and 4 s and the
            // loop ends at 5 s.
            rig.hardware.render(tone());
            rig.advance(1);
        }
        QVERIFY(restartLines(log).isEmpty());
        // The last buffer came at 4 s; the tick at 8 s sees a gap of 4 s.
        for (int second = 5; second < 8; ++second)
            rig.advance(1);
        // The single line names 4 s, so the 3 s of silence reached at 7 s were not yet enough.
        QCOMPARE(restartLines(log), QStringList{"mic: no audio from the microphone for 4 s; restarting it in 0.3 s"});
        rig.advance(0.3);
        QCOMPARE(rig.hardware.started(), (QStringList{builtIn, builtIn}));
    }

    void hangingOpenReleasesStartAfterTwoSeconds()
    {
        LogCapture log;
        Rig rig;
        // Set before the start, which is then called directly: Rig::start would wait for it to
        // finish, and it can't until the clock moves.
        rig.hardware.hang();
        // The start waits suspended: the main thread runs on meanwhile.
        QCoro::Task<> starting = rig.mic->start([](const QByteArray &, float) {});
        QCoreApplication::processEvents();
        QVERIFY(!starting.isReady());
        // Just short of the limit. Only events are processed, not the queue drained, because the
        // queue is stuck in the open until release().
        rig.clock.advance(1.9);
        QCoreApplication::processEvents();
        QVERIFY(!starting.isReady());
        rig.clock.advance(0.1);
        // The start ends without an exception although no device is open yet; the open carries on
        // in the background.
        TestSupport::waitFor(std::move(starting));
        QVERIFY(log.messages(QStringLiteral("speech"))
                    .contains(QStringLiteral("mic: PulseAudio hasn't answered in 2 s; carrying on without waiting")));

        // While the queue stays stuck, the watchdog says so every 30 s.
        for (int second = 0; second < 65; ++second) {
            // Covers 65 s, enough for the reports at 30 and 60 s and too short for one at 90.
            rig.clock.advance(1);
            QCoreApplication::processEvents();
        }
        QStringList busy;
        for (const QString &line : log.messages(QStringLiteral("speech"))) {
            if (line.contains(QLatin1String("still busy")))
                busy.append(line);
        }
        QCOMPARE(busy, (QStringList{"mic: no audio for 30 s, and PulseAudio is still busy",
                                    "mic: no audio for 60 s, and PulseAudio is still busy"}));
        rig.hardware.release();
        rig.settle();
        // The open that had been stuck is the one that completes: one entry, so giving up the wait
        // didn't lead to a second attempt.
        QCOMPARE(rig.hardware.started(), QStringList{builtIn});
    }

    void stopWhileStartingEndsTheStartQuietly()
    {
        Rig rig;
        rig.hardware.hang();
        QCoro::Task<> starting = rig.mic->start([](const QByteArray &, float) {});
        rig.mic->stop();
        // Must return without throwing: a start cut short by stop isn't reported as a failure.
        TestSupport::waitFor(std::move(starting));
        // Neither the watchdog nor the start's own wait is left running.
        QCOMPARE(rig.clock.activeTimers(), 0);
        // The open can get through only now, after the stop. Whatever it produces has to be closed
        // again, which the counts below check.
        rig.hardware.release();
        rig.settle();
        QCOMPARE(rig.hardware.openStreams(), 0);
        QCOMPARE(rig.hardware.listenerCount(), 0);
    }

    void stopCancelsAPendingRestart()
    {
        LogCapture log;
        Rig rig;
        rig.start();
        rig.hardware.loseDevice(builtIn);
        rig.settle();
        rig.mic->stop();
        rig.settle();
        // Counted after the stop has settled, so anything logged later would come from a timer
        // that outlived it.
        const int lines = log.messages(QStringLiteral("speech")).size();
        // The first step covers the pending 0.3 s restart, and the 10 s go well past the 4 s of
        // silence that would set off the watchdog.
        rig.advance(0.3);
        rig.advance(10);
        QCOMPARE(rig.hardware.started(), QStringList{builtIn});
        QCOMPARE(rig.hardware.openStreams(), 0);
        QCOMPARE(log.messages(QStringLiteral("speech")).size(), lines);
    }

    void choosingAnnounces()
    {
        auto prefs = Preferences::inMemory();
        MicDevices devices(*prefs);
        QSignalSpy spy(&devices, &MicDevices::micDeviceChanged);
        devices.setCurrentUID(QStringLiteral("usb"));
        QCOMPARE(devices.currentUID(), std::optional<QString>(QStringLiteral("usb")));
        devices.choose(QStringLiteral("usb"));
        // Two calls with the same uid give two signals: an unchanged value is announced as well.
        QCOMPARE(spy.count(), 2);
        devices.choose(std::nullopt);
        // Choosing nothing removes the key and doesn't store an empty uid.
        QVERIFY(!prefs->contains(QLatin1String(Preferences::Key::micDeviceUID)));
        QCOMPARE(devices.currentUID(), std::nullopt);
        QCOMPARE(spy.count(), 3);
    }

    void choosingTheSameDeviceRestartsAgain()
    {
        LogCapture log;
        Rig rig;
        rig.start();
        // Both rounds choose the same device, and the second finds it already in use. Moving on by
        // 0.3 s each time lets one restart finish before the next choice, as the two would
        // otherwise merge.
        for (int round = 0; round < 2; ++round) {
            rig.devices.choose(QStringLiteral("usb"));
            rig.settle();
            rig.advance(0.3);
        }
        QCOMPARE(restartLines(log).count("mic: another microphone was chosen; restarting it in 0.3 s"), 2);
        QCOMPARE(rig.hardware.started(), (QStringList{builtIn, usb, usb}));
    }

    void listsInputDevices()
    {
        FakeAudioHardware hardware;
        // Hardware without devices gives an empty list, not an error.
        QCOMPARE(MicDevices::list(hardware), QList<MicDevices::Device>{});
        auto devices = twoDevices();
        // A device without a name is listed under its uid, as the second entry expected below
        // shows.
        devices[1].name.clear();
        hardware.setDevices(devices);
        QCOMPARE(MicDevices::list(hardware), (QList<MicDevices::Device>{
                                                 {"builtin", "Built-in Microphone"},
                                                 {"usb", "usb"},
                                             }));
        // Equal devices must have equal hashes, or they couldn't serve as keys in a QHash or QSet.
        QCOMPARE(qHash(MicDevices::Device{"a", "b"}), qHash(MicDevices::Device{"a", "b"}));
    }

    void grantsAccess()
    {
        Rig rig;
        bool granted = false;
        rig.mic->requestAccess([&](bool answer) { granted = answer; });
        // Nothing is settled in between, so the answer has to come before requestAccess returns.
        QVERIFY(granted);
    }
};

QTEST_GUILESS_MAIN(TestMicInput)
#include "tst_micinput.moc"
