// The transcript search on a 2,000-line transcript (about 80 characters a line, accents
// mixed in) for a three-letter query, with the folded lines cached as the page keeps them.
// Goal: under 8 ms.
#include "FigureReporter.h"
#include "pages/meeting/TranscriptTab.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

QList<TranscriptLine> transcript()
{
    static const char16_t *const texts[] = {
        u"We agreed to ship the beta on Friday, after the caf\u00e9 meeting with the design team.",
        u"R\u00e9sum\u00e9 the hiring plan: two engineers in Q3, one designer, and a na\u00efve budget.",
        u"The dashboard numbers look fine but the export is still slow for larger accounts.",
        u"Let's ask Zo\u00eb about the pi\u00f1ata for the offsite; Bj\u00f6rn will book the venue.",
        u"Customers keep asking for offline mode, and support wants a clearer status page.",
    };
    QList<TranscriptLine> lines;
    for (int i = 0; i < 2000; ++i)
        lines.append(TranscriptLine{i, 1.7e12 + i * 1000.0, QString::fromUtf16(texts[i % std::size(texts)])});
    return lines;
}

void searchCached(benchmark::State &state)
{
    const FoldedTranscript folded(transcript());
    qsizetype hits = 0;
    for (auto _ : state) {
        const auto matches = folded.search(QStringLiteral("caf"));
        hits = matches.size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
}
BENCHMARK(searchCached)->Unit(benchmark::kMillisecond);

// Folding the lines once, which the page pays when a meeting's transcript changes.
void foldOnce(benchmark::State &state)
{
    const auto lines = transcript();
    for (auto _ : state) {
        FoldedTranscript folded(lines);
        benchmark::DoNotOptimize(folded);
    }
}
BENCHMARK(foldOnce)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.error_occurred || run.iterations == 0 || run.run_type == FigureReporter::Run::RT_Aggregate)
            return std::nullopt;
        char line[96];
        const double ms = run.GetAdjustedRealTime();
        if (run.benchmark_name() == "searchCached")
            std::snprintf(line, sizeof line, "transcript search: %.3f ms (goal < 8 ms)", ms);
        else
            std::snprintf(line, sizeof line, "folding a 2,000-line transcript: %.3f ms", ms);
        return std::string(line);
    });
}
