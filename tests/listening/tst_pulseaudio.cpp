#include "listening/CallAudioInput.h"
#include "platform/base/Clock.h"
#include "listening/MicDevices.h"
#include "listening/MicInput.h"
#include "listening/MicUsers.h"
#include "listening/PCM16k.h"
#include "platform/base/Preferences.h"
#include "platform/audio/PulseAudioHardware.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <mutex>

// The PulseAudio layer against a real server: scripts/test starts a private one
// (scripts/with-sound-server) with a virtual microphone "kestro_mic" playing a
// 440 Hz tone and a silent output. Without a reachable server every case skips,
// unless that script asked for one.

namespace {

// What an input handed on, gathered from its capture thread.
struct Collected
{
    std::mutex lock;
    QByteArray pcm;
    int chunks = 0;
    int oddChunks = 0; // smaller than a chunk, or not whole samples
    float loudest = -120;

    AudioSink::Callback handler()
    {
        return [this](const QByteArray &chunk, float level) {
            std::lock_guard guard(lock);
            pcm.append(chunk);
            ++chunks;
            if (chunk.size() < PCM16k::chunkBytes || chunk.size() % 2 != 0)
                ++oddChunks;
            loudest = std::max(loudest, level);
        };
    }
    qsizetype bytes()
    {
        std::lock_guard guard(lock);
        return pcm.size();
    }
    float loudestLevel()
    {
        std::lock_guard guard(lock);
        return loudest;
    }
};

// The tone's frequency as heard at 16 kHz, from its upward zero crossings.
double frequencyAt16k(const QByteArray &pcm)
{
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    int crossings = 0;
    for (qsizetype i = 1; i < count; ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return crossings / (count / double(PCM16k::sampleRate));
}

// A 16-bit mono WAV of a tone, for when there is no speech synthesiser.
bool writeToneWav(const QString &path)
{
    const int rate = 22050;
    QByteArray data;
    for (int i = 0; i < rate; ++i) {
        const qint16 sample = static_cast<qint16>(12000 * std::sin(2 * M_PI * 330 * i / rate));
        data.append(reinterpret_cast<const char *>(&sample), 2);
    }
    auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    QByteArray wav = "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
                     le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data.size()) + data;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

bool listed(const QList<MicUsers::User> &users, qint64 pid)
{
    return std::any_of(users.cbegin(), users.cend(), [&](const MicUsers::User &user) { return user.object == pid; });
}

bool known(const QList<AudioProcess> &processes, qint64 pid)
{
    return std::any_of(processes.cbegin(), processes.cend(),
                       [&](const AudioProcess &process) { return process.object == pid; });
}

// What the call audio said it hears, from its latest line: the names, or
// "nobody" after "no call app to hear"; empty before either.
QString hearing(const LogCapture &log)
{
    const QStringList lines = log.messages(QStringLiteral("speech"));
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->startsWith(QLatin1String("call audio: hearing ")))
            return line->mid(int(qstrlen("call audio: hearing ")));
        if (*line == QLatin1String("call audio: no call app to hear"))
            return QStringLiteral("nobody");
    }
    return {};
}

// A child process that is stopped, within a bound, however the test ends.
struct Child
{
    QProcess process;
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(TestSupport::hangMs);
            }
        }
    }
};

} // namespace

class TestPulseAudio : public QObject
{
    Q_OBJECT

    std::unique_ptr<PulseAudioHardware> m_hardware;
    QTemporaryDir m_dir;
    bool m_testMic = false; // the virtual microphone of scripts/with-sound-server is there

private slots:
    void initTestCase()
    {
        m_hardware = std::make_unique<PulseAudioHardware>();
        if (!m_hardware->isReachable()) {
            if (qEnvironmentVariableIsSet("KESTRO_SOUND_SERVER_REQUIRED"))
                QFAIL("scripts/with-sound-server started no sound server that answers");
            QSKIP("no sound server is reachable (scripts/test starts one and sets PULSE_SERVER)");
        }
        QVERIFY(m_dir.isValid());
        m_testMic = m_hardware->inputFormat(QStringLiteral("kestro_mic")).has_value();
    }

