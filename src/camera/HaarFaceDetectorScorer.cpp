#include "camera/HaarFaceDetectorScorer.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KESTRO_HAAR_SSE2 1
#endif

namespace {

// OpenCV takes this off every stage's threshold as it reads a cascade.
constexpr float stageThresholdEps = 1e-5f;
// How far the candidates of one face may lie apart and still be grouped.
constexpr double groupEps = 0.2;

} // namespace

void AreaReducer::build(Axis &axis, int source, int target)
{
    if (axis.source == source && axis.target == target)
        return;
    axis.source = source;
    axis.target = target;
    // OpenCV's table: per output pixel the source pixels it covers, in order,
    // a partial one at each end weighted by the share of it covered.
    const double scale = 1. / (double(target) / source);
    std::vector<std::vector<float>> weights;
    weights.resize(size_t(target));
    axis.first.assign(size_t(target), 0);
    for (int d = 0; d < target; ++d) {
        const double from = d * scale;
        const double to = from + scale;
        const double cell = std::min(scale, source - from);
        int first = cvCeil(from), last = cvFloor(to);
        last = std::min(last, source - 1);
        first = std::min(first, last);
        std::vector<float> &w = weights[size_t(d)];
        axis.first[size_t(d)] = first;
        if (first - from > 1e-3) {
            axis.first[size_t(d)] = first - 1;
            w.push_back(float((first - from) / cell));
        }
        for (int s = first; s < last; ++s)
            w.push_back(float(1.0 / cell));
        if (to - last > 1e-3)
            w.push_back(float(std::min(std::min(to - last, 1.), cell) / cell));
    }
    axis.terms = 0;
    for (const std::vector<float> &w : weights)
        axis.terms = std::max(axis.terms, int(w.size()));
    axis.weights.assign(size_t(target) * size_t(axis.terms), 0.f);
    for (int d = 0; d < target; ++d)
        std::copy(weights[size_t(d)].begin(), weights[size_t(d)].end(),
                  axis.weights.begin() + std::ptrdiff_t(d) * axis.terms);
}

bool AreaReducer::reduce(const cv::Mat &grey, cv::Mat &out, cv::Size size)
{
    if (grey.type() != CV_8UC1 || grey.empty() || size.width <= 0 || size.height <= 0 || size == grey.size())
        return false;
    const double scaleX = 1. / (double(size.width) / grey.cols);
    const double scaleY = 1. / (double(size.height) / grey.rows);
    if (scaleX < 1 || scaleY < 1)
        return false;
    const int wholeX = cv::saturate_cast<int>(scaleX);
    const int wholeY = cv::saturate_cast<int>(scaleY);
    if (std::abs(scaleX - wholeX) < DBL_EPSILON && std::abs(scaleY - wholeY) < DBL_EPSILON)
        return false;
    build(m_x, grey.cols, size.width);
    build(m_y, grey.rows, size.height);

    cv::Mat result(size, CV_8UC1);
    const int width = size.width;
    // Rows of four output pixels' weights, term by term, for loads of four.
    const int groups = (width + 3) / 4;
    m_xWeights.assign(size_t(groups) * 4 * size_t(m_x.terms), 0.f);
    m_xPixels.assign(size_t(groups) * 4 * size_t(m_x.terms), 0);
    for (int dx = 0; dx < width; ++dx)
        for (int k = 0; k < m_x.terms; ++k) {
            const size_t at = (size_t(dx / 4) * size_t(m_x.terms) + size_t(k)) * 4 + size_t(dx % 4);
            m_xWeights[at] = m_x.weights[size_t(dx) * size_t(m_x.terms) + size_t(k)];
            m_xPixels[at] = std::min(m_x.first[size_t(dx)] + k, grey.cols - 1);
        }
    m_row.assign(size_t(groups) * 4, 0.f);
    m_sum.assign(size_t(groups) * 4, 0.f);
    float *row = m_row.data();
    float *sum = m_sum.data();
    int rowOf = -1; // the source row in `row`
    int previous = 0;
    const auto writeRow = [&](int dy) {
        uchar *target = result.ptr<uchar>(dy);
        int dx = 0;
#if KESTRO_HAAR_SSE2
        // Rounded to the nearest, ties to even, and held to 0…255, as cvRound
        // and saturate_cast do.
        for (; dx + 4 <= width; dx += 4) {
            const __m128i rounded = _mm_cvtps_epi32(_mm_loadu_ps(sum + dx));
            const __m128i zero = _mm_setzero_si128();
            const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(rounded, zero), zero));
            std::memcpy(target + dx, &packed, 4);
        }
