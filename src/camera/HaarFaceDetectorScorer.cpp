#include "camera/HaarFaceDetectorScorer.h"

#include "camera/HaarVectors.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// OpenCV takes this off every stage's threshold as it reads a cascade.
constexpr float stageThresholdEps = 1e-5f;
// How far the candidates of one face may lie apart and still be grouped.
constexpr double groupEps = 0.2;

} // namespace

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
        // Corners are kept as 16-bit numbers.
        if (m_window.width < 3 || m_window.height < 3 || m_window.width > INT16_MAX || m_window.height > INT16_MAX)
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
    m_offsets.assign(m_stumps.size(), Offsets{});
    m_cornerPairs.assign(m_stumps.size() * 24, 0);
    for (size_t i = 0; i < m_stumps.size(); ++i) {
        const Feature &feature = m_features[size_t(m_stumps[i].feature)];
        for (int b = 0; b < 3; ++b) {
            const Box &box = feature.boxes[b];
            const int right = box.x + box.width, bottom = box.y + box.height;
            const int corners[4][2] = {{box.x, box.y}, {right, box.y}, {box.x, bottom}, {right, bottom}};
            std::int16_t *pairs = m_cornerPairs.data() + 24 * i + size_t(8 * b);
            for (int c = 0; c < 4; ++c) {
                pairs[2 * c] = std::int16_t(corners[c][0]);
                pairs[2 * c + 1] = std::int16_t(corners[c][1]);
            }
            m_offsets[i].weight[b] = box.weight;
        }
    }
    return true;
#endif
}

namespace {

// One row of both integral pictures from the row above: each value the one
// above plus the row's running sum. Wrapping integer sums, so the order they
// are added in changes nothing; four at a time where there are vectors.
void integralRow(const uchar *pixels, int width, const int *sumAbove, int *sum, const unsigned *squaresAbove,
                 unsigned *squares)
{
    sum[0] = 0;
    squares[0] = 0;
    int x = 0;
    int rowSum = 0;
    unsigned rowSquares = 0;
#if KESTRO_HAAR_SSE2
    const __m128i zero = _mm_setzero_si128();
    __m128i carrySum = zero;
    __m128i carrySquares = zero;
    // A running sum within four lanes, then the sum of the row so far added.
    const auto prefix = [](__m128i v, __m128i carry) {
        v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
        return _mm_add_epi32(v, carry);
    };
    for (; x + 8 <= width; x += 8) {
        const __m128i values = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels + x)), zero);
        // 255² still fits in 16 bits, unsigned.
        const __m128i squared = _mm_mullo_epi16(values, values);
        // Four values of each at a time, written out: kept in registers,
        // where a loop over the halves had them go through memory.
        const auto four = [&](__m128i values4, __m128i squares4, int at) {
            const __m128i s = prefix(values4, carrySum);
            const __m128i q = prefix(squares4, carrySquares);
            carrySum = _mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 3, 3));
            carrySquares = _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 3, 3, 3));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sum + at),
                             _mm_add_epi32(s, _mm_loadu_si128(reinterpret_cast<const __m128i *>(sumAbove + at))));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(squares + at),
                             _mm_add_epi32(q, _mm_loadu_si128(reinterpret_cast<const __m128i *>(squaresAbove + at))));
        };
        four(_mm_unpacklo_epi16(values, zero), _mm_unpacklo_epi16(squared, zero), x + 1);
        four(_mm_unpackhi_epi16(values, zero), _mm_unpackhi_epi16(squared, zero), x + 5);
    }
    rowSum = _mm_cvtsi128_si32(carrySum);
    rowSquares = unsigned(_mm_cvtsi128_si32(carrySquares));
#endif
    for (; x < width; ++x) {
        const int value = pixels[x];
        rowSum += value;
        rowSquares += unsigned(value * value);
        sum[x + 1] = sumAbove[x + 1] + rowSum;
        squares[x + 1] = squaresAbove[x + 1] + rowSquares;
    }
}

