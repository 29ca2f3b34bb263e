// A call app opening the camera while the app feeds it: the camera process with
// a stand-in of the loopback device (a plain file), a feeder in the app's place
// at one of the app's paths, and a reader process per run that opens the device
// and reads until its first frame. The figure is the time from the reader's open
// to the first frame that is the app's picture, not the placeholder.
// Goal: under 100 ms, with no placeholder frame before it.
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
#include <memory>
#include <string>

namespace {

struct Rig
{
    QTemporaryDir runtime{QStringLiteral("/tmp/kbr-XXXXXX")};
    QTemporaryDir root;
    QTemporaryDir dev;
    QString device;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<QProcess> camera;
    std::unique_ptr<QProcess> feeder;
    QString error;

    Rig()
    {
        device = dev.filePath(QStringLiteral("video7"));
        QFile(device).open(QIODevice::WriteOnly);
        const QString macos = root.path() + QStringLiteral("/Applications/Quillo.app/Contents/MacOS");
        const QString installed = macos + QStringLiteral("/Quillo");
        if (!QDir().mkpath(macos) || !QFile::copy(QStringLiteral(KESTRO_CAMERA_FEED), installed)) {
            error = QStringLiteral("cannot install the feeder");
            return;
        }
        QFile(installed).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("KESTRO_VIDEO_DEVICE"), device);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        camera = start(QStringLiteral(KESTRO_CAMERA), {QStringLiteral("--applications-root"), root.path()});
        if (!waitFor(*camera, "camera listening on")) {
            error = QStringLiteral("the camera did not start");
            return;
        }
        feeder = start(installed, {QStringLiteral("--color"), QStringLiteral("200,30,60")});
        if (!waitFor(*feeder, "feeding"))
            error = QStringLiteral("the feeder was not taken");
        // Let its first frames reach the device.
        QThread::msleep(300);
    }

    ~Rig()
    {
        for (QProcess *process : {feeder.get(), camera.get()}) {
            if (process) {
                process->terminate();
                process->waitForFinished(5000);
            }
        }
    }

    std::unique_ptr<QProcess> start(const QString &program, const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        return process;
    }

    static bool waitFor(QProcess &process, const char *text)
    {
        QByteArray seen;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            process.waitForReadyRead(100);
            seen += process.readAll();
            if (seen.contains(text))
                return true;
        }
        return false;
    }
};

int placeholdersSeen = 0;

void BM_ReaderOpenToFirstLiveFrame(benchmark::State &state)
{
    Rig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    static const QRegularExpression line(QStringLiteral("^frame ([\\d.]+) (\\w+) "), QRegularExpression::MultilineOption);
    for (auto _ : state) {
        QProcess reader;
        reader.start(QStringLiteral(KESTRO_CAMERA_READ), {rig.device, QStringLiteral("--seconds"), QStringLiteral("0.3")});
        if (!reader.waitForFinished(10000)) {
            state.SkipWithError("the reader did not finish");
            return;
        }
        double firstLive = -1;
        auto frames = line.globalMatch(QString::fromUtf8(reader.readAllStandardOutput()));
        while (frames.hasNext() && firstLive < 0) {
            const auto frame = frames.next();
            if (frame.captured(2) == QLatin1String("picture"))
                firstLive = frame.captured(1).toDouble();
            else
                ++placeholdersSeen;
        }
        if (firstLive < 0) {
            state.SkipWithError("no live frame in 300 ms");
            return;
        }
        state.SetIterationTime(firstLive / 1000.0);
        // The camera sees the reader leave before the next one comes.
        QThread::msleep(50);
    }
}
BENCHMARK(BM_ReaderOpenToFirstLiveFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.run_type != FigureReporter::Run::RT_Iteration || run.iterations == 0 || run.error_occurred)
            return std::nullopt;
        const double ms = run.GetAdjustedRealTime();
        const bool met = ms < 100.0 && placeholdersSeen == 0;
        char text[200];
        std::snprintf(text, sizeof text,
                      "reader open to first live frame: %.2f ms, %d placeholder frames before it (goal under 100 ms, "
                      "none) %s",
                      ms, placeholdersSeen, met ? "met" : "NOT MET");
        return std::string(text);
    });
}
