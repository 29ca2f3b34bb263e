// A stream's connection that another process comes to hold while the app's
// frames are taken from it: from that change to the connection's cut-off by the
// check made again every second (SinkStream::recheckMs). Goal: under three of
// those seconds.
#include "../TimedRuns.h"

#include "camera-extension/Relay.h"
#include "camera-extension/SinkStream.h"
#include "support/ManualClock.h"

#include <QImage>

#include <memory>

namespace {

constexpr pid_t kPid = 4242;
const QString kKnown = QStringLiteral("/tmp/root/Applications/Quillo.app/Contents/MacOS/Quillo");

// The app's process at the other end, as SO_PEERCRED, its pidfd and /proc would tell.
class Peers final : public PeerLookup
{
public:
    QList<pid_t> holderPids = {kPid};

    Result<Credentials> credentials(int) const override { return {Credentials{kPid, ownUid()}, 0}; }
    Result<std::unique_ptr<Process>> pin(pid_t) const override
    {
        std::unique_ptr<Process> process = std::make_unique<Running>();
        return {std::move(process), 0};
    }
    Result<QString> executable(pid_t) const override { return {kKnown, 0}; }
    Result<quint64> startTime(pid_t) const override { return {quint64(500), 0}; }
    Result<QList<pid_t>> holders(int) const override { return {holderPids, 0}; }
    uid_t ownUid() const override { return 1000; }

private:
    class Running final : public Process
    {
    public:
        bool alive() const override { return true; }
    };
};

void BM_CutOffOnceSharedWithAnother(benchmark::State &state)
{
    QImage frame(4, 4, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::red);
    for (auto _ : state) {
        state.PauseTiming();
        Peers peers;
        ManualClock clock;
        Relay relay(clock, [] { return quint64(0); });
        SinkStream sink(peers, relay, {kKnown});
        bool refused = false;
        sink.onRefused = [&refused](quintptr) { refused = true; };
        sink.admit(1, -1);
        if (sink.start(1)) {
            state.SkipWithError("the stream did not start");
            return;
        }
        sink.frame(1, frame);
        state.ResumeTiming();

        QElapsedTimer took;
        took.start();
        peers.holderPids = {kPid, 5151};
        const bool cut = Bench::spinUntil([&] { return refused; });
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        if (!cut) {
            state.SkipWithError("the connection was not cut off");
            return;
        }
    }
}
BENCHMARK(BM_CutOffOnceSharedWithAnother)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runTimedBenchmarks(argc, argv, [](const FigureReporter::Run &, double ms) {
        return Bench::goalLine("a running connection held by another process since, cut off after", ms,
                               3.0 * SinkStream::recheckMs);
    });
}
