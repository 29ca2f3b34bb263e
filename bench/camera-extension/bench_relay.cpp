// One 1280×720 frame's way through the camera on one core: out of the app's ring
// slot, into a viewer's ring slot, and converted to YUYV for the loopback device.
// Goal: under 4 ms a frame.
#include "FigureReporter.h"

#include "camera-extension/FrameCopy.h"
#include "camera-extension/Yuyv.h"
#include "platform/virtualcam/FrameRing.h"

#include <QByteArray>

#include <cstdio>
#include <string>

using namespace VirtualCamProtocol;

namespace {

constexpr quint32 width = 1280;
constexpr quint32 height = 720;

void BM_SinkSlotToViewerAndLoopback(benchmark::State &state)
{
    QString error;
    auto sink = FrameRing::create(RingInfo{2, quint64(width) * height * 4}, &error);
    auto viewer = FrameRing::create(RingInfo{3, maxSlotSize}, &error);
    if (!sink || !viewer) {
        state.SkipWithError("no memfd");
        return;
    }
    for (quint32 i = 0; i < width * height * 4; ++i)
        sink->slot(0)[i] = uchar(i * 31);
    const Frame frame{0, width, height, width * 4, fourccBGRA, 1, 0, 0};
    QByteArray yuyv(int(width * height * 2), Qt::Uninitialized);
    for (auto _ : state) {
        const QImage latest = FrameCopy::fromSlot(sink->slot(frame.slot), frame);
        const Frame out = FrameCopy::toSlot(latest, viewer->slot(1));
        Yuyv::convert(latest.constBits(), int(out.width), int(out.height), latest.bytesPerLine(),
                      reinterpret_cast<uchar *>(yuyv.data()));
        benchmark::DoNotOptimize(yuyv.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SinkSlotToViewerAndLoopback)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.run_type != FigureReporter::Run::RT_Iteration || run.iterations == 0)
            return std::nullopt;
        const double ms = run.GetAdjustedRealTime(); // in the benchmark's unit, ms
        char line[160];
        std::snprintf(line, sizeof line, "one frame, sink slot to viewer ring and YUYV: %.2f ms (goal under 4 ms) %s",
                      ms, ms < 4.0 ? "met" : "NOT MET");
        return std::string(line);
    });
}
