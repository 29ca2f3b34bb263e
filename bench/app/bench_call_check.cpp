// The root object's call check while the sound server says nothing: three
// checks in a row, as the 2-second timer and the changes of a meeting make
// them, each asking the sound server who holds the microphone and using the
// last answer meanwhile.
// - On the sound system in memory, hung until the benchmark lets it answer:
//   the three checks' time (goal under 1000 ms).
// - On the private sound server of scripts/with-sound-server, stopped with
//   SIGSTOP: the three checks, each followed by 100 ms of the event loop, as a
//   window's loop turns between them (goal under 1500 ms), and the turns of a
//   10 ms heartbeat meanwhile (at least 5). Skipped without that server: run
//   it as `scripts/with-sound-server build/ci/bench/app/bench_app_call_check`.
#include "../TimedRuns.h"

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "platform/audio/PulseAudioHardware.h"
#include "platform/base/Preferences.h"
#include "support/DevBackend.h"
#include "support/FakeAudioHardware.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int heartbeatTurns = -1;

// The process behind the private sound server's socket, by the socket's peer
// credentials; 0 when there is none, or it isn't the one scripts/with-sound-server
// started for the run.
pid_t soundServerPid()
{
    const QByteArray server = qgetenv("KESTRO_TEST_SOUND_SERVER");
    if (!server.startsWith("unix:"))
        return 0;
    const QByteArray path = server.mid(5);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return 0;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
            pid = peer.pid;
    }
    ::close(fd);
    return pid;
}

// The root object on a sound system given, or the one in memory.
struct Rig
{
    QTemporaryDir data;
    ManualClock clock;
    FakeHttpServer server;
    DevBackend backend{server};
    AppServices services{AppServices::inMemory(data.path())};
    FakeAudioHardware *audio = nullptr;
    std::unique_ptr<AppModel> model;

    explicit Rig(std::unique_ptr<AudioHardware> hardware = {})
    {
        server.listen();
        if (!hardware) {
            auto fake = std::make_unique<FakeAudioHardware>();
            fake->setDevices(
                {{QStringLiteral("mic"), QStringLiteral("Microphone"), AudioFormat{48000, 1, SampleType::Float32}}});
            fake->setDefaultDevice(QStringLiteral("mic"));
            AudioProcess zoom;
            zoom.object = 4711;
            zoom.pid = 4711;
            zoom.bundleID = QStringLiteral("zoom");
            zoom.runningInput = true;
            fake->setProcesses({zoom});
            audio = fake.get();
            hardware = std::move(fake);
        }
        services.audio = std::move(hardware);
        services.clock = &clock;
        services.prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url().toString()}});
        model = std::make_unique<AppModel>(services);
        model->start();
    }
};

void BM_ThreeChecksWhileTheSoundServerHangs(benchmark::State &state)
{
    Rig rig;
    for (auto _ : state) {
        const int reads = rig.audio->processReads();
        rig.audio->hang();
        QElapsedTimer took;
        took.start();
        for (int run = 0; run < 3; ++run)
            rig.model->checkCall();
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        // The answer lands before the next three, which then ask again.
        Bench::spinUntil([&] { return rig.audio->processReads() > reads; });
        rig.audio->release();
        Bench::spin(200);
    }
}
BENCHMARK(BM_ThreeChecksWhileTheSoundServerHangs)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ThreeChecksWhileTheSoundServerIsStopped(benchmark::State &state)
{
    const pid_t server = soundServerPid();
    if (server <= 0) {
        state.SkipWithError("needs the private sound server of scripts/with-sound-server");
        return;
    }
    auto pulse = std::make_unique<PulseAudioHardware>();
    if (!pulse->isReachable()) {
        state.SkipWithError("the private sound server does not answer");
        return;
    }
    Rig rig(std::move(pulse));
    rig.model->checkCall();
    Bench::spin(200);
    int fewestTurns = -1;
    for (auto _ : state) {
        ::kill(server, SIGSTOP);
        int turns = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++turns; });
        heartbeat.start(10);
        QElapsedTimer took;
        took.start();
        for (int run = 0; run < 3; ++run) {
            rig.model->checkCall();
            Bench::spin(100);
        }
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        heartbeat.stop();
        ::kill(server, SIGCONT);
        fewestTurns = fewestTurns < 0 ? turns : std::min(fewestTurns, turns);
        // The answers asked for meanwhile land before the next run.
        Bench::spin(500);
    }
    heartbeatTurns = fewestTurns;
}
BENCHMARK(BM_ThreeChecksWhileTheSoundServerIsStopped)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runTimedBenchmarks(argc, argv, [](const FigureReporter::Run &run, double ms) {
        if (run.benchmark_name().find("Hangs") != std::string::npos)
            return Bench::goalLine("three call checks while the sound server hangs", ms, 1000, "%.2f");
        const bool met = ms < 1500 && heartbeatTurns >= 5;
        char text[240];
        std::snprintf(text, sizeof text,
                      "three call checks and 100 ms turns while the sound server is stopped: %.1f ms, %d heartbeat "
                      "turns at fewest (goal under 1500 ms, at least 5) %s",
                      ms, heartbeatTurns, met ? "met" : "NOT MET");
        return std::string(text);
    });
}
