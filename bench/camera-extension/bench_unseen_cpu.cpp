// What the camera process costs while the app feeds it 1280×720 frames at its
// frame rate (a feeder in the app's place, every 33 ms into a free slot), over
// a stretch of seconds after it settled: its CPU time, all threads, as
// milliseconds a minute, and its wake-ups a second, with the frames it took a
// second. Once with no loopback device and no viewer, where nobody can see a
// frame; once with a device (a plain file standing in for it) and nobody
// reading, where each frame is kept for a reader that comes.
// Goal with no device and no viewer: at most 100 ms of CPU a minute.
//   KESTRO_BENCH_SECONDS sets the stretch measured (30 by default).
#include "FigureReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace {

struct Rig
{
    QTemporaryDir runtime{QStringLiteral("/tmp/kbu-XXXXXX")};
    QTemporaryDir root;
    QTemporaryDir dev;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<QProcess> camera;
    std::unique_ptr<QProcess> feeder;
    QString installed;
    QByteArray cameraOutput;
    QString error;

    explicit Rig(bool device)
    {
        const QString macos = root.path() + QStringLiteral("/Applications/Quillo.app/Contents/MacOS");
        installed = macos + QStringLiteral("/Quillo");
        if (!QDir().mkpath(macos) || !QFile::copy(QStringLiteral(KESTRO_CAMERA_FEED), installed)) {
            error = QStringLiteral("cannot install the feeder");
            return;
        }
        QFile(installed).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // An empty device folder: no loopback device, whatever this machine has.
        env.insert(QStringLiteral("KESTRO_DEVICE_FOLDER"), dev.path());
        if (device) {
            const QString node = dev.filePath(QStringLiteral("video7"));
            QFile(node).open(QIODevice::WriteOnly);
            env.insert(QStringLiteral("KESTRO_VIDEO_DEVICE"), node);
        }
        camera = start(QStringLiteral(KESTRO_CAMERA), {QStringLiteral("--applications-root"), root.path()});
        if (!waitFor(*camera, "camera listening on", &cameraOutput)) {
            error = QStringLiteral("the camera did not start");
            return;
        }
    }

    ~Rig()
    {
        for (QProcess *process : {feeder.get(), camera.get()}) {
            if (process && process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(5000);
            }
        }
    }

    // Feeds for that long; false when the camera did not take the feeder.
    bool feed(double seconds)
    {
        feeder = start(installed, {QStringLiteral("--seconds"), QString::number(seconds)});
        QByteArray seen;
        return waitFor(*feeder, "feeding", &seen);
    }

    std::unique_ptr<QProcess> start(const QString &program, const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        return process;
    }

    static bool waitFor(QProcess &process, const char *text, QByteArray *seen)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            process.waitForReadyRead(100);
            *seen += process.readAll();
            if (seen->contains(text))
                return true;
        }
        return false;
    }
};

// The process's CPU time, all its threads, in nanoseconds.
std::optional<qint64> cpuNs(qint64 pid)
{
    clockid_t clock;
    timespec ts = {};
    if (::clock_getcpuclockid(pid_t(pid), &clock) != 0 || ::clock_gettime(clock, &ts) != 0)
        return std::nullopt;
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Times any of the process's threads went to sleep and woke up again.
qint64 wakeups(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
        }
    }
    return total;
}

void measure(benchmark::State &state, bool device)
{
    const double seconds = qEnvironmentVariableIsSet("KESTRO_BENCH_SECONDS")
                               ? qEnvironmentVariable("KESTRO_BENCH_SECONDS").toDouble()
                               : 30.0;
    constexpr double settleSeconds = 3.0;
    Rig rig(device);
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    if (!rig.feed(settleSeconds + seconds + 1)) {
        state.SkipWithError("the feeder was not taken");
        return;
    }
    const qint64 pid = rig.camera->processId();
    for (auto _ : state) {
        QThread::msleep(ulong(settleSeconds * 1000));
        const auto cpuBefore = cpuNs(pid);
        const qint64 wakeBefore = wakeups(pid);
        QElapsedTimer wall;
        wall.start();
        QThread::msleep(ulong(seconds * 1000));
        const auto cpuAfter = cpuNs(pid);
        const qint64 wakeAfter = wakeups(pid);
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        if (!cpuBefore || !cpuAfter) {
            state.SkipWithError("the camera's CPU clock cannot be read");
            return;
        }
        state.SetIterationTime(elapsed);
        state.counters["cpu_ms_per_min"] = double(*cpuAfter - *cpuBefore) / 1e6 * 60.0 / elapsed;
        state.counters["wakeups_per_s"] = double(wakeAfter - wakeBefore) / elapsed;
    }
    // The feeder ends on its own; the camera then counts the frames it took.
    rig.feeder->waitForFinished(int((settleSeconds + seconds + 10) * 1000));
    static const QRegularExpression stop(QStringLiteral("input stream stop after (\\d+) frames"));
    Rig::waitFor(*rig.camera, "input stream stop after", &rig.cameraOutput);
    const auto match = stop.match(QString::fromUtf8(rig.cameraOutput));
    state.counters["frames_per_s"] = match.hasMatch() ? match.captured(1).toDouble() / (settleSeconds + seconds + 1) : 0;
}

void BM_CameraNoDeviceNoViewer(benchmark::State &state)
{
    measure(state, false);
}
BENCHMARK(BM_CameraNoDeviceNoViewer)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_CameraWithDevice(benchmark::State &state)
{
    measure(state, true);
}
BENCHMARK(BM_CameraWithDevice)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.run_type != FigureReporter::Run::RT_Iteration || run.error_occurred)
            return std::nullopt;
        const bool unseen = run.benchmark_name().find("NoDevice") != std::string::npos;
        const double cpu = run.counters.at("cpu_ms_per_min");
        char text[240];
        std::snprintf(text, sizeof text,
                      "camera process, %s, the app sending every 33 ms, %.1f frames/s taken: %.0f ms CPU a "
                      "minute, %.0f wake-ups/s%s",
                      unseen ? "no device and no viewer" : "a device and nobody reading",
                      double(run.counters.at("frames_per_s")), cpu, double(run.counters.at("wakeups_per_s")),
                      unseen ? (cpu <= 100 ? " (goal at most 100 ms) met" : " (goal at most 100 ms) NOT MET") : "");
        return std::string(text);
    });
}
