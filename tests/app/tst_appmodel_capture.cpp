#include "app/AppModel.h"
#include "app/AppServices.h"
#include "platform/audio/PulseAudioHardware.h"
#include "platform/base/Preferences.h"
#include "support/DevBackend.h"
#include "support/FakeAudioHardware.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The process behind the private sound server's socket, by the socket's peer
// credentials; 0 when there is none. Only the server scripts/with-sound-server
// started names itself so ("unix:<path>"): whatever else PULSE_SERVER may name
// is the person's, never to be stopped.
pid_t soundServerPid()
{
    const QByteArray server = qgetenv("KESTRO_TEST_SOUND_SERVER");
    if (!server.startsWith("unix:"))
        return 0;
    const QByteArray path = server.mid(5);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return 0;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
            pid = peer.pid;
    }
    ::close(fd);
    return pid;
}

// Does `letGo` on a thread of its own if it is not destroyed within the
// project's hang deadline: what a check that waits would wait for comes then,
// and the test can tell it waited instead of hanging.
class Watchdog
{
public:
    explicit Watchdog(std::function<void()> letGo)
        : m_thread([this, letGo = std::move(letGo)] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::milliseconds(TestSupport::hangMs), [this] { return m_over; })) {
                m_fired = true;
                letGo();
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    bool fired() const
    {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    bool m_fired = false;
    std::thread m_thread;
};

} // namespace

// Capture as the root object wires it, on a fake sound system: both inputs
// start with the capture, and the call check switches them from the live
// meeting and the "systemAudioOn" setting, at once when a meeting starts or
// ends. The check never waits on the sound server, here shown against the
// private one, stopped.
class TestAppModelCapture : public QObject
{
    Q_OBJECT

    struct Rig
    {
        QTemporaryDir data;
        // The 2-second call check runs only when a test moves this clock.
        ManualClock clock;
        FakeHttpServer server;
        DevBackend backend{server};
        AppServices services{AppServices::inMemory(data.path())};
        FakeAudioHardware *audio = nullptr;
        std::unique_ptr<AppModel> model;

        explicit Rig(QVariantMap prefs = {}, std::unique_ptr<AudioHardware> hardware = {})
        {
            server.listen();
            if (!hardware) {
                auto fake = std::make_unique<FakeAudioHardware>();
                fake->setDevices(
                    {{QStringLiteral("mic"), QStringLiteral("Microphone"), AudioFormat{48000, 1, SampleType::Float32}}});
                fake->setDefaultDevice(QStringLiteral("mic"));
                AudioProcess zoom;
                zoom.object = 4711;
                zoom.pid = 4711;
                zoom.bundleID = QStringLiteral("zoom");
                zoom.runningInput = true;
                fake->setProcesses({zoom});
                audio = fake.get();
                hardware = std::move(fake);
            }
            services.audio = std::move(hardware);
            services.clock = &clock;
            prefs.insert(QStringLiteral("apiBase"), server.url().toString());
            services.prefs = Preferences::inMemory(prefs);
            model = std::make_unique<AppModel>(services);
        }

        void signIn()
        {
            TestSupport::waitFor(model->account()->redeem(QStringLiteral("invite")));
            QCOMPARE(model->account()->state(), Account::State::SignedIn);
        }
    };

private slots:
    void startStartsCaptureOnce()
    {
        Rig rig;
        QVERIFY(rig.model->permissionsAsked());
        QVERIFY(!rig.model->isCapturing());
        rig.model->start();
        QVERIFY(rig.model->isCapturing());
        for (SpeechStreamer *streamer : rig.model->streamers())
            QTRY_COMPARE(streamer->stateKind(), SpeechStreamer::StateKind::WaitingForCall);
        // No call yet, so no input runs.
        QVERIFY(rig.audio->started().isEmpty());
        rig.model->startCapturing();
        QVERIFY(rig.audio->started().isEmpty());
    }

    void callCheckSwitchesTheInputs_data()
    {
        QTest::addColumn<QVariant>("systemAudioOn");
        QTest::addColumn<bool>("hearsTheCall");
        QTest::addRow("call audio by default") << QVariant() << true;
        QTest::addRow("call audio on") << QVariant(true) << true;
        QTest::addRow("call audio off") << QVariant(false) << false;
    }

