// The scorer's picture reductions: the exact area reduction to the detector's grey
// size and the linear resize to each window size, with their weights kept per size.
#include "camera/HaarFaceDetectorScorer.h"

#include "camera/HaarVectors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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
