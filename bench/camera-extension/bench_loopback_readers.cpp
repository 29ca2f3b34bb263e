// How soon the camera learns who reads its loopback device, on a stand-in of
// the device (a plain file, which answers no v4l2 ioctl, as v4l2loopback 0.12
// answers none of the reader events: the node watch is in charge), with a
// reader process that opens it and holds it, as a call app does:
// - from starting the reader to the count that includes it (goal under 500 ms,
//   the reader's own start included);
// - from the reader's death (SIGKILL, reaped) to the count without it (goal
//   under 1000 ms).
// Another reader holds the device throughout, as in a call, so the count is
// also taken again every second.
#include "TimedRuns.h"

#include "camera-extension/LoopbackReaders.h"

#include <QCoreApplication>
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

#include <fcntl.h>

namespace {

// A call app in miniature: a shell that opens the node and holds it open.
std::unique_ptr<QProcess> reader(const QString &node)
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; exec sleep 60"), node});
    return process;
}

struct Rig
{
    QTemporaryDir dir;
    QString node;
    UniqueFd own;
    std::unique_ptr<LoopbackReaders> watch;
    std::unique_ptr<QProcess> steady;
    QString error;

    Rig()
    {
        node = dir.filePath(QStringLiteral("video7"));
        QFile(node).open(QIODevice::WriteOnly);
        own = UniqueFd(::open(QFile::encodeName(node).constData(), O_RDWR | O_CLOEXEC));
        watch = std::make_unique<LoopbackReaders>(own.get(), node);
        steady = reader(node);
        if (!Bench::spinUntil([&] { return watch->readers() == 1; }))
            error = QStringLiteral("the first reader was not seen");
    }

    ~Rig()
    {
        steady->kill();
        steady->waitForFinished(5000);
    }
};

void BM_ReaderOpenSeen(benchmark::State &state)
{
    Rig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    for (auto _ : state) {
        QElapsedTimer sinceStart;
        sinceStart.start();
        auto second = reader(rig.node);
        if (!Bench::spinUntil([&] { return rig.watch->readers() == 2; })) {
            state.SkipWithError("the reader was not seen");
            return;
        }
        state.SetIterationTime(double(sinceStart.nsecsElapsed()) / 1e9);
        second->kill();
        second->waitForFinished(5000);
        if (!Bench::spinUntil([&] { return rig.watch->readers() == 1; })) {
            state.SkipWithError("the reader's end was not seen");
            return;
        }
    }
}
BENCHMARK(BM_ReaderOpenSeen)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ReaderDeathSeen(benchmark::State &state)
{
    Rig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    for (auto _ : state) {
        auto second = reader(rig.node);
        if (!Bench::spinUntil([&] { return rig.watch->readers() == 2; })) {
            state.SkipWithError("the reader was not seen");
            return;
        }
        second->kill();
        second->waitForFinished(5000);
        QElapsedTimer sinceDeath;
        sinceDeath.start();
        if (!Bench::spinUntil([&] { return rig.watch->readers() == 1; })) {
            state.SkipWithError("the reader's end was not seen");
            return;
        }
        state.SetIterationTime(double(sinceDeath.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_ReaderDeathSeen)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runTimedBenchmarks(argc, argv, [](const FigureReporter::Run &run, double ms) {
        if (run.benchmark_name().find("Open") != std::string::npos)
            return Bench::goalLine("a reader started to the count with it", ms, 500);
        return Bench::goalLine("a reader's death to the count without it", ms, 1000);
    });
}
