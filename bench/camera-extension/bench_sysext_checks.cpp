// The checks the app makes of an installed camera that runs but takes no
// connection (its backlog full, as one stopped or stuck in its driver), on the
// main thread:
// - one check of the camera (is it there, writing to its device): its time;
// - a turn-on and the asking that follows it, against a fake service manager
//   on a private session bus, as tst_platform_sysext_silent makes them: the
//   longest the main thread waited on something else inside its work (a 5 ms
//   heartbeat's gap, less the thread's running and its wait for a processor,
//   the scheduler's counts), the mean of the runs and the worst of them.
// Goal: the main thread held at most 20 ms, each check well within that.
#include "TimedRuns.h"

#include "../../tests/platform/SysextRig.h"
#include "support/FakeSystemdManager.h"
#include "support/ManualClock.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

using namespace SysextRig;

namespace {

constexpr double kGoalMs = 20;
double worstHeldMs = 0;

// Memory-backed, so the disk's waits stay out of the figure.
QString placeTemplate()
{
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable()
               ? QStringLiteral("/dev/shm/bench_sysext-XXXXXX")
               : QDir::tempPath() + QStringLiteral("/bench_sysext-XXXXXX");
}

void BM_CheckOfAStalledCamera(benchmark::State &state)
{
    Place place(placeTemplate());
    place.addCamera();
    Place::writeFile(place.dir.filePath(QStringLiteral("loopback")), "writing /dev/video7\n");
    const StalledCamera stalled(place.socketPath());
    if (!stalled.full()) {
        state.SkipWithError("the camera's backlog did not fill");
        return;
    }
    UserServiceExtensionManager manager(place.options(QDBusConnection(QString())));
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.cameraDevicePresent());
}
BENCHMARK(BM_CheckOfAStalledCamera)->Unit(benchmark::kMicrosecond);

// One turn-on and the asking after it; the longest hold in ms, or nothing when
// the run did not go as the test has it go.
std::optional<double> turnOnAndAskAgain(PrivateBus &bus, int run)
{
    Place place(placeTemplate());
    place.addCamera();
    Place::writeFile(place.dir.filePath(QStringLiteral("loopback")), "writing /dev/video7\n");
    const StalledCamera stalled(place.socketPath());
    if (!stalled.full())
        return std::nullopt;
    FakeSystemdManager systemd(bus.connect(QStringLiteral("systemd%1").arg(run)));
    UserServiceExtensionManager manager(place.options(bus.connect(QStringLiteral("manager%1").arg(run))));
    ManualClock clock;
    ExtensionInstaller::Environment env;
    env.bundleVersion = [] { return std::optional(QStringLiteral("1")); };
    env.isInApplications = [] { return true; };
    env.cameraPresent = [&manager] { return manager.cameraDevicePresent(); };
    env.moduleNeedsReload = [&manager] { return manager.cameraDeviceStuck(); };
    CountingManager counting(manager);
    ExtensionInstaller installer(counting, clock, env);
    const auto answered = [&] { return counting.out == 0; };

    MainThreadWaits waits;
    installer.openExtensionSettings();
    MainThreadWaits::spinUntil([&] { return installer.state() != State::installing; }, 60000);
    for (int step = 0; step < 20; ++step) {
        clock.advance(1.0);
        MainThreadWaits::spinUntil([] { return false; }, 50);
    }
    installer.refresh();
    MainThreadWaits::spinUntil(answered, 30000);
    for (int step = 0; step < 3; ++step)
        clock.advance(1.0);
    StalledCamera again(place.dir.filePath(QStringLiteral("later.sock")));
    if (!again.full() || !QFile::remove(place.socketPath()))
        return std::nullopt;
    installer.refresh();
    for (int question = 1; question <= 2; ++question) {
        MainThreadWaits::spinUntil(answered, 30000);
        clock.advance(question * 2.0);
    }
    if (!QFile::rename(place.dir.filePath(QStringLiteral("later.sock")), place.socketPath()))
        return std::nullopt;
    MainThreadWaits::spinUntil(answered, 30000);
    MainThreadWaits::spinUntil([] { return false; }, 200);
    if (installer.state() != State::installed)
        return std::nullopt;
    return waits.worstMs();
}

void BM_MainThreadHeldOverTurnOnAndAsking(benchmark::State &state)
{
    if (!MainThreadWaits::available()) {
        state.SkipWithError("the scheduler's counts aren't there to tell waiting from running");
        return;
    }
    PrivateBus bus;
    if (bus.address().isEmpty()) {
        state.SkipWithError("dbus-daemon didn't start");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        const std::optional<double> held = turnOnAndAskAgain(bus, ++run);
        if (!held) {
            state.SkipWithError("the turn-on did not end installed");
            return;
        }
        worstHeldMs = std::max(worstHeldMs, *held);
        state.SetIterationTime(*held / 1000.0);
    }
}
BENCHMARK(BM_MainThreadHeldOverTurnOnAndAsking)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runTimedBenchmarks(argc, argv, [](const FigureReporter::Run &run, double time) {
        char text[240];
        if (run.benchmark_name().find("CheckOf") != std::string::npos) {
            std::snprintf(text, sizeof text,
                          "one check of a camera that takes no connection: %.1f us (goal well under %.0f ms) %s", time,
                          kGoalMs, time < kGoalMs * 1000 / 10 ? "met" : "NOT MET");
        } else {
            std::snprintf(text, sizeof text,
                          "the main thread held over a turn-on and the asking: %.1f ms on average, %.1f ms at worst "
                          "(goal at most %.0f ms) %s",
                          time, worstHeldMs, kGoalMs, worstHeldMs <= kGoalMs ? "met" : "NOT MET");
        }
        return std::string(text);
    });
}