#if KESTRO_HAAR_AVX2
// The same, eight values of each at a time in AVX2's 256-bit vectors; the
// rest of the row as above.
__attribute__((target("avx2"))) void integralRowWide(const uchar *pixels, int width, const int *sumAbove, int *sum,
                                                     const unsigned *squaresAbove, unsigned *squares)
{
    // A running sum within the eight lanes, then the sum of the row so far
    // added; that of the whole row so far in every lane.
    const auto prefix = [&](__m256i v, __m256i & carry) __attribute__((target("avx2")))
    {
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        const __m256i lowHalf = _mm256_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
        v = _mm256_add_epi32(v, _mm256_permute2x128_si256(lowHalf, lowHalf, 0x08));
        v = _mm256_add_epi32(v, carry);
        carry = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
        return v;
    };
    __m256i carrySum = _mm256_setzero_si256();
    __m256i carrySquares = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i values = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels + x)));
        const __m256i s = prefix(values, carrySum);
        const __m256i q = prefix(_mm256_mullo_epi32(values, values), carrySquares);
        const int at = x + 1;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sum + at),
                            _mm256_add_epi32(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sumAbove + at))));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(squares + at),
                            _mm256_add_epi32(q, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(squaresAbove + at))));
    }
    sum[0] = 0;
    squares[0] = 0;
    int rowSum = _mm256_cvtsi256_si32(carrySum);
    unsigned rowSquares = unsigned(_mm256_cvtsi256_si32(carrySquares));
    for (; x < width; ++x) {
        const int value = pixels[x];
        rowSum += value;
        rowSquares += unsigned(value * value);
        sum[x + 1] = sumAbove[x + 1] + rowSum;
        squares[x + 1] = squaresAbove[x + 1] + rowSquares;
    }
}
#endif

} // namespace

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
        if (!m_resizer.resize(grey, reduced, to))
            cv::resize(grey, reduced, to, 1. / scale, 1. / scale, cv::INTER_LINEAR_EXACT);
        scoreScale(reduced, scale, found);
    }
}

void HaarWindowScorer::scoreScale(const cv::Mat &reduced, float scale, std::vector<cv::Rect> &found)
{
    const int xStep = scale >= 2 ? 1 : 2;
    const bool wide = wideVectors();
    const int lanes = wide ? 8 : 4;

    // The integral pictures of the box sums and of the squares' sums, a row and
    // a column of zeros first. The squares wrap at 32 bits over a large
    // picture, as OpenCV's do; a window's difference of them does not.
    const int rows = reduced.rows + 1;
    const int cols = reduced.cols + 1;
    const int step = cols;
    // Room past the end: the last window of the last row searched has its
    // bottom-right corner on the last value, and the group of windows it
    // starts reads the corners of `lanes` windows `xStep` apart from there.
    const size_t values = size_t(rows) * step;
    const size_t past = size_t(lanes * xStep - 1);
    int *sumData = m_sum.room(values + past);
    unsigned *squaresData = m_squares.room(values + past);
    std::fill_n(sumData, step, 0);
    std::fill_n(squaresData, step, 0u);
    std::fill_n(sumData + values, past, 0);
    std::fill_n(squaresData + values, past, 0u);
    for (int y = 0; y < reduced.rows; ++y) {
#if KESTRO_HAAR_AVX2
        if (wide) {
            integralRowWide(reduced.ptr<uchar>(y), reduced.cols, sumData + size_t(y) * step, sumData + size_t(y + 1) * step,
                            squaresData + size_t(y) * step, squaresData + size_t(y + 1) * step);
            continue;
        }
#endif
        integralRow(reduced.ptr<uchar>(y), reduced.cols, sumData + size_t(y) * step, sumData + size_t(y + 1) * step,
                    squaresData + size_t(y) * step, squaresData + size_t(y + 1) * step);
    }

    if (m_offsetsStep != step) {
        // Each reduced size has its own row length; the corners' columns and
        // rows stay, so only their sum is made again, a flat run of values.
        m_offsetsStep = step;
        const size_t count = m_stumps.size();
        const std::int16_t *pairs = m_cornerPairs.data();
        size_t i = 0;
#if KESTRO_HAAR_SSE2
        // Column × 1 + row × step for four corners at once, where the row
        // length is a 16-bit number.
        if (step <= INT16_MAX) {
            const __m128i factors = _mm_set1_epi32(int((unsigned(step) << 16) | 1u));
            for (; i < count; ++i, pairs += 24) {
                int *corner = &m_offsets[i].corner[0][0];
                for (int c = 0; c < 12; c += 4)
                    _mm_storeu_si128(
                        reinterpret_cast<__m128i *>(corner + c),
                        _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + 2 * c)), factors));
            }
        }
