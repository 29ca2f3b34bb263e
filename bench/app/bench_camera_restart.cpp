// The real Quillo feeding the real camera process, and the camera killed and
// started again under it: the time from the new camera's "listening" to the
// app's "first frame sent to camera" on the new link, without restarting the
// app. Goal: under 1100 ms (the sink's retry interval of a second, and a
// frame's slack). Quillo runs offscreen, installed at one of the app's paths
// under a temporary applications root, with a home of its own.
#include "../TimedRuns.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr double kGoalMs = 1100;

struct Rig
{
    QTemporaryDir runtime{QStringLiteral("/tmp/kbq-XXXXXX")};
    QTemporaryDir root;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<QProcess> camera;
    QProcess app;
    QByteArray appLog;
    QString error;

    Rig()
    {
        const QString macos = root.path() + QStringLiteral("/Applications/Quillo.app/Contents/MacOS");
        const QString installed = macos + QStringLiteral("/Quillo");
        if (!QDir().mkpath(macos) || !QFile::copy(QStringLiteral(QUILLO_BINARY), installed)) {
            error = QStringLiteral("cannot install Quillo");
            return;
        }
        QFile(installed).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        if (!startCamera()) {
            error = QStringLiteral("the camera did not start");
            return;
        }
        QProcessEnvironment appEnv = env;
        appEnv.insert(QStringLiteral("HOME"), home.path());
        appEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(appEnv);
        app.setWorkingDirectory(home.path());
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(installed);
        if (!Bench::waitForOutput(app, appLog, "first frame sent to camera"))
            error = QStringLiteral("Quillo sent the camera no frame");
    }

    ~Rig()
    {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            app.waitForFinished(10000);
        }
        if (camera && camera->state() != QProcess::NotRunning) {
            camera->terminate();
            camera->waitForFinished(5000);
        }
    }

    bool startCamera()
    {
        camera = std::make_unique<QProcess>();
        camera->setProcessEnvironment(env);
        camera->setProcessChannelMode(QProcess::MergedChannels);
        camera->start(QStringLiteral(KESTRO_CAMERA), {QStringLiteral("--applications-root"), root.path()});
        QByteArray log;
        return Bench::waitForOutput(*camera, log, "camera listening on");
    }
};

void BM_CameraRestartToTheAppsFirstFrame(benchmark::State &state)
{
    Rig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    for (auto _ : state) {
        // Well into the stream, as a camera that ends in a call.
        QThread::msleep(1200);
        rig.camera->kill();
        rig.camera->waitForFinished(5000);
        rig.app.readAll();
        rig.appLog.clear();
        if (!rig.startCamera()) {
            state.SkipWithError("the camera did not start again");
            return;
        }
        QElapsedTimer sinceRestart;
        sinceRestart.start();
        if (!Bench::waitForOutput(rig.app, rig.appLog, "first frame sent to camera")) {
            state.SkipWithError("Quillo did not link up again");
            return;
        }
        state.SetIterationTime(double(sinceRestart.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_CameraRestartToTheAppsFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runTimedBenchmarks(argc, argv, [](const FigureReporter::Run &, double ms) {
        return Bench::goalLine("camera started again to Quillo's first frame on the new link", ms, kGoalMs);
    });
}
