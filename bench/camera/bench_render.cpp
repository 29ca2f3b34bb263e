// One render tick of the compositor on one core: a camera picture framed at zoom
// 1.5, the starter page's full-height glass panel and a card overlay. The goal is
// under 4 ms a frame, half of the 8.17 ms it took before; the figure without
// glass is printed beside it.
#include "FigureReporter.h"

#include "camera/Compositor.h"
#include "camera/FaceDetector.h"
#include "camera/FrameSink.h"
#include "platform/base/Preferences.h"
#include "platform/camera/CameraHardware.h"

#include <QCoreApplication>
#include <QPainter>
#include <QRandomGenerator>

#include <opencv2/core.hpp>

#include <cstdio>

namespace {

class OneCamera final : public CameraHardware
{
public:
    FrameHandler handler;
    QList<CameraDevice> devices() const override { return {{QStringLiteral("bench"), QStringLiteral("Bench")}}; }
    QString defaultDeviceID() const override { return QStringLiteral("bench"); }
    bool accessAuthorized() const override { return true; }
    void requestAccess(std::function<void(bool)> answer) override { answer(true); }
    bool startCapture(const QString &, FrameHandler onFrame) override
    {
        handler = std::move(onFrame);
        return true;
    }
};

// A face in the middle, 0.1 wide: the framing zooms to 1.5.
class MiddleFace final : public FaceDetector
{
public:
    QList<QRectF> detect(const QImage &) override { return {QRectF(0.45, 0.45, 0.1, 0.1)}; }
};

class DroppingSink final : public FrameSink
{
public:
    void send(const QImage &) override {}
    bool linked() const override { return true; }
    QString status() const override { return {}; }
    std::optional<bool> readWatching() override { return true; }
};

QImage cameraPicture()
{
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(3);
    for (int y = 0; y < 720; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < 1280; ++x)
            line[x] = qRgb(x / 5, y / 3, random.bounded(256));
    }
    return image;
}

QImage overlayPicture()
{
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 255, 255, 60));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(848, 32, 400, 656), 18, 18);
    // Lines of text, as bars.
    painter.setBrush(Qt::white);
    for (int line = 0; line < 6; ++line)
        painter.drawRect(QRectF(880, 72 + line * 28, 300 - line * 24, 14));
    return image;
}

void renderTick(benchmark::State &state, bool glass)
{
    auto preferences = Preferences::inMemory();
    OneCamera camera;
    MiddleFace faces;
    DroppingSink sink;
    Compositor compositor({preferences.get(), &camera, &faces, &sink, nullptr, false});
    compositor.start();
    compositor.setStackShown(true);
    if (glass)
        compositor.setGlass({{QRectF(848, 32, 400, 656), 18}});
    compositor.setOverlay(overlayPicture());
    // Two pictures in turn, so that every tick has a new one to compose, as
    // from a camera: an unchanged one would only be copied.
    const QImage pictures[2] = {cameraPicture(), cameraPicture()};
    camera.handler(pictures[0]);
    compositor.waitForVision();
    // Let the crop settle on the zoomed target.
    for (int i = 0; i < 120; ++i)
        compositor.render();

    size_t next = 1;
    for (auto _ : state) {
        compositor.render();
        // The published changes (the preview among them) land on this thread.
        state.PauseTiming();
        QCoreApplication::processEvents();
        camera.handler(pictures[next++ % 2]);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK_CAPTURE(renderTick, glass, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderTick, no_glass, false)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    cv::setNumThreads(1);
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.error_occurred || run.iterations == 0 || run.run_type == FigureReporter::Run::RT_Aggregate)
            return std::nullopt;
        // The processor time of the one thread that renders: a busy machine
        // stretches the wall time but not the work of a frame.
        const double ms = run.GetAdjustedCPUTime();
        const bool glass = run.benchmark_name().find("no_glass") == std::string::npos;
        constexpr double goal = 4;
        constexpr double baseline = 8.17;
        char line[200];
        if (glass)
            std::snprintf(line, sizeof line,
                          "compositor frame with glass: %.2f ms of processor time on one core (goal < %.0f ms, "
                          "baseline %.2f ms) %s",
                          ms, goal, baseline, ms < goal ? "met" : "missed");
        else
            std::snprintf(line, sizeof line, "compositor frame without glass: %.2f ms of processor time on one core", ms);
        return std::string(line);
    });
}