#endif
        for (; i < count; ++i, pairs += 24) {
            int *corner = &m_offsets[i].corner[0][0];
            for (int c = 0; c < 12; ++c)
                corner[c] = pairs[2 * c] + step * pairs[2 * c + 1];
        }
    }

    const cv::Size working(std::max(cols - m_window.width, 0), std::max(rows - m_window.height, 0));
    const int stripe = std::max((working.height / xStep + m_stripes - 1) / m_stripes, 1) * xStep;
    const int lastRow = std::min(m_stripes * stripe, working.height);
    const int positions = (working.width + xStep - 1) / xStep;
    if (positions <= 0)
        return;
    const cv::Size window(cvRound(m_window.width * scale), cvRound(m_window.height * scale));
    // Per position of a row; the deviations are loaded a group of windows at
    // a time from any position, the last one's too.
    m_firstStage.room(size_t(positions));
    m_norm.fill(size_t(positions + lanes - 1), 1.f);
    m_passed.room(size_t(positions));

    for (int y = 0; y < lastRow; y += xStep) {
        const int *sumRow = sumData + size_t(y) * step;
        const unsigned *squaresRow = squaresData + size_t(y) * step;
#if KESTRO_HAAR_SSE2
#if KESTRO_HAAR_AVX2
        if (wide) {
            if (xStep == 1)
                scoreRowWide<1>(sumRow, squaresRow, step, positions, y, scale, window, found);
            else
                scoreRowWide<2>(sumRow, squaresRow, step, positions, y, scale, window, found);
            continue;
        }
#endif
        if (xStep == 1)
            scoreRowWith<1>(sumRow, squaresRow, step, positions, y, scale, window, found);
        else
            scoreRowWith<2>(sumRow, squaresRow, step, positions, y, scale, window, found);
#else
        (void)sumRow, (void)squaresRow, (void)window;
#endif
    }
}

// Both vector widths walk a row alike: first every position's deviation and
// its first stage, then, along the positions OpenCV visits (it steps over the
// next one after a window the first stage turns down), the later stages for
// those the first stage passed, a group of neighbouring positions at a time.
// `stage(i, s, lanes)` scores stage `s` for the group from position `i` and
// answers the lanes still in.
namespace {

template <int lanesPerGroup, typename Stage>
void walkRow(signed char *first, unsigned char *later, int positions, int stages, int xStep, int y, float scale,
             cv::Size window, std::vector<cv::Rect> &found, const Stage &stage)
{
    for (int i = 0; i < positions; i += lanesPerGroup) {
        int lanes = 0;
        for (int k = 0; k < lanesPerGroup && i + k < positions; ++k)
            lanes |= first[i + k] == 1 ? 1 << k : 0;
        if (!lanes)
            continue;
        const int passed = stage(i, 0, lanes);
        for (int k = 0; k < lanesPerGroup; ++k)
            if (lanes & (1 << k))
                first[i + k] = passed & (1 << k) ? 1 : 0;
    }

    // The positions visited, and of those the ones that go on; without a
    // branch on each, which would go either way at random.
    bool skip = false;
    for (int i = 0; i < positions; ++i) {
        const bool visited = !skip;
        later[i] = (visited && first[i] == 1) ? 1 : 0;
        skip = visited && first[i] == 0;
    }

    for (int i = 0; i < positions;) {
        // Most go no further: eight at a time past those.
        if (i + 8 <= positions) {
            std::uint64_t eight;
            std::memcpy(&eight, later + i, sizeof eight);
            if (!eight) {
                i += 8;
                continue;
            }
        }
        if (!later[i]) {
            ++i;
            continue;
        }
        int lanes = 0;
        for (int k = 0; k < lanesPerGroup && i + k < positions; ++k)
            lanes |= later[i + k] ? 1 << k : 0;
        for (int s = 1; s < stages && lanes; ++s)
            lanes = stage(i, s, lanes);
        for (int k = 0; k < lanesPerGroup; ++k)
            if (lanes & (1 << k)) {
                const int x = (i + k) * xStep;
                found.emplace_back(cvRound(x * scale), cvRound(y * scale), window.width, window.height);
            }
        i += lanesPerGroup;
    }
}

#if KESTRO_HAAR_SSE2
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
#endif

#if KESTRO_HAAR_AVX2
// The same for eight windows in AVX2's 256-bit vectors.
template <int xStep>
__attribute__((target("avx2"))) inline __m256i load8(const int *p)
{
    if constexpr (xStep == 1) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    } else {
        // Within each half the even values of both loads, then the halves'
        // pairs put in order.
        const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
        const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 8)));
        const __m256i evens = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        return _mm256_permute4x64_epi64(evens, _MM_SHUFFLE(3, 1, 2, 0));
    }
}