#endif
        for (; dx < width; ++dx)
            target[dx] = cv::saturate_cast<uchar>(sum[dx]);
    };
    // Each source row under an output row, weighted, is added to that row's
    // sums; an output row is written when the next one begins. A source row
    // under two output rows is weighed across once.
    for (int dy = 0; dy < size.height; ++dy) {
        const float *yWeights = m_y.weights.data() + std::ptrdiff_t(dy) * m_y.terms;
        for (int t = 0; t < m_y.terms && yWeights[t] != 0.f; ++t) {
            const int sy = m_y.first[size_t(dy)] + t;
            if (sy != rowOf) {
                rowOf = sy;
                const uchar *pixels = grey.ptr<uchar>(sy);
                const float *w = m_xWeights.data();
                const int *at = m_xPixels.data();
                for (int g = 0; g < groups; ++g) {
#if KESTRO_HAAR_SSE2
                    __m128 value = _mm_setzero_ps();
                    for (int k = 0; k < m_x.terms; ++k, w += 4, at += 4) {
                        const __m128i four = _mm_setr_epi32(pixels[at[0]], pixels[at[1]], pixels[at[2]], pixels[at[3]]);
                        value = _mm_add_ps(value, _mm_mul_ps(_mm_cvtepi32_ps(four), _mm_loadu_ps(w)));
                    }
                    _mm_storeu_ps(row + 4 * g, value);
#else
                    float value[4] = {0.f, 0.f, 0.f, 0.f};
                    for (int k = 0; k < m_x.terms; ++k, w += 4, at += 4)
                        for (int l = 0; l < 4; ++l)
                            value[l] += float(pixels[at[l]]) * w[l];
                    std::copy(value, value + 4, row + 4 * g);
#endif
                }
            }
            const float beta = yWeights[t];
            if (dy != previous) {
                writeRow(previous);
                for (int dx = 0; dx < width; ++dx)
                    sum[dx] = beta * row[dx];
                previous = dy;
            } else {
                for (int dx = 0; dx < width; ++dx)
                    sum[dx] += beta * row[dx];
            }
        }
    }
    writeRow(previous);
    out = result;
    return true;
}

bool HaarWindowScorer::load(const std::string &file)
{
    m_stages.clear();
    m_stumps.clear();
    m_features.clear();
#if !KESTRO_HAAR_SSE2
    (void)file;
    return false;
#else
    std::vector<Stage> stages;
    std::vector<Stump> stumps;
    std::vector<Feature> features;
    try {
        cv::FileStorage storage(file, cv::FileStorage::READ);
        if (!storage.isOpened())
            return false;
        const cv::FileNode root = storage.getFirstTopLevelNode();
        if (std::string(root["stageType"]) != "BOOST" || std::string(root["featureType"]) != "HAAR")
            return false;
        const cv::FileNode categories = root["featureParams"]["maxCatCount"];
        if (!categories.empty() && int(categories) != 0)
            return false;
        m_window = cv::Size(int(root["width"]), int(root["height"]));
        if (m_window.width < 3 || m_window.height < 3)
            return false;

        for (const cv::FileNode &featureNode : root["features"]) {
            const cv::FileNode tilted = featureNode["tilted"];
            if (!tilted.empty() && int(tilted) != 0)
                return false;
            Feature feature{};
            int index = 0;
            for (const cv::FileNode &rect : featureNode["rects"]) {
                if (index == 3 || rect.size() != 5)
                    return false;
                cv::FileNodeIterator it = rect.begin();
                Box &box = feature.boxes[index++];
                it >> box.x >> box.y >> box.width >> box.height >> box.weight;
                if (box.x < 0 || box.y < 0 || box.width < 0 || box.height < 0 || box.x + box.width > m_window.width ||
                    box.y + box.height > m_window.height)
                    return false;
            }
            if (index < 2)
                return false;
            features.push_back(feature);
        }

        for (const cv::FileNode &stageNode : root["stages"]) {
            Stage stage;
            stage.threshold = float(stageNode["stageThreshold"]) - stageThresholdEps;
            stage.first = int(stumps.size());
            const cv::FileNode weak = stageNode["weakClassifiers"];
            for (const cv::FileNode &tree : weak) {
                const cv::FileNode nodes = tree["internalNodes"];
                const cv::FileNode leaves = tree["leafValues"];
                if (nodes.size() != 4 || leaves.size() != 2)
                    return false;
                Stump stump;
                stump.feature = int(nodes[2]);
                stump.threshold = float(nodes[3]);
                stump.left = float(leaves[0]);
                stump.right = float(leaves[1]);
                if (stump.feature < 0 || stump.feature >= int(features.size()))
                    return false;
                stumps.push_back(stump);
            }
            stage.count = int(stumps.size()) - stage.first;
            if (stage.count == 0)
                return false;
            stages.push_back(stage);
        }
    } catch (const cv::Exception &) {
        return false;
    }
    if (stages.empty())
        return false;
    m_features = std::move(features);
    m_stumps = std::move(stumps);
    m_stages = std::move(stages);
    m_offsetsStep = -1;
    return true;
#endif
}

