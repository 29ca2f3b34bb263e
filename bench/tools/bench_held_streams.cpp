// Answers that come while the server holds its stream open are taken at once,
// not at the transfer's time-out (the tests show that they are; this says how
// soon), on the development servers of the tests on 127.0.0.1:
// - a reader that ends a held transfer at its head: from the request to the
//   stream's end (goal under 100 ms);
// - an abort of a held request: from the abort to the stream's end (goal under
//   100 ms);
// - an MCP tool call answered in a stream held open after the reply: from the
//   call to its answer (goal under 100 ms);
// - an MCP start whose "notifications/initialized" answer is held open: from a
//   new client's list of tools to its answer (goal under 200 ms).
#include "../TimedRuns.h"

#include "platform/net/Http.h"
#include "support/FakeHttpServer.h"
#include "support/FakeMcpServer.h"
#include "support/TestSupport.h"
#include "tools/MCPClient.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>

#include <memory>
#include <optional>
#include <string>

namespace {

void BM_ReaderEndsAHeldTransfer(benchmark::State &state)
{
    FakeHttpServer server;
    server.listen();
    server.on("GET", QStringLiteral("/held"), HttpResponse::streamed(200, "text/event-stream", {{0, "one "}}, false));
    QNetworkAccessManager network;
    Http::Options options;
    options.timeout = std::chrono::seconds(20);
    Http::StreamHandlers handlers;
    handlers.onHead = [](const HttpReply &) { return false; };
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        const HttpReply head = TestSupport::waitFor(
            Http::stream(network, QNetworkRequest(server.url(QStringLiteral("/held"))), "GET", {}, options, handlers));
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        if (head.status != 200) {
            state.SkipWithError("no head");
            return;
        }
        Bench::spinUntil([&] { return server.heldOpen() == 0; });
    }
}
BENCHMARK(BM_ReaderEndsAHeldTransfer)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_AbortEndsAHeldStream(benchmark::State &state)
{
    FakeHttpServer server;
    server.listen();
    server.on("POST", QStringLiteral("/held"), HttpResponse::held());
    QNetworkAccessManager network;
    for (auto _ : state) {
        Http::Options options;
        options.timeout = std::chrono::seconds(20);
        options.abort = Http::Abort::make();
        const Http::Abort abort = options.abort;
        auto sent = Http::stream(network, QNetworkRequest(server.url(QStringLiteral("/held"))), "POST", "x", options,
                                 Http::StreamHandlers{});
        if (!Bench::spinUntil([&] { return server.heldOpen() == 1; })) {
            state.SkipWithError("the request was not held");
            return;
        }
        QElapsedTimer took;
        took.start();
        abort.abort();
        bool cancelled = false;
        try {
            TestSupport::waitFor(std::move(sent));
        } catch (const TransportError &error) {
            cancelled = error.code() == QNetworkReply::OperationCanceledError;
        }
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        if (!cancelled) {
            state.SkipWithError("the stream did not end as cancelled");
            return;
        }
        Bench::spinUntil([&] { return server.heldOpen() == 0; });
    }
}
BENCHMARK(BM_AbortEndsAHeldStream)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_McpCallAnsweredInAHeldStream(benchmark::State &state)
{
    FakeHttpServer http;
    http.listen();
    FakeMcpServer mcp(http);
    mcp.replies = FakeMcpServer::Replies::HeldStream;
    QNetworkAccessManager network;
    const auto client = std::make_shared<MCPClient>(mcp.url(), std::nullopt, QMap<QString, QString>{}, network);
    TestSupport::waitFor(client->listTools());
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        const MCPToolResult result = TestSupport::waitFor(client->callTool(QStringLiteral("add"), R"({"a":2,"b":3})"));
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        if (result.text != QStringLiteral("The sum of 2 and 3 is 5.")) {
            state.SkipWithError("no sum");
            return;
        }
    }
}
BENCHMARK(BM_McpCallAnsweredInAHeldStream)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_McpStartWithAHeldNotificationAnswer(benchmark::State &state)
{
    FakeHttpServer http;
    http.listen();
    FakeMcpServer mcp(http);
    mcp.sessions = false;
    mcp.holdNotifications = true;
    QNetworkAccessManager network;
    for (auto _ : state) {
        const auto client = std::make_shared<MCPClient>(mcp.url(), std::nullopt, QMap<QString, QString>{}, network);
        QElapsedTimer took;
        took.start();
        const QList<MCPTool> tools = TestSupport::waitFor(client->listTools());
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        if (tools.isEmpty()) {
            state.SkipWithError("no tools");
            return;
        }
    }
}
BENCHMARK(BM_McpStartWithAHeldNotificationAnswer)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runTimedBenchmarks(argc, argv, [](const FigureReporter::Run &run, double ms) {
        const std::string name = run.benchmark_name();
        if (name.find("Reader") != std::string::npos)
            return Bench::goalLine("a held transfer the reader ends at its head, request to end", ms, 100, "%.2f");
        if (name.find("Abort") != std::string::npos)
            return Bench::goalLine("a held request aborted, abort to end", ms, 100, "%.2f");
        if (name.find("McpCall") != std::string::npos)
            return Bench::goalLine("an MCP call answered in a held stream, call to answer", ms, 100, "%.2f");
        return Bench::goalLine("an MCP start whose notification answer is held, list to answer", ms, 200, "%.2f");
    });
}
