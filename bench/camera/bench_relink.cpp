// How soon the app's side of the virtual camera follows the camera process:
// - a camera killed mid-stream is noticed by the sink with its next frame:
//   from the kill to the status "Quillo camera not found" (goal under 500 ms);
// - a camera started again is linked within the second the retry rule allows:
//   from the camera's "listening" to the status "Sending" (goal under 1100 ms);
// - the render loop, asleep through the sink's back-off while nothing takes its
//   frames, wakes for a camera whose socket appears: from the socket's file to
//   the first frame (goal under 1000 ms).
// The first two with the real camera process and the real sink in a program of
// its own (kestro-camera-sink, installed at the app's path); the third with the
// real render loop and a sink that only counts.
#include "TimedRuns.h"

#include "camera/Compositor.h"
#include "camera/FrameSink.h"
#include "platform/base/Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

// The camera process, and the sink program at one of the app's paths.
struct Rig
{
    QTemporaryDir runtime{QStringLiteral("/tmp/kbl-XXXXXX")};
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<QProcess> camera;
    std::unique_ptr<QProcess> sink;
    QByteArray sinkOut;
    QString error;

    Rig()
    {
        const QString macos = root.path() + QStringLiteral("/Applications/Quillo.app/Contents/MacOS");
        const QString installed = macos + QStringLiteral("/Quillo");
        if (!QDir().mkpath(macos) || !QFile::copy(QStringLiteral(KESTRO_CAMERA_SINK), installed)) {
            error = QStringLiteral("cannot install the sink");
            return;
        }
        QFile(installed).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        if (!startCamera()) {
            error = QStringLiteral("the camera did not start");
            return;
        }
        sink = std::make_unique<QProcess>();
        sink->setProcessEnvironment(env);
        sink->start(installed);
        if (!printed("status Sending to the Quillo camera\n"))
            error = QStringLiteral("the sink did not link");
    }

    ~Rig()
    {
        for (QProcess *process : {sink.get(), camera.get()}) {
            if (process && process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(5000);
            }
        }
    }

    bool startCamera()
    {
        camera = std::make_unique<QProcess>();
        camera->setProcessEnvironment(env);
        camera->setProcessChannelMode(QProcess::MergedChannels);
        camera->start(QStringLiteral(KESTRO_CAMERA), {QStringLiteral("--applications-root"), root.path()});
        QByteArray log;
        return Bench::spinUntil([&] {
            camera->waitForReadyRead(1);
            log += camera->readAll();
            return log.contains("camera listening on");
        });
    }

    void killCamera()
    {
        camera->kill();
        camera->waitForFinished(5000);
        camera.reset();
    }

    // Whether the sink printed `text` since its output was last cleared.
    bool printed(const char *text)
    {
        return Bench::spinUntil([&] {
            sink->waitForReadyRead(1);
            sinkOut += sink->readAllStandardOutput();
            return sinkOut.contains(text);
        });
    }
};

void BM_KilledCameraNoticed(benchmark::State &state)
{
    Rig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    for (auto _ : state) {
        // Well into the stream: the last connection attempt is over a second old.
        QThread::msleep(1200);
        rig.sinkOut.clear();
        QElapsedTimer sinceKill;
        sinceKill.start();
        rig.killCamera();
        if (!rig.printed("status Quillo camera not found\n")) {
            state.SkipWithError("the sink did not notice");
            return;
        }
        state.SetIterationTime(double(sinceKill.nsecsElapsed()) / 1e9);
        if (rig.sinkOut.contains("Reconnecting")) {
            state.SkipWithError("the sink waited out a full queue");
            return;
        }
        if (!rig.startCamera() || !rig.printed("status Sending to the Quillo camera\n")) {
            state.SkipWithError("the sink did not link again");
            return;
        }
    }
}
BENCHMARK(BM_KilledCameraNoticed)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RestartedCameraRelinked(benchmark::State &state)
{
    Rig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    for (auto _ : state) {
        rig.sinkOut.clear();
        rig.killCamera();
        if (!rig.printed("status Quillo camera not found\n")) {
            state.SkipWithError("the sink did not notice");
            return;
        }
        rig.sinkOut.clear();
        if (!rig.startCamera()) {
            state.SkipWithError("the camera did not start");
            return;
        }
        QElapsedTimer sinceRestart;
        sinceRestart.start();
        if (!rig.printed("status Sending to the Quillo camera\n")) {
            state.SkipWithError("the sink did not link again");
            return;
        }
        state.SetIterationTime(double(sinceRestart.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_RestartedCameraRelinked)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A sink that no camera answers until told, whose back-off asks for an hour:
// the loop sleeps the longest it may. A camera that starts shows in `folder`.
class FolderSink final : public FrameSink
{
public:
    explicit FolderSink(QString folder) : m_folder(std::move(folder)) {}

    void send(const QImage &) override { ++sent; }
    bool keepLinked() override
    {
        ++upkeeps;
        return answering.load();
    }
    double retryIn() const override { return 3600.0; }
    void retryNow() override {}
    QString watchedFolder() const override { return m_folder; }
    bool linked() const override { return answering.load(); }
    QString status() const override { return {}; }
    std::optional<bool> readWatching() override { return false; }

    std::atomic<bool> answering{false};
    std::atomic<int> upkeeps{0};
    std::atomic<int> sent{0};

private:
    const QString m_folder;
};

void BM_RenderLoopLinksACameraThatStarts(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir runtime;
        const QString folder = runtime.filePath(QStringLiteral("camera"));
        QDir().mkdir(folder);
        auto preferences = Preferences::inMemory();
        FolderSink sink(folder);
        Compositor compositor({preferences.get(), nullptr, nullptr, &sink, nullptr, true});
        compositor.start();
        if (!Bench::spinUntil([&] { return sink.upkeeps.load() >= 1; })) {
            state.SkipWithError("the render loop did not start");
            return;
        }
        // Asleep through its back-off.
        QThread::msleep(300);
        QElapsedTimer sinceSocket;
        sinceSocket.start();
        sink.answering = true;
        QFile socket(folder + QStringLiteral("/camera.sock"));
        socket.open(QIODevice::WriteOnly);
        socket.close();
        if (!Bench::spinUntil([&] { return sink.sent.load() > 0; })) {
            state.SkipWithError("the render loop slept through the camera's start");
            return;
        }
        state.SetIterationTime(double(sinceSocket.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_RenderLoopLinksACameraThatStarts)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runTimedBenchmarks(argc, argv, [](const FigureReporter::Run &run, double ms) {
        const std::string name = run.benchmark_name();
        if (name.find("Restarted") != std::string::npos)
            return Bench::goalLine("camera started again to the sink's \"Sending\"", ms, 1100);
        if (name.find("RenderLoop") != std::string::npos)
            return Bench::goalLine("camera's socket appearing to the render loop's first frame", ms, 1000);
        return Bench::goalLine("camera killed to the sink's \"not found\"", ms, 500);
    });
}