void HaarWindowScorer::detectMultiScale(const cv::Mat &grey, std::vector<cv::Rect> &found, double scaleFactor,
                                        int minNeighbors, cv::Size smallest)
{
    candidates(grey, found, scaleFactor, smallest);
    cv::groupRectangles(found, minNeighbors, groupEps);
    // Boxes are kept to the picture; one left empty goes.
    const cv::Rect picture(0, 0, grey.cols, grey.rows);
    size_t kept = 0;
    for (const cv::Rect &box : found) {
        const cv::Rect inside = picture & box;
        if (inside.area() > 0)
            found[kept++] = inside;
    }
    found.resize(kept);
}

void HaarWindowScorer::candidates(const cv::Mat &grey, std::vector<cv::Rect> &found, double scaleFactor, cv::Size smallest)
{
    found.clear();
    if (!loaded() || grey.empty() || grey.type() != CV_8UC1 || scaleFactor <= 1)
        return;
    const cv::Size size = grey.size();
    if (size.width < m_window.width || size.height < m_window.height)
        return;

    // Every size up to the picture's, then those not below the smallest asked;
    // the first in double, the second in float, as OpenCV reckons them. The
    // picture holds the cascade's window, so there is at least one size.
    std::vector<float> every;
    for (double factor = 1;; factor *= scaleFactor) {
        const cv::Size window(cvRound(m_window.width * factor), cvRound(m_window.height * factor));
        if (window.width > size.width || window.height > size.height)
            break;
        every.push_back(float(factor));
    }
    std::vector<float> scales;
    for (const float factor : every) {
        const cv::Size window(cvRound(m_window.width * factor), cvRound(m_window.height * factor));
        if (window.width > size.width || window.height > size.height)
            break;
        if (window.width < smallest.width || window.height < smallest.height)
            continue;
        scales.push_back(factor);
    }
    // With none as large as asked, OpenCV searches the largest size there is.
    if (scales.empty())
        scales.push_back(every.back());

    // OpenCV splits each size's rows into as many stripes as the first size
    // has runs of 32 windows, each a whole number of row steps long: rows past
    // the last stripe's end are not searched.
    const auto reducedSize = [&](float scale) {
        return cv::Size(cvRound(size.width / scale), cvRound(size.height / scale));
    };
    const int firstWidth = std::max(reducedSize(scales.front()).width + 1 - m_window.width, 0);
    m_stripes = cvCeil(firstWidth / 32.);
    if (m_stripes <= 0)
        return;

    cv::Mat reduced;
    for (const float scale : scales) {
        const cv::Size to = reducedSize(scale);
        cv::resize(grey, reduced, to, 1. / scale, 1. / scale, cv::INTER_LINEAR_EXACT);
        scoreScale(reduced, scale, found);
    }
}