    void callCheckSwitchesTheInputs()
    {
        QFETCH(QVariant, systemAudioOn);
        QFETCH(bool, hearsTheCall);
        QVariantMap prefs;
        if (systemAudioOn.isValid())
            prefs.insert(QStringLiteral("systemAudioOn"), systemAudioOn);
        Rig rig(prefs);
        rig.signIn();
        rig.model->start();

        // Without a live meeting neither speaker is heard, whoever holds the microphone.
        rig.model->checkCall();
        QTest::qWait(100);
        QVERIFY(rig.audio->started().isEmpty());
        QVERIFY(rig.audio->tapsMade().isEmpty());

        rig.model->meetings()->newMeeting();
        QTRY_VERIFY(rig.model->meetings()->liveID());
        rig.model->checkCall();
        // "me" opens the microphone; "them" taps the app holding it.
        QTRY_COMPARE(rig.audio->started(), QStringList{QStringLiteral("mic")});
        if (hearsTheCall) {
            QTRY_COMPARE(rig.audio->tapsMade(), QList<QList<std::uint32_t>>{{4711}});
        } else {
            QTest::qWait(200);
            QVERIFY(rig.audio->tapsMade().isEmpty());
        }
    }

    void streamersFollowTheLiveMeetingAtOnce()
    {
        Rig rig;
        rig.signIn();
        rig.model->start();
        for (SpeechStreamer *streamer : rig.model->streamers())
            QTRY_COMPARE(streamer->stateKind(), SpeechStreamer::StateKind::WaitingForCall);

        // The clock stands still: only the meeting's start can switch the streamers.
        rig.model->meetings()->newMeeting();
        QTRY_COMPARE(rig.audio->started(), QStringList{QStringLiteral("mic")});
        QTRY_COMPARE(rig.audio->liveTaps(), 1);
        // The sound server has opened the inputs; the streamers count as on once
        // their inputs have settled, a turn of the event loop later.
        QTRY_VERIFY(rig.model->mic()->isOn());
        QTRY_VERIFY(rig.model->callAudio()->isOn());

        // And its end switches them off, the other side's stream with them.
        rig.model->meetings()->endMeeting();
        QTRY_VERIFY(!rig.model->meetings()->liveID());
        QTRY_COMPARE(rig.audio->liveTaps(), 0);
        QTRY_COMPARE(rig.audio->openStreams(), 0);
        QVERIFY(!rig.model->mic()->isOn());
        QVERIFY(!rig.model->callAudio()->isOn());
    }

    // A sound server that never answers: the checks return all the same. Were
    // one to wait for the answer, it would return only once a watchdog lets
    // the answer come, which it does only when the test has waited as long as
    // a hang. (How long a check takes is bench_app_call_check's figure.)
    void callCheckDoesNotWaitForTheSoundServer()
    {
        Rig rig;
        rig.model->start();
        rig.audio->hang();
        const auto release = qScopeGuard([&] { rig.audio->release(); });
        {
            const Watchdog watchdog([&] { rig.audio->release(); });
            for (int run = 0; run < 3; ++run)
                rig.model->checkCall();
            QVERIFY2(!watchdog.fired(), "a check waited for the sound server's answer");
        }
        // One question at a time: runs meanwhile use the last answer.
        QTRY_COMPARE(rig.audio->processReads(), 1);
        QTest::qWait(50);
        QCOMPARE(rig.audio->processReads(), 1);
        // Once the answer has landed, the next run asks again.
        rig.audio->release();
        QTRY_VERIFY((rig.model->checkCall(), rig.audio->processReads() >= 2));
    }

    // The real sound server, stopped: each check returns while it still says
    // nothing, and the main thread's loop turns after each.
    void callCheckRunsWhileTheSoundServerIsStopped()
    {
        const pid_t server = soundServerPid();
        if (server <= 0) {
            if (qEnvironmentVariableIsSet("KESTRO_SOUND_SERVER_REQUIRED"))
                QFAIL("scripts/with-sound-server set no sound server socket that answers");
            QSKIP("needs the private sound server of scripts/with-sound-server");
        }
        auto pulse = std::make_unique<PulseAudioHardware>();
        QVERIFY(pulse->isReachable());
        Rig rig({}, std::move(pulse));
        rig.model->start();
        rig.model->checkCall();

        QCOMPARE(::kill(server, SIGSTOP), 0);
        const auto resume = qScopeGuard([&] { ::kill(server, SIGCONT); });
        int turns = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, [&] { ++turns; });
        heartbeat.start(10);
        const Watchdog watchdog([server] { ::kill(server, SIGCONT); });
        for (int run = 0; run < 3; ++run) {
            rig.model->checkCall();
            const int before = turns;
            QVERIFY(TestSupport::waitUntil([&] { return turns > before; }));
        }
        QVERIFY2(!watchdog.fired(), "a check waited for the stopped sound server");
    }
};

QTEST_GUILESS_MAIN(TestAppModelCapture)
#include "tst_appmodel_capture.moc"
