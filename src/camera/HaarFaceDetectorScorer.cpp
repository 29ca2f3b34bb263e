#include "camera/HaarFaceDetectorScorer.h"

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

#if defined(__SSE2__)
#include <emmintrin.h>
#define KESTRO_HAAR_SSE2 1
#endif
#if defined(__x86_64__) && KESTRO_HAAR_SSE2
#include <immintrin.h>
#define KESTRO_HAAR_AVX2 1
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

void LinearResizer::build(Axis &axis, int source, int target)
{
    axis.source = source;
    axis.target = target;
    axis.first = 0;
    axis.last = target;
    axis.offset.assign(size_t(target), 0);
    axis.weights.assign(size_t(target) * 2, 0);
    // In double as OpenCV reckons it in its software double: every step is
    // rounded alike, so every offset and weight is the same.
    const double scale = 1. / (double(target) / source);
    for (int d = 0; d < target; ++d) {
        const double at = scale * (double(d) + 0.5) - 0.5;
        const int whole = int(std::floor(at));
        std::int16_t *w = axis.weights.data() + 2 * size_t(d);
        if (whole < 0) {
            axis.first = std::max(axis.first, d + 1);
        } else if (whole >= source - 1) {
            axis.last = std::min(axis.last, d);
        } else {
            axis.offset[size_t(d)] = whole;
            w[1] = std::int16_t(std::lrint((at - whole) * 256));
            w[0] = std::int16_t(256 - w[1]);
        }
    }
    // The pixels beyond either end take the end pixel alone: as the pair it
    // ends, weighted 256 and 0, so that every pixel is worked out alike.
    for (int d = 0; d < target; ++d) {
        std::int16_t *w = axis.weights.data() + 2 * size_t(d);
        if (d < axis.first) {
            axis.offset[size_t(d)] = 0;
            w[0] = 256;
            w[1] = 0;
        } else if (d >= axis.last) {
            axis.offset[size_t(d)] = source - 2;
            w[0] = 0;
            w[1] = 256;
        }
    }
}

void LinearResizer::across(const Axis &x, const uchar *pixels, std::int16_t *line) const
{
    const int *offset = x.offset.data();
    const std::int16_t *weights = x.weights.data();
    int d = 0;
#if KESTRO_HAAR_SSE2
    // Eight pairs of neighbours gathered, then each pair times its weights.
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(32768);
    for (; d + 8 <= x.target; d += 8) {
        const auto pair = [&](int k) {
            std::uint16_t two;
            std::memcpy(&two, pixels + offset[d + k], 2);
            return int(two);
        };
        __m128i pairs = _mm_cvtsi32_si128(pair(0));
        pairs = _mm_insert_epi16(pairs, pair(1), 1);
        pairs = _mm_insert_epi16(pairs, pair(2), 2);
        pairs = _mm_insert_epi16(pairs, pair(3), 3);
        pairs = _mm_insert_epi16(pairs, pair(4), 4);
        pairs = _mm_insert_epi16(pairs, pair(5), 5);
        pairs = _mm_insert_epi16(pairs, pair(6), 6);
        pairs = _mm_insert_epi16(pairs, pair(7), 7);
        const __m128i *w = reinterpret_cast<const __m128i *>(weights + 2 * d);
        const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_loadu_si128(w));
        const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), _mm_loadu_si128(w + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(line + d),
                         _mm_packs_epi32(_mm_sub_epi32(low, bias), _mm_sub_epi32(high, bias)));
    }
#endif
    for (; d < x.target; ++d) {
        const uchar *p = pixels + offset[d];
        line[d] = std::int16_t(weights[2 * d] * p[0] + weights[2 * d + 1] * p[1] - 32768);
    }
}

bool LinearResizer::resize(const cv::Mat &grey, cv::Mat &out, cv::Size size)
{
    if (grey.type() != CV_8UC1 || grey.empty() || size.width <= 0 || size.height <= 0 || size == grey.size())
        return false;
    // A picture of one pixel across or down has no pairs.
    if (grey.cols < 2 || grey.rows < 2)
        return false;
    const double scaleX = 1. / (double(size.width) / grey.cols);
    const double scaleY = 1. / (double(size.height) / grey.rows);
    if (std::abs(scaleX - 2) < DBL_EPSILON && std::abs(scaleY - 2) < DBL_EPSILON)
        return false;

    const auto same = [&](const Tables &t) {
        return t.x.source == grey.cols && t.x.target == size.width && t.y.source == grey.rows && t.y.target == size.height;
    };
    auto tables = std::find_if(m_tables.begin(), m_tables.end(), same);
    if (tables == m_tables.end()) {
        // A face pass asks for the same few dozen sizes each time.
        if (m_tables.size() >= 64)
            m_tables.clear();
        Tables made;
        build(made.x, grey.cols, size.width);
        build(made.y, grey.rows, size.height);
        m_tables.push_back(std::move(made));
        tables = m_tables.end() - 1;
    }
    const Axis &x = tables->x;
    const Axis &y = tables->y;

    out.create(size, CV_8UC1);
    const int width = size.width;
    for (std::vector<std::int16_t> &line : m_lines)
        line.resize(size_t(width));
    int lineRow[2] = {-1, -1};
    // The two source rows under an output row, each worked across once
    // while output rows still need it.
    const auto lineOf = [&](int sy, int other) {
        if (lineRow[0] == sy)
            return 0;
        if (lineRow[1] == sy)
            return 1;
        const int slot = lineRow[0] == other ? 1 : 0;
        lineRow[slot] = sy;
        across(x, grey.ptr<uchar>(sy), m_lines[slot].data());
        return slot;
    };
    for (int dy = 0; dy < size.height; ++dy) {
        const int sy = y.offset[size_t(dy)];
        const int top = lineOf(sy, sy + 1);
        const int bottom = lineOf(sy + 1, sy);
        const std::int16_t *a = m_lines[top].data();
        const std::int16_t *b = m_lines[bottom].data();
        const int wa = y.weights[2 * size_t(dy)];
        const int wb = y.weights[2 * size_t(dy) + 1];
        uchar *target = out.ptr<uchar>(dy);
        // (a + 32768) × wa + (b + 32768) × wb with wa + wb = 256, rounded
        // from 16 fractional bits.
        constexpr int offset = 32768 * 256 + 32768;
        int dx = 0;
#if KESTRO_HAAR_SSE2
        const __m128i weights = _mm_set1_epi32(int(unsigned(wa) | (unsigned(wb) << 16)));
        const __m128i add = _mm_set1_epi32(offset);
        for (; dx + 8 <= width; dx += 8) {
            const __m128i top8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + dx));
            const __m128i bottom8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + dx));
            const __m128i low = _mm_srai_epi32(
                _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(top8, bottom8), weights), add), 16);
            const __m128i high = _mm_srai_epi32(
                _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(top8, bottom8), weights), add), 16);
            const __m128i words = _mm_packs_epi32(low, high);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(target + dx), _mm_packus_epi16(words, words));
        }
#endif
        for (; dx < width; ++dx)
            target[dx] = uchar((a[dx] * wa + b[dx] * wb + offset) >> 16);
    }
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