void HaarWindowScorer::scoreScale(const cv::Mat &reduced, float scale, std::vector<cv::Rect> &found)
{
    // The integral pictures of the box sums and of the squares' sums, a row and
    // a column of zeros first. The squares wrap at 32 bits over a large
    // picture, as OpenCV's do; a window's difference of them does not.
    const int rows = reduced.rows + 1;
    const int cols = reduced.cols + 1;
    const int step = cols;
    // Room past the end: a row's last group of four windows reads past it.
    const size_t room = size_t(rows) * step + 32;
    m_sum.assign(room, 0);
    m_squares.assign(room, 0);
    for (int y = 0; y < reduced.rows; ++y) {
        const uchar *pixels = reduced.ptr<uchar>(y);
        const int *sumAbove = m_sum.data() + size_t(y) * step;
        int *sum = m_sum.data() + size_t(y + 1) * step;
        const unsigned *squaresAbove = m_squares.data() + size_t(y) * step;
        unsigned *squares = m_squares.data() + size_t(y + 1) * step;
        int rowSum = 0;
        unsigned rowSquares = 0;
        for (int x = 0; x < reduced.cols; ++x) {
            const int value = pixels[x];
            rowSum += value;
            rowSquares += unsigned(value * value);
            sum[x + 1] = sumAbove[x + 1] + rowSum;
            squares[x + 1] = squaresAbove[x + 1] + rowSquares;
        }
    }

    if (m_offsetsStep != step) {
        m_offsetsStep = step;
        m_offsets.resize(m_stumps.size());
        for (size_t i = 0; i < m_stumps.size(); ++i) {
            const Feature &feature = m_features[size_t(m_stumps[i].feature)];
            Offsets &offsets = m_offsets[i];
            for (int b = 0; b < 3; ++b) {
                const Box &box = feature.boxes[b];
                offsets.corner[b][0] = box.x + step * box.y;
                offsets.corner[b][1] = box.x + box.width + step * box.y;
                offsets.corner[b][2] = box.x + step * (box.y + box.height);
                offsets.corner[b][3] = box.x + box.width + step * (box.y + box.height);
                offsets.weight[b] = box.weight;
            }
        }
    }

    const int xStep = scale >= 2 ? 1 : 2;
    const cv::Size working(std::max(cols - m_window.width, 0), std::max(rows - m_window.height, 0));
    const int stripe = std::max((working.height / xStep + m_stripes - 1) / m_stripes, 1) * xStep;
    const int lastRow = std::min(m_stripes * stripe, working.height);
    const int positions = (working.width + xStep - 1) / xStep;
    if (positions <= 0)
        return;
    const cv::Size window(cvRound(m_window.width * scale), cvRound(m_window.height * scale));
    // Per position of a row, rounded up to a group of four.
    const size_t slots = size_t(positions + 3) / 4 * 4;
    m_firstStage.assign(slots, -1);
    m_norm.assign(slots, 1.f);
    m_passed.assign(slots, 0);

    for (int y = 0; y < lastRow; y += xStep) {
        const int *sumRow = m_sum.data() + size_t(y) * step;
        const unsigned *squaresRow = m_squares.data() + size_t(y) * step;
        scoreRow(sumRow, squaresRow, step, positions, xStep, y, scale, window, found);
    }
}

#if KESTRO_HAAR_SSE2
namespace {

// Four windows' values at one offset: a window every `xStep` pixels from `p`.
template <int xStep>
inline __m128i load4(const int *p)
{
    if constexpr (xStep == 1) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    } else {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4)));
        return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    }
}

template <int xStep>
inline __m128i boxSum4(const int *p, const int corner[4])
{
    return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(load4<xStep>(p + corner[0]), load4<xStep>(p + corner[1])),
                                       load4<xStep>(p + corner[2])),
                         load4<xStep>(p + corner[3]));
}

} // namespace
#endif

// Scores the windows of one row: first every position's deviation and its
// first stage, then, along the positions OpenCV visits (it steps over the next
// one after a window the first stage turns down), the later stages for those
// the first stage passed, four neighbouring positions at a time.
void HaarWindowScorer::scoreRow(const int *sumRow, const unsigned *squaresRow, int step, int positions, int xStep,
                                int y, float scale, cv::Size window, std::vector<cv::Rect> &found)
{
#if KESTRO_HAAR_SSE2
    if (xStep == 1)
        scoreRowWith<1>(sumRow, squaresRow, step, positions, y, scale, window, found);
    else
        scoreRowWith<2>(sumRow, squaresRow, step, positions, y, scale, window, found);
#else
    (void)sumRow, (void)squaresRow, (void)step, (void)positions, (void)xStep, (void)y, (void)scale, (void)window,
        (void)found;
#endif
}