    void listsInputDevicesWithoutMonitors()
    {
        const QList<MicDevices::Device> devices = MicDevices::list(*m_hardware);
        QVERIFY(!devices.isEmpty());
        for (const MicDevices::Device &device : devices) {
            QVERIFY2(!device.id.endsWith(QLatin1String(".monitor")), qPrintable(device.id));
            QVERIFY(m_hardware->inputFormat(device.id));
        }
        QVERIFY(m_hardware->defaultInputUID());
        if (m_testMic) {
            QVERIFY(std::any_of(devices.cbegin(), devices.cend(),
                                [](const MicDevices::Device &device) { return device.id == "kestro_mic"; }));
            QVERIFY(!m_hardware->inputFormat(QStringLiteral("kestro_speaker.monitor")));
        }
        QVERIFY(!m_hardware->inputFormat(QStringLiteral("no such device")));
    }

    void microphoneDelivers16kHzChunks()
    {
        LogCapture log;
        auto prefs = Preferences::inMemory();
        if (m_testMic)
            prefs->setValue(QLatin1String(Preferences::Key::micDeviceUID), QStringLiteral("kestro_mic"));
        Collected got;
        MicDevices devices(*prefs);
        MicInput mic(*m_hardware, devices, Clock::system());
        TestSupport::waitFor(mic.start(got.handler()));
        // A second of audio, with room for a slow machine.
        QTRY_VERIFY(got.bytes() >= PCM16k::bytesPerSecond);
        mic.stop();
        mic.drain();
        QCOMPARE(got.oddChunks, 0);
        if (m_testMic) {
            const QStringList opened = log.messages(QStringLiteral("speech"))
                                           .filter(QRegularExpression(QStringLiteral("^mic: on .+, 48000 Hz, 1 ch$")));
            QCOMPARE(opened.size(), 1);
            // The 440 Hz tone is still 440 Hz once the audio is at 16 kHz.
            const double hz = frequencyAt16k(got.pcm);
            QVERIFY2(std::abs(hz - 440) < 15, qPrintable(QString::number(hz)));
            QVERIFY(got.loudestLevel() > -30);
        }
        // Once stopped, nothing more arrives.
        const qsizetype after = got.bytes();
        QTest::qWait(300);
        QCOMPARE(got.bytes(), after);
    }