template <int xStep>
__attribute__((target("avx2"))) inline __m256 boxSum8(const int *p, const int corner[4])
{
    return _mm256_cvtepi32_ps(
        _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(load8<xStep>(p + corner[0]), load8<xStep>(p + corner[1])),
                                          load8<xStep>(p + corner[2])),
                         load8<xStep>(p + corner[3])));
}

bool hasWideVectors()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#else
bool hasWideVectors()
{
    return false;
}
#endif

std::atomic<bool> g_wide{hasWideVectors()};
std::atomic<bool> g_checkReads{false};

} // namespace

namespace {

// Whether each of four positions goes on to the first stage (1) or not (-1),
// as the four bytes to store, by the bits of the four.
constexpr std::uint32_t firstStageBytes(int passed)
{
    std::uint32_t bytes = 0;
    for (int k = 0; k < 4; ++k)
        bytes |= std::uint32_t(passed & (1 << k) ? 0x01 : 0xff) << (8 * k);
    return bytes;
}
constexpr std::uint32_t firstStageTable[16] = {
    firstStageBytes(0),  firstStageBytes(1),  firstStageBytes(2),  firstStageBytes(3),
    firstStageBytes(4),  firstStageBytes(5),  firstStageBytes(6),  firstStageBytes(7),
    firstStageBytes(8),  firstStageBytes(9),  firstStageBytes(10), firstStageBytes(11),
    firstStageBytes(12), firstStageBytes(13), firstStageBytes(14), firstStageBytes(15)};

#if KESTRO_HAAR_AVX2
// rowNorms() eight positions at a time, four in each vector of doubles: the
// same operations on the same values, each rounded alike. Answers how many
// positions it did.
template <int xStep>
__attribute__((target("avx2"))) int normsWide(const int *sums, const int *squares, const int corner[4], double area,
                                              int positions, float *norm, signed char *first)
{
    const __m256d areas = _mm256_set1_pd(area);
    const __m256d ones = _mm256_set1_pd(1.);
    const __m256d tenth = _mm256_set1_pd(1e-1);
    const auto boxSum = [&](const int *p) __attribute__((target("avx2")))
    {
        return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(load8<xStep>(p + corner[0]), load8<xStep>(p + corner[1])),
                                                 load8<xStep>(p + corner[2])),
                                load8<xStep>(p + corner[3]));
    };
    int i = 0;
    for (; i + 8 <= positions; i += 8) {
        const __m256i sum8 = boxSum(sums + i * xStep);
        const __m256i squares8 = boxSum(squares + i * xStep);
        __m128 norms[2];
        int passed = 0;
        for (int half = 0; half < 2; ++half) {
            const __m256d sum = _mm256_cvtepi32_pd(half ? _mm256_extracti128_si256(sum8, 1) : _mm256_castsi256_si128(sum8));
            const __m256d square = _mm256_cvtepi32_pd(half ? _mm256_extracti128_si256(squares8, 1)
                                                           : _mm256_castsi256_si128(squares8));
            const __m256d nf = _mm256_sub_pd(_mm256_mul_pd(areas, square), _mm256_mul_pd(sum, sum));
            const __m256d positive = _mm256_cmp_pd(nf, _mm256_setzero_pd(), _CMP_GT_OQ);
            const __m256d inverse = _mm256_blendv_pd(ones, _mm256_div_pd(ones, _mm256_sqrt_pd(nf)), positive);
            norms[half] = _mm256_cvtpd_ps(inverse);
            const __m256d scaled = _mm256_mul_pd(areas, _mm256_cvtps_pd(norms[half]));
            passed |= _mm256_movemask_pd(_mm256_and_pd(positive, _mm256_cmp_pd(scaled, tenth, _CMP_LT_OQ))) << (4 * half);
        }
        _mm256_storeu_ps(norm + i, _mm256_set_m128(norms[1], norms[0]));
        std::memcpy(first + i, &firstStageTable[passed & 15], 4);
        std::memcpy(first + i + 4, &firstStageTable[passed >> 4], 4);
    }
    return i;
}
#endif

} // namespace

