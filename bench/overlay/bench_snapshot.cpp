// The overlay's snapshot tick runs on the main thread eight times a second while
// something takes frames. This measures its cost with the real web engine, on
// the platform QT_QPA_PLATFORM names (offscreen by default; run it under Xvfb
// with QT_QPA_PLATFORM=xcb for the X11 figure): for a still page the tick finds
// that the view has not rendered and reads nothing back; for a page that changes
// on every frame it reads the picture back, compares its 160×90 probe,
// blank-tests it and hands on a 1280-wide frame.
// Goals: a still page under 0.2 ms per tick, a changing page under 20 ms.
// Before the tick waited for a render it read the page back on every tick:
// 0.9 ms offscreen and 3.6 ms under X11 for a still page.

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

} // namespace

// Runs the host's frame tap as its timer would.
struct OverlayTestAccess
{
    static void tick(OverlayHost &host) { host.m_frames.tick(); }
    static quint64 grabs(const OverlayHost &host) { return host.m_frames.grabs(); }
};

namespace {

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
        const QJsonObject manifest{
            {QStringLiteral("schema"), 1},
            {QStringLiteral("channel"), QStringLiteral("stable")},
            {QStringLiteral("version"), version},
            {QStringLiteral("build"), 1},
            {QStringLiteral("bridge"), 3},
            {QStringLiteral("minApp"), 1},
            {QStringLiteral("entry"), QStringLiteral("index.html")},
            {QStringLiteral("files"), QJsonArray{BundleSigner::fileEntry(QStringLiteral("index.html"), page)}}};
        writeFile(root + QStringLiteral("/manifest.json"),
                  signer.envelope(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));

        log = std::make_unique<SessionLog>(dir.filePath(QStringLiteral("sessions")));
        host = std::make_unique<OverlayHost>(*store, *log, *prefs, &clock);
        host->setFrameConsumer([this](const std::optional<QImage> &frame) { frames += frame ? 1 : 0; });
        host->start(QUrl(QStringLiteral("https://api.example/")), QStringLiteral("token"));
        QElapsedTimer waited;
        waited.start();
        while (host->stage().statusKind() != OverlayHost::StatusKind::Live && waited.elapsed() < 20000)
            runFor(20);
        runFor(500); // the first paints
    }
};

void tick(benchmark::State &state, const QString &version)
{
    Setup setup(version);
    if (setup.host->stage().statusKind() != OverlayHost::StatusKind::Live) {
        state.SkipWithError(("the page never came up: " + setup.host->stage().statusText().toStdString()).c_str());
        return;
    }
    OverlayTestAccess::tick(*setup.host); // the first tick always sees a change
    setup.frames = 0;
    int64_t ticks = 0;
    const quint64 grabsBefore = OverlayTestAccess::grabs(*setup.host);
    for (auto _ : state) {
        runFor(125); // what the engine does between two ticks is not the tick's cost
        QElapsedTimer timer;
        timer.start();
        OverlayTestAccess::tick(*setup.host);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        ++ticks;
    }
    state.counters["frames_per_tick"] = ticks ? double(setup.frames) / double(ticks) : 0.0;
    state.counters["readbacks_per_tick"] = ticks ? double(OverlayTestAccess::grabs(*setup.host) - grabsBefore) /
                                                       double(ticks)
                                                 : 0.0;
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
    const std::string platform = QGuiApplication::platformName().toStdString();
    return runBenchmarks(argc, argv, [platform](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.error_occurred || run.iterations == 0)
            return std::nullopt;
        const double ms = run.GetAdjustedRealTime();
        const bool still = run.benchmark_name().find("Still") != std::string::npos;
        const double goal = still ? 0.2 : 20.0;
        const auto counter = [&run](const char *name) {
            const auto found = run.counters.find(name);
            return found == run.counters.end() ? 0.0 : double(found->second);
        };
        const std::string before = !still              ? std::string()
                                   : platform == "xcb" ? std::string(", before: 3.6 ms")
                                                       : std::string(", before: 0.9 ms");
        return std::string(still ? "snapshot tick, still page (" : "snapshot tick, changing page (") + platform +
               "): " + std::to_string(ms) + " ms per tick" + before + ", " +
               std::to_string(counter("readbacks_per_tick")) + " read-backs and " +
               std::to_string(counter("frames_per_tick")) + " frames per tick (goal: under " +
               (still ? std::string("0.2") : std::string("20")) + " ms) " + (ms < goal ? "- met" : "- MISSED");
    });
}
