#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// Google Benchmark's usual table, then the figure each benchmark's goal names,
// one line per run, gathered after the table so they read together. Plain
// columns when the output is not a terminal, so logs stay readable.
class FigureReporter final : public benchmark::ConsoleReporter
{
public:
    // The figure line of one finished run, or nothing to print for it.
    using Figure = std::function<std::optional<std::string>(const Run &)>;

    explicit FigureReporter(Figure figure)
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular), m_figure(std::move(figure))
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (auto line = m_figure(run))
                m_lines.push_back(std::move(*line));
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const std::string &line : m_lines)
            std::printf("%s\n", line.c_str());
    }

private:
    Figure m_figure;
    std::vector<std::string> m_lines;
};

// Runs the benchmarks the command line selects and prints their figures.
inline int runBenchmarks(int argc, char **argv, FigureReporter::Figure figure)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FigureReporter reporter(std::move(figure));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
