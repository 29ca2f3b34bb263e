// The overlay's snapshot tick runs on the main thread eight times a second. This
// measures its cost with the real web engine (offscreen): for a still page the
// tick only grabs the page's picture and compares its 160×90 probe; for a page
// that changes on every frame it also blank-tests the picture and hands on a
// 1280-wide frame. Goals: under 3 ms and under 20 ms per tick.

#include "overlay/signing/BundleSigner.h"
#include "overlay/BundleStore.h"
#include "platform/base/Clock.h"
#include "overlay/OverlayHost.h"
#include "platform/base/Preferences.h"
#include "core/SessionLog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include "FigureReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A card over a transparent page; "moving" repaints it on every animation frame.
const char *pageSource = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 1280px; height: 720px; background: transparent; }
#card { position: absolute; left: 840px; top: 40px; width: 400px; height: 240px; border-radius: 18px;
        background: rgba(24, 24, 28, 0.6); color: white; font: 20px sans-serif; padding: 16px; box-sizing: border-box; }
</style></head><body><div id="card">A card</div><script>
var card = document.getElementById("card");
window.webkit.messageHandlers.kestro.postMessage({ type: "ready", connectors: true, speakers: true });
if (window.__KESTRO_CONFIG__.bundle === "moving") {
  var n = 0;
  (function frame() { card.textContent = "A card " + (n++); card.style.left = (700 + n % 140) + "px"; requestAnimationFrame(frame); })();
}
</script></body></html>
)html";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The system's wall time, with timers that never fire: the benchmark runs every
// tick itself, so the host's own 0.125 s timer must not take a share of them.
class TickFreeClock final : public Clock
{
public:
    double now() const override { return Clock::system().now(); }
    double uptime() const override { return Clock::system().uptime(); }
    std::unique_ptr<Timer> createTimer(QObject *parent) override { return std::make_unique<IdleTimer>(parent); }

private:
    class IdleTimer final : public Timer
    {
    public:
        using Timer::Timer;
        void start(std::chrono::milliseconds) override { m_active = true; }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }
        void setSingleShot(bool) override {}

    private:
        bool m_active = false;
    };
};

struct Setup
{
    TickFreeClock clock;
    QTemporaryDir dir;
    BundleSigner signer = BundleSigner::generate();
    std::unique_ptr<Preferences> prefs = Preferences::inMemory();
    std::unique_ptr<SessionLog> log;
    std::unique_ptr<BundleStore> store;
    std::unique_ptr<OverlayHost> host;
    int frames = 0;

    explicit Setup(const QString &version)
    {
        BundleStore::Options options;
        options.dataRoot = dir.filePath(QStringLiteral("data"));
        options.starterDir = QString();
        options.trust = BundleTrust{signer.keyID(), signer.publicKey(), 100};
        store = std::make_unique<BundleStore>(options);
        const QString root = store->bundlesDir() + QLatin1Char('/') + version;
        QDir().mkpath(root);
        const QByteArray page(pageSource);
        writeFile(root + QStringLiteral("/index.html"), page);
        const QJsonObject manifest{{QStringLiteral("schema"), 1},       {QStringLiteral("channel"), QStringLiteral("stable")},
                                   {QStringLiteral("version"), version}, {QStringLiteral("build"), 1},
                                   {QStringLiteral("bridge"), 3},       {QStringLiteral("minApp"), 1},
                                   {QStringLiteral("entry"), QStringLiteral("index.html")},
                                   {QStringLiteral("files"), QJsonArray{BundleSigner::fileEntry(QStringLiteral("index.html"), page)}}};
        writeFile(root + QStringLiteral("/manifest.json"),
                  signer.envelope(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));

        log = std::make_unique<SessionLog>(dir.filePath(QStringLiteral("sessions")));
        host = std::make_unique<OverlayHost>(*store, *log, *prefs, &clock);
        host->onFrame = [this](const std::optional<QImage> &frame) { frames += frame ? 1 : 0; };
        host->start(QUrl(QStringLiteral("https://api.example/")), QStringLiteral("token"));
        QElapsedTimer waited;
        waited.start();
        while (host->statusKind() != OverlayHost::StatusKind::Live && waited.elapsed() < 20000)
            runFor(20);
        runFor(500); // the first paints
    }
};


void tick(benchmark::State &state, const QString &version)
{
    Setup setup(version);
    if (setup.host->statusKind() != OverlayHost::StatusKind::Live) {
        state.SkipWithError(("the page never came up: " + setup.host->statusText().toStdString()).c_str());
        return;
    }
    setup.host->snapshotTick(); // the first tick always sees a change
    setup.frames = 0;
    int64_t ticks = 0;
    for (auto _ : state) {
        runFor(125); // what the engine does between two ticks is not the tick's cost
        QElapsedTimer timer;
        timer.start();
        setup.host->snapshotTick();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        ++ticks;
    }
    state.counters["frames_per_tick"] = ticks ? double(setup.frames) / double(ticks) : 0.0;
}

void BM_TickStillPage(benchmark::State &state)
{
    tick(state, QStringLiteral("still"));
}
BENCHMARK(BM_TickStillPage)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_TickChangingPage(benchmark::State &state)
{
    tick(state, QStringLiteral("moving"));
}
BENCHMARK(BM_TickChangingPage)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless told otherwise, like the tests; as root Chromium's sandbox can't start.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").isEmpty())
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    if (getuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    OverlayHost::prepareProcess();
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.error_occurred || run.iterations == 0)
            return std::nullopt;
        const double ms = run.GetAdjustedRealTime();
        const bool still = run.benchmark_name().find("Still") != std::string::npos;
        const double goal = still ? 3.0 : 20.0;
        const auto share = run.counters.find("frames_per_tick");
        const double frames = share == run.counters.end() ? 0.0 : double(share->second);
        return std::string(still ? "snapshot tick, still page (probe only): "
                                 : "snapshot tick, changing page (probe, snapshot, frame): ")
            + std::to_string(ms) + " ms per tick, " + std::to_string(frames) + " frames per tick (goal: under "
            + std::to_string(int(goal)) + " ms) " + (ms < goal ? "- met" : "- MISSED");
    });
}
