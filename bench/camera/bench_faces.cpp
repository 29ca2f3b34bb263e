// One face pass of the Haar detector on a 1280×720 camera picture with a face
// 260 pixels wide: over the whole picture, and over the area around the face
// that the passes in between search (the face's box grown by half its size on
// each side, for faces down to half its width). Processor time of the one thread that runs it.
#include "FigureReporter.h"

#include "../../tests/camera/SyntheticFace.h"
#include "camera/HaarFaceDetector.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <map>

namespace {

std::map<std::string, double> g_ms;

void facePass(benchmark::State &state, bool aroundTheFace)
{
    HaarFaceDetector detector;
    const QImage picture = syntheticFace(QSize(1280, 720), QPointF(450, 370), 260);
    const QList<QRectF> faces = detector.detect(picture);
    if (faces.size() != 1) {
        state.SkipWithError("the drawn face is not found");
        return;
    }
    const QRectF face = faces.first();
    const QRectF area = aroundTheFace
                            ? face.adjusted(-face.width() / 2, -face.height() / 2, face.width() / 2, face.height() / 2)
                                  .intersected(FaceDetector::wholePicture)
                            : FaceDetector::wholePicture;
    // The compositor looks around the face for faces down to half its width.
    const double smallest = aroundTheFace ? face.width() / 2 : 0;
    for (auto _ : state) {
        const QList<QRectF> found = detector.detect(picture, area, smallest);
        if (found.isEmpty()) {
            state.SkipWithError("the face is lost");
            return;
        }
        benchmark::DoNotOptimize(found);
    }
}

} // namespace

BENCHMARK_CAPTURE(facePass, whole_picture, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(facePass, around_the_face, true)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    cv::setNumThreads(1);
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.error_occurred || run.iterations == 0 || run.run_type == FigureReporter::Run::RT_Aggregate)
            return std::nullopt;
        const double ms = run.GetAdjustedCPUTime();
        const bool around = run.benchmark_name().find("around") != std::string::npos;
        char line[200];
        std::snprintf(line, sizeof line, "face pass %s: %.2f ms of processor time on one core",
                      around ? "around the last face" : "over the whole picture", ms);
        return std::string(line);
    });
}
