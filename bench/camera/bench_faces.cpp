// One face pass of the Haar detector on a 1280×720 camera picture with a face
// 260 pixels wide: over the whole picture, and over the area around the face
// that the passes in between search (the face's box grown by half its size on
// each side, for faces down to 0.7 of its width), and over the whole picture
// while a face is followed (for faces down to 0.7 of its width); and the last
// two down to half the face's width, as a face that came out smaller is looked
// for again. Processor time of the one thread that runs it.
#include "FigureReporter.h"

#include "../../tests/camera/SyntheticFace.h"
#include "camera/HaarFaceDetector.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <map>

namespace {

std::map<std::string, double> g_ms;

enum class Pass { whole, around, wholeWhileFollowing };

// The smallest face the compositor looks for around a followed face, as a
// share of its width; that of the search again for a face that came out smaller.
constexpr double nearSmallest = 0.7;
constexpr double shrunkSmallest = 0.5;

void facePass(benchmark::State &state, Pass pass, double share)
{
    HaarFaceDetector detector;
    const QImage picture = syntheticFace(QSize(1280, 720), QPointF(450, 370), 260);
    const QList<QRectF> faces = detector.detect(picture);
    if (faces.size() != 1) {
        state.SkipWithError("the drawn face is not found");
        return;
    }
    const QRectF face = faces.first();
    const bool aroundTheFace = pass == Pass::around;
    const QRectF area = aroundTheFace
                            ? face.adjusted(-face.width() / 2, -face.height() / 2, face.width() / 2, face.height() / 2)
                                  .intersected(FaceDetector::wholePicture)
                            : FaceDetector::wholePicture;
    // The compositor looks around the face, and over the whole picture while
    // it follows one, for faces down to a share of its width.
    const double smallest = pass == Pass::whole ? 0 : face.width() * share;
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

BENCHMARK_CAPTURE(facePass, whole_picture, Pass::whole, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(facePass, around_the_face, Pass::around, nearSmallest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(facePass, whole_picture_while_following, Pass::wholeWhileFollowing, nearSmallest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(facePass, around_the_face_down_to_half, Pass::around, shrunkSmallest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(facePass, whole_picture_while_following_down_to_half, Pass::wholeWhileFollowing, shrunkSmallest)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    cv::setNumThreads(1);
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.error_occurred || run.iterations == 0 || run.run_type == FigureReporter::Run::RT_Aggregate)
            return std::nullopt;
        const double ms = run.GetAdjustedCPUTime();
        const std::string name = run.benchmark_name();
        const char *pass = name.find("around") != std::string::npos ? "around the last face"
                           : name.find("following") != std::string::npos
                               ? "over the whole picture while following a face"
                               : "over the whole picture";
        const char *sizes = name.find("down_to_half") != std::string::npos ? ", down to half its width"
                            : name.find("around") != std::string::npos || name.find("following") != std::string::npos
                                ? ", down to 0.7 of its width"
                                : "";
        char line[200];
        std::snprintf(line, sizeof line, "face pass %s%s: %.2f ms of processor time on one core", pass, sizes, ms);
        return std::string(line);
    });
}