template <int xStep>
void HaarWindowScorer::rowNorms(const int *sumRow, const unsigned *squaresRow, int step, int positions, bool wide)
{
    // The deviation over the window less a pixel at each edge.
    const int normCorner[4] = {1 + step, m_window.width - 1 + step, 1 + step * (m_window.height - 1),
                               m_window.width - 1 + step * (m_window.height - 1)};
    const double area = double(m_window.width - 2) * (m_window.height - 2);
    signed char *first = m_firstStage.data();
    float *norm = m_norm.data();
    int i = 0;
#if KESTRO_HAAR_SSE2
    // Four positions at a time, two in each vector of doubles: the same
    // operations on the same values, each rounded alike. A window's sum of
    // squares is read as a signed number, which holds it while the window
    // is small enough.
    const auto *squaresAsInts = reinterpret_cast<const int *>(squaresRow);
#if KESTRO_HAAR_AVX2
    if (wide && area * 255 * 255 < double(INT32_MAX))
        i = normsWide<xStep>(sumRow, squaresAsInts, normCorner, area, positions, norm, first);
#else
    (void)wide;
#endif
    if (area * 255 * 255 < double(INT32_MAX)) {
        const __m128d areas = _mm_set1_pd(area);
        const __m128d ones = _mm_set1_pd(1.);
        const __m128d tenth = _mm_set1_pd(1e-1);
        for (; i + 4 <= positions; i += 4) {
            const __m128i sums = boxSum4<xStep>(sumRow + i * xStep, normCorner);
            const __m128i squares = boxSum4<xStep>(squaresAsInts + i * xStep, normCorner);
            __m128 norms[2];
            __m128d passes[2];
            for (int half = 0; half < 2; ++half) {
                const __m128d sum = _mm_cvtepi32_pd(half ? _mm_unpackhi_epi64(sums, sums) : sums);
                const __m128d square = _mm_cvtepi32_pd(half ? _mm_unpackhi_epi64(squares, squares) : squares);
                const __m128d nf = _mm_sub_pd(_mm_mul_pd(areas, square), _mm_mul_pd(sum, sum));
                const __m128d positive = _mm_cmpgt_pd(nf, _mm_setzero_pd());
                // 1 where the window is of one shade; as float, then back.
                const __m128d inverse = _mm_or_pd(_mm_and_pd(positive, _mm_div_pd(ones, _mm_sqrt_pd(nf))),
                                                  _mm_andnot_pd(positive, ones));
                norms[half] = _mm_cvtpd_ps(inverse);
                const __m128d scaled = _mm_mul_pd(areas, _mm_cvtps_pd(norms[half]));
                passes[half] = _mm_and_pd(positive, _mm_cmplt_pd(scaled, tenth));
            }
            _mm_storeu_ps(norm + i, _mm_movelh_ps(norms[0], norms[1]));
            const int passed = _mm_movemask_pd(passes[0]) | (_mm_movemask_pd(passes[1]) << 2);
            std::memcpy(first + i, &firstStageTable[passed], 4);
        }
    }
#endif
    for (; i < positions; ++i) {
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
}

bool HaarWindowScorer::useWideVectors(bool wanted)
{
    const bool wide = wanted && hasWideVectors();
    g_wide.store(wide, std::memory_order_relaxed);
    return wide;
}

bool HaarWindowScorer::wideVectors()
{
    return g_wide.load(std::memory_order_relaxed);
}

void HaarWindowScorer::checkReads(bool on)
{
    g_checkReads.store(on, std::memory_order_relaxed);
}

template <typename T>
T *ScorerSpace<T>::room(std::size_t count)
{
    if (!g_checkReads.load(std::memory_order_relaxed)) {
        release();
        if (m_plain.size() < count)
            m_plain.resize(count);
        m_data = m_plain.data();
        return m_data;
    }
    release();
    std::vector<T>().swap(m_plain);
    const auto page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = count * sizeof(T);
    const size_t readable = (bytes + page - 1) / page * page;
    void *block = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED || mprotect(static_cast<char *>(block) + readable, page, PROT_NONE) != 0)
        throw std::bad_alloc();
    m_block = block;
    m_blockBytes = readable + page;
    m_data = reinterpret_cast<T *>(static_cast<char *>(block) + readable - bytes);
    return m_data;
}

