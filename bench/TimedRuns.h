#pragma once

// What the benchmarks that time a run of the event loop share: the waits on
// the loop, and a main() that prints one figure line per measured run.

#include "FigureReporter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace Bench {

// Runs the event loop for that long.
inline void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!timer.hasExpired(ms)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
}

// Runs the event loop until the condition holds, or false once `ms` have passed.
inline bool spinUntil(const std::function<bool()> &condition, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.hasExpired(ms))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
    return true;
}

// Gathers a process's output into `seen` until `text` shows, or false once
// `ms` have passed or the process has ended.
inline bool waitForOutput(QProcess &process, QByteArray &seen, const char *text, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(text)) {
        if (timer.hasExpired(ms) || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(1);
        seen += process.readAll();
    }
    return true;
}

// "<what>: <ms> ms (goal under <goal> ms) met", or "NOT MET"; `format` prints the ms.
inline std::string goalLine(const char *what, double ms, double goal, const char *format = "%.1f")
{
    char figure[32];
    std::snprintf(figure, sizeof figure, format, ms);
    char text[240];
    std::snprintf(text, sizeof text, "%s: %s ms (goal under %.0f ms) %s", what, figure, goal,
                  ms < goal ? "met" : "NOT MET");
    return text;
}

// The figure of one measured run, given its time per iteration in the run's unit.
using TimedFigure = std::function<std::optional<std::string>(const FigureReporter::Run &run, double time)>;

// The figure line of each run that measured (not the aggregates, nor a run
// skipped with an error).
inline FigureReporter::Figure timedFigure(TimedFigure figure)
{
    return [figure = std::move(figure)](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.run_type != FigureReporter::Run::RT_Iteration || run.iterations == 0 || run.error_occurred)
            return std::nullopt;
        return figure(run, run.GetAdjustedRealTime());
    };
}

// main() of a benchmark that times runs on the event loop: the application
// object, the runs the command line selects, and their figure lines.
inline int runTimedBenchmarks(int argc, char **argv, TimedFigure figure)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv, timedFigure(std::move(figure)));
}

} // namespace Bench