#if KESTRO_HAAR_SSE2
template <int xStep>
void HaarWindowScorer::scoreRowWith(const int *sumRow, const unsigned *squaresRow, int step, int positions, int y,
                                    float scale, cv::Size window, std::vector<cv::Rect> &found)
{
    // The deviation over the window less a pixel at each edge.
    const int normCorner[4] = {1 + step, m_window.width - 1 + step, 1 + step * (m_window.height - 1),
                               m_window.width - 1 + step * (m_window.height - 1)};
    const double area = double(m_window.width - 2) * (m_window.height - 2);
    signed char *first = m_firstStage.data();
    float *norm = m_norm.data();
    for (int i = 0; i < positions; ++i) {
        const int x = i * xStep;
        const int *pw = sumRow + x;
        const unsigned *pq = squaresRow + x;
        const int sum = pw[normCorner[0]] - pw[normCorner[1]] - pw[normCorner[2]] + pw[normCorner[3]];
        const unsigned squares = pq[normCorner[0]] - pq[normCorner[1]] - pq[normCorner[2]] + pq[normCorner[3]];
        double nf = area * squares - double(sum) * sum;
        if (nf > 0.) {
            nf = std::sqrt(nf);
            norm[i] = float(1. / nf);
            // A window of nearly one shade is no face.
            first[i] = area * norm[i] < 1e-1 ? 1 : -1;
        } else {
            norm[i] = 1.f;
            first[i] = -1;
        }
    }

    // One stage for four positions from `i`; the lanes still in it afterwards.
    const auto stage = [&](int i, const Stage &s, int lanes) {
        const int *p = sumRow + i * xStep;
        const __m128 scaleNorm = _mm_loadu_ps(norm + i);
        __m128d low = _mm_setzero_pd();
        __m128d high = _mm_setzero_pd();
        const Offsets *offsets = m_offsets.data() + s.first;
        const Stump *stumps = m_stumps.data() + s.first;
        for (int t = 0; t < s.count; ++t) {
            const Offsets &o = offsets[t];
            __m128 value = _mm_add_ps(
                _mm_mul_ps(_mm_set1_ps(o.weight[0]), _mm_cvtepi32_ps(boxSum4<xStep>(p, o.corner[0]))),
                _mm_mul_ps(_mm_set1_ps(o.weight[1]), _mm_cvtepi32_ps(boxSum4<xStep>(p, o.corner[1]))));
            if (o.weight[2] != 0.0f)
                value = _mm_add_ps(value,
                                   _mm_mul_ps(_mm_set1_ps(o.weight[2]), _mm_cvtepi32_ps(boxSum4<xStep>(p, o.corner[2]))));
            value = _mm_mul_ps(value, scaleNorm);
            const __m128 below = _mm_cmplt_ps(value, _mm_set1_ps(stumps[t].threshold));
            const __m128 leaf = _mm_or_ps(_mm_and_ps(below, _mm_set1_ps(stumps[t].left)),
                                          _mm_andnot_ps(below, _mm_set1_ps(stumps[t].right)));
            low = _mm_add_pd(low, _mm_cvtps_pd(leaf));
            high = _mm_add_pd(high, _mm_cvtps_pd(_mm_movehl_ps(leaf, leaf)));
        }
        const __m128d threshold = _mm_set1_pd(double(s.threshold));
        const int rejected = _mm_movemask_pd(_mm_cmplt_pd(low, threshold)) |
                             (_mm_movemask_pd(_mm_cmplt_pd(high, threshold)) << 2);
        return lanes & ~rejected;
    };

    for (int i = 0; i < positions; i += 4) {
        int lanes = 0;
        for (int k = 0; k < 4 && i + k < positions; ++k)
            lanes |= first[i + k] == 1 ? 1 << k : 0;
        if (!lanes)
            continue;
        const int passed = stage(i, m_stages.front(), lanes);
        for (int k = 0; k < 4; ++k)
            if (lanes & (1 << k))
                first[i + k] = passed & (1 << k) ? 1 : 0;
    }

    // The positions visited, and of those the ones that go on.
    unsigned char *later = m_passed.data();
    for (int i = 0; i < positions; ++i)
        later[i] = 0;
    for (int i = 0; i < positions; ++i) {
        if (first[i] == 1)
            later[i] = 1;
        else if (first[i] == 0)
            ++i;
    }

    const int stages = int(m_stages.size());
    for (int i = 0; i < positions;) {
        if (!later[i]) {
            ++i;
            continue;
        }
        int lanes = 0;
        for (int k = 0; k < 4 && i + k < positions; ++k)
            lanes |= later[i + k] ? 1 << k : 0;
        for (int s = 1; s < stages && lanes; ++s)
            lanes = stage(i, m_stages[size_t(s)], lanes);
        for (int k = 0; k < 4; ++k)
            if (lanes & (1 << k)) {
                const int x = (i + k) * xStep;
                found.emplace_back(cvRound(x * scale), cvRound(y * scale), window.width, window.height);
            }
        i += 4;
    }
}
#endif
