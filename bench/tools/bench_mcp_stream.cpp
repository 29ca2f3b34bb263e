// An MCP answer in an event stream is parsed as its bytes arrive, by the same
// parser that reads a whole body. This feeds 16 MiB of stream messages through
// it in 4 KiB pieces and whole, and prints both and their ratio. Goal: pieces
// cost under 1.5 times whole.

#include "tools/EventStreamParser.h"

#include <QByteArray>
#include <QCoreApplication>

#include "FigureReporter.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

namespace {

constexpr qsizetype streamBytes = 16 * 1024 * 1024;
constexpr qsizetype pieceBytes = 4 * 1024;

// The messages count is kept beside the bytes so that a run can check that the parser returned
// every message it was fed.
struct Stream
{
    QByteArray body;
    qsizetype messages = 0;
};

const Stream &stream()
{
    static const Stream made = [] {
        Stream stream;
        // The size is tested before a whole message is appended, so the body ends on a message
        // boundary, at or slightly over 16 MiB.
        while (stream.body.size() < streamBytes) {
            stream.body +=
                "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\","
                "\"params\":{\"progress\":" +
                QByteArray::number(stream.messages) +
                ",\"message\":\"Reading the calendar of the week and the threads that mention it\"}}\r\n\r\n";
            ++stream.messages;
        }
        return stream;
    }();
    return made;
}

// Feeds the body in slices of at most piece bytes and returns the number of messages. Messages are
// taken after each feed, so they don't pile up in the parser, and once more after finish() for
// what the end of input releases.
qsizetype parse(const QByteArray &body, qsizetype piece)
{
    EventStreamParser parser;
    qsizetype count = 0;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        parser.feed(body.mid(at, piece));
        count += parser.takeMessages().size();
    }
    parser.finish();
    return count + parser.takeMessages().size();
}

void run(benchmark::State &state, qsizetype piece)
{
    // Fetched before the timed loop, so building the input on first use isn't measured.
    const Stream &input = stream();
    for (auto _ : state) {
        const qsizetype count = parse(input.body, piece);
        if (count != input.messages) {
            state.SkipWithError("the parser lost messages");
            return;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * input.body.size());
}

void BM_StreamWhole(benchmark::State &state)
{
    // A piece larger than the body makes parse() feed once, since mid() stops at the end. With 4
    // KiB pieces the same body takes at least 4096 feeds.
    run(state, streamBytes * 2);
}
BENCHMARK(BM_StreamWhole)->Unit(benchmark::kMillisecond);

void BM_StreamInPieces(benchmark::State &state)
{
    run(state, pieceBytes);
}
BENCHMARK(BM_StreamInPieces)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Holds the whole-body time until the pieces are reported. BM_StreamWhole is registered first,
    // so its figure normally comes first; if it was filtered out or failed, the ratio is left off.
    static std::optional<double> whole;
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.error_occurred || run.iterations == 0)
            return std::nullopt;
        const double ms = run.GetAdjustedRealTime();
        const std::string name = run.benchmark_name();
        if (name.find("Whole") != std::string::npos) {
            whole = ms;
            return "16 MiB of stream messages, whole: " + std::to_string(ms) + " ms";
        }
        std::string line = "16 MiB of stream messages in 4 KiB pieces: " + std::to_string(ms) + " ms";
        if (whole && *whole > 0) {
            // For example, 14 ms in pieces against 10 ms whole gives 1.4, which is met; 15 ms
            // gives 1.5, which is missed.
            const double ratio = ms / *whole;
            line += "; pieces / whole = " + std::to_string(ratio) + " (goal: under 1.5) " +
                    (ratio < 1.5 ? "- met" : "- MISSED");
        }
        return line;
    });
}
