// The app's connect to a camera that has stopped taking connections (its
// backlog full, as one stopped or stuck in its driver), given a 150 ms
// deadline: how long the connect takes to give up. Goal: under 1000 ms.
#include "../TimedRuns.h"

#include "platform/virtualcam/VirtualCamLink.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

namespace {

constexpr int kDeadlineMs = 150;
constexpr double kGoalMs = 1000;

void BM_ConnectToAStalledCamera(benchmark::State &state)
{
    QTemporaryDir dir(QStringLiteral("/tmp/kcb-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("camera.sock"));
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!dir.isValid() || !listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 0) != 0) {
        state.SkipWithError("no camera socket to stall");
        return;
    }
    // The first waits in the backlog, never accepted; the backlog is full.
    const UniqueFd waiting = VirtualCamLink::connectTo(path);
    if (!waiting.valid()) {
        state.SkipWithError("the backlog did not take the first connection");
        return;
    }
    for (auto _ : state) {
        int error = 0;
        const UniqueFd stalled = VirtualCamLink::connectTo(path, &error, kDeadlineMs);
        if (stalled.valid() || error != ETIMEDOUT) {
            state.SkipWithError("the connect did not give up at its deadline");
            return;
        }
    }
}
BENCHMARK(BM_ConnectToAStalledCamera)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runTimedBenchmarks(argc, argv, [](const FigureReporter::Run &, double ms) {
        return Bench::goalLine("a connect to a camera whose backlog is full, given 150 ms, gives up after", ms, kGoalMs);
    });
}