template <typename T>
T *ScorerSpace<T>::fill(std::size_t count, T value)
{
    T *data = room(count);
    std::fill_n(data, count, value);
    return data;
}

template <typename T>
void ScorerSpace<T>::release()
{
    if (m_block)
        munmap(m_block, m_blockBytes);
    m_block = nullptr;
    m_blockBytes = 0;
    m_data = nullptr;
}

template class ScorerSpace<int>;
template class ScorerSpace<unsigned>;
template class ScorerSpace<signed char>;
template class ScorerSpace<float>;
template class ScorerSpace<unsigned char>;

#if KESTRO_HAAR_SSE2
template <int xStep>
void HaarWindowScorer::scoreRowWith(const int *sumRow, const unsigned *squaresRow, int step, int positions, int y,
                                    float scale, cv::Size window, std::vector<cv::Rect> &found)
{
    rowNorms<xStep>(sumRow, squaresRow, step, positions, false);
    const float *norm = m_norm.data();
    // One stage for four positions from `i`; the lanes still in it afterwards.
    const auto stage = [&](int i, int index, int lanes) {
        const Stage &s = m_stages[size_t(index)];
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
    walkRow<4>(m_firstStage.data(), m_passed.data(), positions, int(m_stages.size()), xStep, y, scale, window, found,
               stage);
}
#endif

#if KESTRO_HAAR_AVX2
// As scoreRowWith(), eight positions at a time: the same sums in the same
// order, lane by lane.
template <int xStep>
__attribute__((target("avx2"))) void HaarWindowScorer::scoreRowWide(const int *sumRow, const unsigned *squaresRow,
                                                                    int step, int positions, int y, float scale,
                                                                    cv::Size window, std::vector<cv::Rect> &found)
{
    rowNorms<xStep>(sumRow, squaresRow, step, positions, true);
    const float *norm = m_norm.data();
    const auto stage = [&](int i, int index, int lanes) __attribute__((target("avx2")))
    {
        const Stage &s = m_stages[size_t(index)];
        const int *p = sumRow + i * xStep;
        const __m256 scaleNorm = _mm256_loadu_ps(norm + i);
        __m256d low = _mm256_setzero_pd();
        __m256d high = _mm256_setzero_pd();
        const Offsets *offsets = m_offsets.data() + s.first;
        const Stump *stumps = m_stumps.data() + s.first;
        for (int t = 0; t < s.count; ++t) {
            const Offsets &o = offsets[t];
            __m256 value = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(o.weight[0]), boxSum8<xStep>(p, o.corner[0])),
                                         _mm256_mul_ps(_mm256_set1_ps(o.weight[1]), boxSum8<xStep>(p, o.corner[1])));
            if (o.weight[2] != 0.0f)
                value = _mm256_add_ps(value, _mm256_mul_ps(_mm256_set1_ps(o.weight[2]), boxSum8<xStep>(p, o.corner[2])));
            value = _mm256_mul_ps(value, scaleNorm);
            const __m256 below = _mm256_cmp_ps(value, _mm256_set1_ps(stumps[t].threshold), _CMP_LT_OQ);
            const __m256 leaf = _mm256_blendv_ps(_mm256_set1_ps(stumps[t].right), _mm256_set1_ps(stumps[t].left), below);
            low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
            high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
        }
        const __m256d threshold = _mm256_set1_pd(double(s.threshold));
        const int rejected = _mm256_movemask_pd(_mm256_cmp_pd(low, threshold, _CMP_LT_OQ)) |
                             (_mm256_movemask_pd(_mm256_cmp_pd(high, threshold, _CMP_LT_OQ)) << 4);
        return lanes & ~rejected;
    };
    walkRow<8>(m_firstStage.data(), m_passed.data(), positions, int(m_stages.size()), xStep, y, scale, window, found,
               stage);
}
#endif
