// One face pass of the Haar detector over the whole of a 1280×720 camera
// picture with a face 260 pixels wide, as every pass of the compositor is:
// processor time of the one thread that runs it. And what that costs at the
// passes' pace: one at the first camera frame more than 0.16 s after the
// last, with a camera at 30 frames a second every fifth frame.
#include "FigureReporter.h"

#include "../../tests/camera/SyntheticFace.h"
#include "camera/HaarFaceDetector.h"
#include "camera/HaarFaceDetectorScorer.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>

namespace {

constexpr double passEvery = 0.16;      // seconds between passes, at least
constexpr double frameEvery = 1 / 30.0; // a camera at 30 frames a second

void facePass(benchmark::State &state, bool wideVectors)
{
    if (HaarWindowScorer::useWideVectors(wideVectors) != wideVectors) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    HaarFaceDetector detector;
    const QImage picture = syntheticFace(QSize(1280, 720), QPointF(450, 370), 260);
    if (detector.detect(picture).size() != 1) {
        state.SkipWithError("the drawn face is not found");
        return;
    }
    for (auto _ : state) {
        const QList<QRectF> found = detector.detect(picture);
        benchmark::DoNotOptimize(found);
    }
    HaarWindowScorer::useWideVectors(true);
}

} // namespace

BENCHMARK_CAPTURE(facePass, whole_picture, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(facePass, whole_picture_128_bit, false)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    cv::setNumThreads(1);
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.error_occurred || run.iterations == 0 || run.run_type == FigureReporter::Run::RT_Aggregate)
            return std::nullopt;
        const double ms = run.GetAdjustedCPUTime();
        // The first frame more than 0.16 s after a pass.
        const double gap = (std::floor(passEvery / frameEvery + 1e-9) + 1) * frameEvery;
        const bool narrow = run.benchmark_name().find("128_bit") != std::string::npos;
        char line[240];
        std::snprintf(line, sizeof line,
                      "face pass over the whole picture%s: %.2f ms of processor time on one core; "
                      "one every %.3f s (a 30 fps camera): %.1f %% of a core",
                      narrow ? " (128-bit vectors)" : "", ms, gap, ms / 1000 / gap * 100);
        return std::string(line);
    });
}