    void microphoneFollowsTheServersDevices()
    {
        if (!m_testMic)
            QSKIP("needs the virtual microphone of scripts/with-sound-server");
        LogCapture log;
        auto prefs = Preferences::inMemory();
        Collected got;
        MicDevices devices(*prefs);
        MicInput mic(*m_hardware, devices, Clock::system());
        TestSupport::waitFor(mic.start(got.handler()));
        QTRY_VERIFY(got.bytes() > 0);

        // A second microphone becomes the default: the capture moves over.
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                              QStringLiteral("source_name=kestro_mic2"), QStringLiteral("rate=32000"),
                                              QStringLiteral("frequency=880")});
        QVERIFY(pactl.waitForFinished(TestSupport::hangMs));
        const QByteArray module = pactl.readAllStandardOutput().trimmed();
        QVERIFY2(!module.isEmpty(), pactl.readAllStandardError().constData());
        const auto unload = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::fromLatin1(module)});
            QProcess::execute(QStringLiteral("pactl"),
                              {QStringLiteral("set-default-source"), QStringLiteral("kestro_mic")});
        });
        QCOMPARE(QProcess::execute(QStringLiteral("pactl"),
                                   {QStringLiteral("set-default-source"), QStringLiteral("kestro_mic2")}),
                 0);
        QTRY_VERIFY(log.messages(QStringLiteral("speech"))
                        .contains(QStringLiteral("mic: the default microphone changed; restarting it in 0.3 s")));
        QTRY_VERIFY(!log.messages(QStringLiteral("speech")).filter(QStringLiteral(", 32000 Hz, 1 ch")).isEmpty());

        // It goes away: the capture falls back to the other one.
        QCOMPARE(
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::fromLatin1(module)}), 0);
        QTRY_COMPARE(log.messages(QStringLiteral("speech")).filter(QStringLiteral(", 48000 Hz, 1 ch")).size(), 2);
        const QStringList restarts = log.messages(QStringLiteral("speech")).filter(QStringLiteral("restarting it in"));
        QCOMPARE(restarts.size(), 2);
        QVERIFY2(restarts.last() == QLatin1String("mic: the microphone changed; restarting it in 0.3 s") ||
                     restarts.last() == QLatin1String("mic: the default microphone changed; restarting it in 0.3 s"),
                 qPrintable(restarts.last()));
        const qsizetype before = got.bytes();
        QTRY_VERIFY(got.bytes() > before + PCM16k::chunkBytes);
        mic.stop();
        mic.drain();
    }

    void recorderIsAMicrophoneUser()
    {
        Child player;
        const QString wav = m_dir.filePath(QStringLiteral("tone.wav"));
        QVERIFY(writeToneWav(wav));
        Child recorder;
        recorder.process.start(QStringLiteral("parecord"),
                               {QStringLiteral("--file-format=wav"), m_dir.filePath(QStringLiteral("heard.wav"))});
        QVERIFY(recorder.process.waitForStarted(TestSupport::hangMs));
        // A player that only plays is a process of the server, but no microphone user.
        player.process.start(QStringLiteral("paplay"), {wav});
        QVERIFY(player.process.waitForStarted(TestSupport::hangMs));

        const qint64 pid = recorder.process.processId();
        QTRY_VERIFY(listed(MicUsers::current(*m_hardware), pid));
        QTRY_VERIFY(known(m_hardware->processes(), player.process.processId()) ||
                    player.process.state() == QProcess::NotRunning);
        QVERIFY(!listed(MicUsers::current(*m_hardware), player.process.processId()));
        const QStringList names = MicUsers::names(*m_hardware);
        QVERIFY2(names.contains(QStringLiteral("pacat")) || names.contains(QStringLiteral("parecord")),
                 qPrintable(names.join(", ")));
        // The app's own capture is never listed.
        QVERIFY(!listed(MicUsers::current(*m_hardware), QCoreApplication::applicationPid()));

        recorder.process.terminate();
        QVERIFY(recorder.process.waitForFinished(TestSupport::hangMs));
        QTRY_VERIFY(!listed(MicUsers::current(*m_hardware), pid));
    }

    void callAudioHearsTheCallApp()
    {
        // The other side of the call: speech when there is a synthesiser.
        const QString wav = m_dir.filePath(QStringLiteral("speech.wav"));
        const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
        if (espeak.isEmpty() ||
            QProcess::execute(espeak, {QStringLiteral("-w"), wav,
                                       QStringLiteral("Hello from the other side of the call. Can you hear me?")}) != 0)
            QVERIFY(writeToneWav(wav));

        LogCapture log;
        Collected got;
        CallAudioInput input(*m_hardware, Clock::system());
        TestSupport::waitFor(input.start(got.handler()));

        // Something that plays without holding the microphone is not heard.
        Child player;
        player.process.start(QStringLiteral("paplay"), {wav});
        QVERIFY(player.process.waitForStarted(TestSupport::hangMs));
        QTest::qWait(2500);
        QCOMPARE(got.bytes(), 0);

        Child call;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_PROP"), QStringLiteral("application.id=org.example.StandInCall"));
        call.process.setProcessEnvironment(env);
        // It holds the microphone first and plays only after the tap is made, so
        // the tap has to follow a playback stream that comes later.
        call.process.start(QStringLiteral(KESTRO_STANDIN_CALL), {wav, QStringLiteral("300"), QStringLiteral("3")});
        QVERIFY(call.process.waitForStarted(TestSupport::hangMs));
        QTRY_VERIFY(call.process.canReadLine() || call.process.state() == QProcess::NotRunning);
        QCOMPARE(call.process.readLine().trimmed(), QByteArray("ready"));

        // Other test processes may hold the server's microphone at the same time,
        // so the stand-in is looked for among the names heard.
        QTRY_VERIFY(hearing(log).contains(QLatin1String("org.example.StandInCall")));
        const bool tappedBeforePlaying = got.bytes() == 0;
        // Its playback arrives, loud enough to be speech, as 16 kHz chunks.
        QTRY_VERIFY(got.bytes() >= PCM16k::bytesPerSecond && got.loudestLevel() > -40);
        QCOMPARE(got.oddChunks, 0);
        if (!tappedBeforePlaying)
            qWarning("the stand-in played before its tap was made; a later playback stream went untested");

        // It quits: dropped at the next refresh.
        call.process.terminate();
        QVERIFY(call.process.waitForFinished(TestSupport::hangMs));
        QTRY_VERIFY(!hearing(log).isEmpty() && !hearing(log).contains(QLatin1String("StandInCall")));
        input.stop();
        input.drain();
    }
};

QTEST_GUILESS_MAIN(TestPulseAudio)
#include "tst_pulseaudio.moc"
