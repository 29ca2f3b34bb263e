// A window that is mapped but never drawn (on another workspace, or under a
// compositor that doesn't show it) holds the root object's start back only as
// long as the delegate waits for a first frame: from the launch to the start,
// with every expose and frame request of the app's windows held back. Goal:
// under the wait (1000 ms) and 1000 ms more.
#include "../TimedRuns.h"

#include "app/AppDelegate.h"
#include "app/AppModel.h"
#include "app/AppQmlModules.h"
#include "app/AppServices.h"
#include "design/Design.h"
#include "platform/base/Preferences.h"
#include "support/NeverDrawn.h"

#include <QApplication>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>

namespace {

void BM_StartOfAnUnseenWindow(benchmark::State &state)
{
    TestSupport::NeverDrawn compositor;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir data;
        AppServices services = AppServices::inMemory(data.path());
        services.prefs = Preferences::inMemory({});
        auto model = std::make_unique<AppModel>(services);
        auto delegate = std::make_unique<AppDelegate>(*model);
        state.ResumeTiming();
        QElapsedTimer took;
        took.start();
        delegate->didFinishLaunching();
        const bool started = Bench::spinUntil([&] { return model->isStarted(); });
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        if (!started) {
            state.SkipWithError("the root object did not start");
            return;
        }
        delegate.reset();
        model.reset();
        Bench::spin(100);
    }
}
BENCHMARK(BM_StartOfAnUnseenWindow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // A window of its own, on no display of the caller's unless one is named.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Design::loadFonts();
    return runBenchmarks(argc, argv, Bench::timedFigure([](const FigureReporter::Run &, double ms) {
                             const double goal = double(AppDelegate::firstFrameWait.count()) + 1000;
                             return Bench::goalLine("a window never drawn, launch to the root object's start", ms, goal);
                         }));
}
