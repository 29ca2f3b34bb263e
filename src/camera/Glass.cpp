#include "camera/Glass.h"

#include "camera/Bilinear.h"

#include <QPainter>
#include <QPainterPath>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#ifdef __x86_64__
#include <immintrin.h>
#endif

namespace Glass {

PageShape inFrame(const PageShape &shape, const QRectF &frame)
{
    const double s = frame.width() / 1280.0;
    const double minX = std::floor(shape.rect.x() * s);
    const double minY = std::floor(frame.height() - (shape.rect.y() + shape.rect.height()) * s);
    const double maxX = std::ceil((shape.rect.x() + shape.rect.width()) * s);
    const double maxY = std::ceil(frame.height() - shape.rect.y() * s);
    const double width = maxX - minX;
    const double height = maxY - minY;
    const double radius = std::max(0.0, std::min({shape.radius * s, width * 0.5, height * 0.5}));
    return {QRectF(minX, minY, width, height), radius};
}

std::optional<Mask> mask(const PageShapes &shapes, const QRectF &frame)
{
    const QSize size(int(frame.width()), int(frame.height()));
    QList<PageShape> kept;
    for (const PageShape &shape : shapes) {
        const PageShape converted = inFrame(shape, frame);
        const QRectF &r = converted.rect;
        const bool touches = r.x() < frame.width() && r.x() + r.width() > 0 && r.y() < frame.height() &&
                             r.y() + r.height() > 0;
        if (r.width() > 1 && r.height() > 1 && touches)
            kept.append(converted);
    }
    if (kept.isEmpty() || size.isEmpty())
        return std::nullopt;

    Mask result;
    result.image = QImage(size, QImage::Format_Grayscale8);
    result.image.fill(0);
    QPainter painter(&result.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const QRectF canvas(0, 0, size.width(), size.height());
    const double margin = std::max(canvas.width(), canvas.height());
    const QRectF reach = canvas.adjusted(-margin, -margin, margin, margin);
    QRectF bounds;
    for (const PageShape &shape : kept) {
        // Clipped to the frame and a wide margin only now, so what is painted has
        // sane numbers while a panel that merely runs past the edge keeps its
        // corners; the flip to QImage's top-left origin happens here once.
        const QRectF flipped(shape.rect.x(), frame.height() - shape.rect.y() - shape.rect.height(), shape.rect.width(),
                             shape.rect.height());
        const QRectF clipped = flipped.intersected(reach);
        const double radius = std::min({shape.radius, clipped.width() * 0.5, clipped.height() * 0.5});
        if (radius > 0)
            painter.drawRoundedRect(clipped, radius, radius);
        else
            painter.drawRect(clipped);
        bounds |= clipped.intersected(canvas);
    }
    painter.end();
    result.bounds = bounds.toAlignedRect().intersected(result.image.rect());
    return result;
}

struct Frost::Scratch
{
    cv::Mat halves[4];
    cv::Mat reduced;
    // The reduced picture's part that is scaled back up, blurred and saturated.
    QImage softened;
    cv::Mat frosted;
    // The panels' area read from the source at half the frame's resolution.
    QImage half;
};

Frost::Frost() : m_scratch(std::make_unique<Scratch>()) {}

Frost::~Frost() = default;

Frost::Plan Frost::plan(const QSize &picture, const Mask &mask, const QRectF &frame)
{
    Plan plan;
    const double sigma = blurSigma * frame.width() / 1280.0;
    // The blur is worked out on a copy reduced by a whole factor (8 at 1280
    // wide: a sigma of about 3 pixels there) and scaled back up: the reduction
    // averages boxes of factor × factor pixels and the scaling interpolates
    // linearly, which together blur by a variance of factor² ÷ 4 already, so the
    // small blur makes up only the rest. A tenth of the work of a quarter-size
    // copy, and it looks the same.
    plan.factor = std::max(1, int(std::lround(sigma / 3.25)));
    const int factor = plan.factor;
    const double rest = std::max(0.25, sigma * sigma - factor * factor / 4.0);
    plan.smallSigma = std::sqrt(rest) / factor;
    // The blur reaches about three sigmas; beyond that margin nothing under the
    // panels depends on the picture.
    const int margin = int(std::ceil(sigma * 3));
    const QRect whole(QPoint(0, 0), picture);
    plan.area = mask.bounds.adjusted(-margin, -margin, margin, margin).intersected(whole);
    // Whole boxes of the factor take the reduction's fast path: the area grows
    // to a multiple of it where the picture has room, and shrinks where not.
    const auto fit = [factor](int start, int length, int limit) {
        const int wanted = (length + factor - 1) / factor * factor;
        int end = std::min(limit, start + wanted);
        start = std::max(0, end - wanted);
        end = start + (end - start) / factor * factor;
        return std::pair(start, end - start);
    };
    const auto [x, width] = fit(plan.area.x(), plan.area.width(), picture.width());
    const auto [y, height] = fit(plan.area.y(), plan.area.height(), picture.height());
    if (QRect(x, y, width, height).contains(mask.bounds))
        plan.area = QRect(x, y, width, height);
    plan.wholeBoxes = plan.area.width() % factor == 0 && plan.area.height() % factor == 0;
    return plan;
}

namespace {

// Halves a picture of 32 bits a pixel: each pixel of `out` (w × h) is the
// average of a box of 2 × 2 of `in`, rounded half up per byte, as OpenCV's
// area resize by 2 makes it, to the bit.
void halve(const uchar *in, size_t inStride, int w, int h, uchar *out, size_t outStride)
{
    for (int y = 0; y < h; ++y) {
        const uchar *upper = in + 2 * size_t(y) * inStride;
        const uchar *lower = upper + inStride;
        uchar *to = out + size_t(y) * outStride;
        int x = 0;
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        const __m128i two = _mm_set1_epi16(2);
        // Two pixels of the output from four of each row: the rows added in 16
        // bits, then each pixel to its neighbour.
        const auto pair = [&](const uchar *a, const uchar *b) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
            const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(l, zero));
            const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(l, zero));
            const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
            return _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
        };
        for (; x + 4 <= w; x += 4) {
            const __m128i first = pair(upper + 8 * x, lower + 8 * x);
            const __m128i second = pair(upper + 8 * x + 16, lower + 8 * x + 16);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 4 * x), _mm_packus_epi16(first, second));
        }
#endif
        for (; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                const int sum = upper[8 * x + c] + upper[8 * x + 4 + c] + lower[8 * x + c] + lower[8 * x + 4 + c];
                to[4 * x + c] = uchar((sum + 2) >> 2);
            }
        }
    }
}

// Reduces the picture by `factor` into `reduced` (`small` its size), by
// halvings where the picture is whole boxes of the factor: the average is
// the same but for rounding, at a fraction of the work of one reduction by
// the whole factor.
void reduce(const cv::Mat &source, int factor, bool wholeBoxes, cv::Size small, cv::Mat (&halves)[4], cv::Mat &reduced)
{
    if (!wholeBoxes) {
        cv::resize(source, reduced, small, 0, 0, cv::INTER_AREA);
        return;
    }
    cv::Mat step = source;
    int left = factor;
    for (cv::Mat &half : halves) {
        if (left % 2 != 0)
            break;
        const cv::Size size(step.cols / 2, step.rows / 2);
        // The last halving goes straight into the reduced picture.
        cv::Mat &into = left == 2 && size == small ? reduced : half;
        into.create(size, CV_8UC4);
        halve(step.data, step.step, size.width, size.height, into.data, into.step);
        step = into;
        left /= 2;
    }
    if (step.data != reduced.data)
        cv::resize(step, reduced, small, 0, 0, cv::INTER_AREA);
}

} // namespace

void halve(const QImage &picture, QImage &half)
{
    const QSize size(picture.width() / 2, picture.height() / 2);
    if (half.size() != size || half.format() != QImage::Format_ARGB32_Premultiplied)
        half = QImage(size, QImage::Format_ARGB32_Premultiplied);
    if (!size.isEmpty())
        halve(picture.constBits(), size_t(picture.bytesPerLine()), size.width(), size.height(), half.bits(),
              size_t(half.bytesPerLine()));
}

namespace {

cv::Size smallSize(const QRect &area, int factor)
{
    return cv::Size(std::max(1, (area.width() + factor - 1) / factor), std::max(1, (area.height() + factor - 1) / factor));
}

} // namespace

void Frost::fromFrame(const QImage &picture, const Mask &mask, const QRectF &frame)
{
    m_mask = {};
    if (mask.bounds.isEmpty() || mask.image.size() != picture.size())
        return;
    const Plan p = plan(picture.size(), mask, frame);
    const cv::Mat whole(picture.height(), picture.width(), CV_8UC4, const_cast<uchar *>(picture.constBits()),
                        picture.bytesPerLine());
    const cv::Mat source = whole(cv::Rect(p.area.x(), p.area.y(), p.area.width(), p.area.height()));
    reduce(source, p.factor, p.wholeBoxes, smallSize(p.area, p.factor), m_scratch->halves, m_scratch->reduced);
    m_mask = mask;
    finish(p);
}

bool Frost::fromSource(const QImage &source, Bilinear::Axis x, Bilinear::Axis y, const Mask &mask, const QRectF &frame)
{
    m_mask = {};
    const QSize size(int(frame.width()), int(frame.height()));
    if (mask.bounds.isEmpty() || mask.image.size() != size || source.isNull())
        return false;
    const Plan p = plan(size, mask, frame);
    if (!p.wholeBoxes || p.factor % 2 != 0)
        return false;
    // Each pixel of the half-size copy is the source at the middle of the 2 × 2
    // frame pixels it stands for, sampled as the frame would sample it there:
    // half a pixel on from the first of them, along each axis.
    QImage &half = m_scratch->half;
    const QSize halfSize(p.area.width() / 2, p.area.height() / 2);
    if (half.size() != halfSize)
        half = QImage(halfSize, QImage::Format_ARGB32_Premultiplied);
    Bilinear::scale(source, half, half.rect(), {2 * x.scale, x.scale * (p.area.x() + 0.5) + x.offset},
                    {2 * y.scale, y.scale * (p.area.y() + 0.5) + y.offset});
    const cv::Mat halfMat(half.height(), half.width(), CV_8UC4, half.bits(), half.bytesPerLine());
    reduce(halfMat, p.factor / 2, true, smallSize(p.area, p.factor), m_scratch->halves, m_scratch->reduced);
    m_mask = mask;
    finish(p);
    // The frame's pixels where the mask is full are not seen: found once per mask.
    if (m_coveredKey != mask.image.cacheKey()) {
        m_coveredKey = mask.image.cacheKey();
        m_covered.assign(size_t(mask.image.height()), {0, 0});
        for (int row = mask.bounds.top(); row <= mask.bounds.bottom(); ++row) {
            const uchar *m = mask.image.constScanLine(row);
            std::pair<int, int> longest{0, 0};
            for (int x = mask.bounds.left(); x <= mask.bounds.right(); ++x) {
                if (m[x] != 255)
                    continue;
                int end = x + 1;
                while (end <= mask.bounds.right() && m[end] == 255)
                    ++end;
                if (end - x > longest.second - longest.first)
                    longest = {x, end};
                x = end;
            }
            m_covered[size_t(row)] = longest;
        }
    }
    return true;
}

void Frost::finish(const Plan &plan)
{
    Scratch &scratch = *m_scratch;
    const cv::Mat &reduced = scratch.reduced;
    const int factor = plan.factor;
    const QRect &area = plan.area;
    // The mask's box within the area.
    const int offsetX = m_mask.bounds.x() - area.x();
    const int offsetY = m_mask.bounds.y() - area.y();
    // Scaled back up is only what the mask's box needs. When the area is whole
    // boxes of the factor, that is the small picture's columns and rows from
    // one before the box to one after it, scaled by the same factor: every
    // pixel of the box is then interpolated from the same two neighbours with
    // the same weights as in the whole, so it comes out the same. Only those
    // are blurred and saturated.
    QRect needed(0, 0, reduced.cols, reduced.rows);
    if (reduced.cols * factor == area.width() && reduced.rows * factor == area.height()) {
        const auto span = [factor](int start, int length, int limit) {
            const int first = std::max(0, start / factor - 1);
            const int end = std::min(limit, (start + length + factor - 1) / factor + 1);
            return std::pair(first, end - first);
        };
        const auto [column, columns] = span(offsetX, m_mask.bounds.width(), reduced.cols);
        const auto [row, rows] = span(offsetY, m_mask.bounds.height(), reduced.rows);
        needed = QRect(column, row, columns, rows);
    }
    soften(QImage(reduced.data, reduced.cols, reduced.rows, int(reduced.step), QImage::Format_ARGB32_Premultiplied),
           plan.smallSigma, needed, scratch.softened);
    const cv::Size areaSize(area.width(), area.height());
    const cv::Size upTo = needed.width() == reduced.cols && needed.height() == reduced.rows
                              ? areaSize
                              : cv::Size(needed.width() * factor, needed.height() * factor);
    scratch.frosted.create(upTo, CV_8UC4);
    QImage large(scratch.frosted.data, upTo.width, upTo.height, int(scratch.frosted.step),
                 QImage::Format_ARGB32_Premultiplied);
    enlarge(scratch.softened, large);
    m_frostedX = offsetX - (upTo == areaSize ? 0 : needed.x() * factor);
    m_frostedY = offsetY - (upTo == areaSize ? 0 : needed.y() * factor);
}

namespace {

// The blur's taps, as OpenCV's Gaussian kernel of floats has them: `sigma` × 6
// + 1 of them (made odd), summing to one.
std::vector<float> gaussianTaps(double sigma)
{
    const int n = int(std::lround(sigma * 6 + 1)) | 1;
    std::vector<double> weights(static_cast<size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double x = i - (n - 1) * 0.5;
        sum += weights[size_t(i)] = std::exp(-x * x / (2 * sigma * sigma));
    }
    std::vector<float> taps(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        taps[size_t(i)] = float(weights[size_t(i)] / sum);
    return taps;
}

// Saturation is linear per pixel. Each colour channel c becomes luma +
// saturation × (c − luma), with Rec. 709 luma, in BGRA order; alpha stays. The
// camera picture is opaque, so clamping to 0..255 keeps the colours within
// alpha. By column: what blue, green, red and alpha each add to the four
// channels of the result.
struct Saturation
{
    float columns[4][4];
};

Saturation saturationColumns()
{
    const double k = 1 - saturation;
    const float luma[3] = {float(k * 0.0722), float(k * 0.7152), float(k * 0.2126)};
    Saturation s{};
    for (int from = 0; from < 3; ++from) {
        for (int to = 0; to < 3; ++to)
            s.columns[from][to] = luma[from] + (from == to ? float(saturation) : 0.0f);
    }
    s.columns[3][3] = 1;
    return s;
}

// The row steps of the blur, four floats a pixel, for pixels [from, count):
// along a row (`padded` holds the row's pixels from `radius` before the first
// to `radius` after the last, edges repeated), and down a column of rows (one
// a tap) with the rounding to levels, the saturation and the packing into
// bytes. Each sum runs over the taps in order, in single precision, without
// fused multiply-adds, so that either vector width comes to the same bits.
#ifdef __SSE2__
void acrossBasic(const float *padded, const float *taps, int n, int from, int count, float *out)
{
    for (int x = from; x < count; ++x) {
        const float *p = padded + 4 * x;
        __m128 sum = _mm_mul_ps(_mm_set1_ps(taps[0]), _mm_loadu_ps(p));
        for (int j = 1; j < n; ++j)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(taps[j]), _mm_loadu_ps(p + 4 * j)));
        _mm_storeu_ps(out + 4 * x, sum);
    }
}

void downBasic(const float *const *rows, const float *taps, int n, int from, int count, const Saturation &s, uchar *out)
{
    const __m128 top = _mm_set1_ps(255);
    const __m128 blue = _mm_loadu_ps(s.columns[0]);
    const __m128 green = _mm_loadu_ps(s.columns[1]);
    const __m128 red = _mm_loadu_ps(s.columns[2]);
    const __m128 alpha = _mm_loadu_ps(s.columns[3]);
    for (int x = from; x < count; ++x) {
        __m128 sum = _mm_mul_ps(_mm_set1_ps(taps[0]), _mm_loadu_ps(rows[0] + 4 * x));
        for (int j = 1; j < n; ++j)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(taps[j]), _mm_loadu_ps(rows[j] + 4 * x)));
        const __m128 level = _mm_cvtepi32_ps(_mm_cvtps_epi32(_mm_min_ps(sum, top)));
        __m128 v = _mm_mul_ps(blue, _mm_shuffle_ps(level, level, 0x00));
        v = _mm_add_ps(v, _mm_mul_ps(green, _mm_shuffle_ps(level, level, 0x55)));
        v = _mm_add_ps(v, _mm_mul_ps(red, _mm_shuffle_ps(level, level, 0xaa)));
        v = _mm_add_ps(v, _mm_mul_ps(alpha, _mm_shuffle_ps(level, level, 0xff)));
        const __m128i words = _mm_packs_epi32(_mm_cvtps_epi32(v), _mm_setzero_si128());
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + 4 * x, &bytes, 4);
    }
}

// A pixel's four bytes as floats.
void widenPixel(const uchar *pixel, float *to)
{
    int bytes;
    std::memcpy(&bytes, pixel, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
    _mm_storeu_ps(to, _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
}

// A run of pixels' bytes as floats, four pixels at a time.
void widenPixels(const uchar *pixels, int count, float *to)
{
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 4 * i));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_ps(to + 4 * i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
        _mm_storeu_ps(to + 4 * i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
        _mm_storeu_ps(to + 4 * i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
        _mm_storeu_ps(to + 4 * i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
    }
    for (; i < count; ++i)
        widenPixel(pixels + 4 * i, to + 4 * i);
}
#else
void acrossBasic(const float *padded, const float *taps, int n, int from, int count, float *out)
{
    for (int x = 4 * from; x < 4 * count; ++x) {
        float sum = taps[0] * padded[x];
        for (int j = 1; j < n; ++j)
            sum += taps[j] * padded[x + 4 * j];
        out[x] = sum;
    }
}

void downBasic(const float *const *rows, const float *taps, int n, int from, int count, const Saturation &s, uchar *out)
{
    for (int x = from; x < count; ++x) {
        float level[4];
        for (int c = 0; c < 4; ++c) {
            float sum = taps[0] * rows[0][4 * x + c];
            for (int j = 1; j < n; ++j)
                sum += taps[j] * rows[j][4 * x + c];
            level[c] = std::nearbyint(std::min(sum, 255.0f));
        }
        for (int c = 0; c < 4; ++c) {
            float v = s.columns[0][c] * level[0];
            for (int from = 1; from < 4; ++from)
                v += s.columns[from][c] * level[from];
            out[4 * x + c] = uchar(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
        }
    }
}

void widenPixel(const uchar *pixel, float *to)
{
    for (int c = 0; c < 4; ++c)
        to[c] = pixel[c];
}

void widenPixels(const uchar *pixels, int count, float *to)
{
    for (int i = 0; i < 4 * count; ++i)
        to[i] = pixels[i];
}
#endif

#ifdef __x86_64__
// The same in AVX2's 256-bit vectors, two pixels to a vector, four at a time.
__attribute__((target("avx2"))) void acrossWide(const float *padded, const float *taps, int n, int from, int count,
                                                float *out)
{
    int x = from;
    for (; x + 4 <= count; x += 4) {
        const float *p = padded + 4 * x;
        __m256 k = _mm256_set1_ps(taps[0]);
        __m256 first = _mm256_mul_ps(k, _mm256_loadu_ps(p));
        __m256 second = _mm256_mul_ps(k, _mm256_loadu_ps(p + 8));
        for (int j = 1; j < n; ++j) {
            k = _mm256_set1_ps(taps[j]);
            first = _mm256_add_ps(first, _mm256_mul_ps(k, _mm256_loadu_ps(p + 4 * j)));
            second = _mm256_add_ps(second, _mm256_mul_ps(k, _mm256_loadu_ps(p + 4 * j + 8)));
        }
        _mm256_storeu_ps(out + 4 * x, first);
        _mm256_storeu_ps(out + 4 * x + 8, second);
    }
    acrossBasic(padded, taps, n, x, count, out);
}

__attribute__((target("avx2"))) void downWide(const float *const *rows, const float *taps, int n, int from, int count,
                                              const Saturation &s, uchar *out)
{
    const __m256 top = _mm256_set1_ps(255);
    const __m256 blue = _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(s.columns[0]));
    const __m256 green = _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(s.columns[1]));
    const __m256 red = _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(s.columns[2]));
    const __m256 alpha = _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(s.columns[3]));
    const auto saturate = [&](__m256 sum) __attribute__((target("avx2")))
    {
        const __m256 level = _mm256_cvtepi32_ps(_mm256_cvtps_epi32(_mm256_min_ps(sum, top)));
        __m256 v = _mm256_mul_ps(blue, _mm256_shuffle_ps(level, level, 0x00));
        v = _mm256_add_ps(v, _mm256_mul_ps(green, _mm256_shuffle_ps(level, level, 0x55)));
        v = _mm256_add_ps(v, _mm256_mul_ps(red, _mm256_shuffle_ps(level, level, 0xaa)));
        v = _mm256_add_ps(v, _mm256_mul_ps(alpha, _mm256_shuffle_ps(level, level, 0xff)));
        return _mm256_cvtps_epi32(v);
    };
    int x = from;
    for (; x + 4 <= count; x += 4) {
        __m256 k = _mm256_set1_ps(taps[0]);
        __m256 first = _mm256_mul_ps(k, _mm256_loadu_ps(rows[0] + 4 * x));
        __m256 second = _mm256_mul_ps(k, _mm256_loadu_ps(rows[0] + 4 * x + 8));
        for (int j = 1; j < n; ++j) {
            k = _mm256_set1_ps(taps[j]);
            first = _mm256_add_ps(first, _mm256_mul_ps(k, _mm256_loadu_ps(rows[j] + 4 * x)));
            second = _mm256_add_ps(second, _mm256_mul_ps(k, _mm256_loadu_ps(rows[j] + 4 * x + 8)));
        }
        // Lanes hold pixels x and x + 1, then x + 2 and x + 3: packed within
        // lanes to x, x + 2 | x + 1, x + 3, then put in order.
        const __m256i words = _mm256_packs_epi32(saturate(first), saturate(second));
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const __m128i ordered = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), ordered);
    }
    downBasic(rows, taps, n, x, count, s, out);
}

bool wideBlur()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has && Bilinear::wideVectors();
}
#else
constexpr auto acrossWide = acrossBasic;
constexpr auto downWide = downBasic;

bool wideBlur()
{
    return false;
}
#endif

} // namespace

void soften(const QImage &picture, double sigma, const QRect &part, QImage &out)
{
    const QRect clipped = part.intersected(picture.rect());
    if (out.size() != clipped.size() || out.format() != QImage::Format_ARGB32_Premultiplied)
        out = QImage(clipped.size(), QImage::Format_ARGB32_Premultiplied);
    if (clipped.isEmpty())
        return;
    // Kept from frame to frame, as the scaler's rows are.
    thread_local double tapsSigma = -1;
    thread_local std::vector<float> taps;
    thread_local std::vector<float> padded;
    thread_local std::vector<float> across;
    thread_local std::vector<const float *> rows;
    if (tapsSigma != sigma) {
        tapsSigma = sigma;
        taps = gaussianTaps(sigma);
    }
    static const Saturation saturate = saturationColumns();
    const bool wide = wideBlur();
    const int n = int(taps.size());
    const int radius = n / 2;
    const int width = clipped.width();
    const int lastColumn = picture.width() - 1;
    const int lastRow = picture.height() - 1;
    // The picture's rows the part's rows reach, blurred along.
    const int firstRow = std::max(0, clipped.top() - radius);
    const int endRow = std::min(lastRow, clipped.bottom() + radius) + 1;
    padded.resize(size_t(4 * (width + 2 * radius)));
    across.resize(size_t(4 * width) * size_t(endRow - firstRow));
    // The padded row's pixels [inFrom, inTo) lie in the picture; the rest
    // repeat its edge pixels.
    const int start = clipped.left() - radius;
    const int inFrom = std::max(0, -start);
    const int inTo = std::min(width + 2 * radius, lastColumn - start + 1);
    for (int y = firstRow; y < endRow; ++y) {
        const uchar *line = picture.constScanLine(y);
        float *to = padded.data();
        widenPixels(line + 4 * (start + inFrom), inTo - inFrom, to + 4 * inFrom);
        for (int i = 0; i < inFrom; ++i)
            widenPixel(line, to + 4 * i);
        for (int i = inTo; i < width + 2 * radius; ++i)
            widenPixel(line + 4 * lastColumn, to + 4 * i);
        float *into = across.data() + size_t(4 * width) * size_t(y - firstRow);
        (wide ? acrossWide : acrossBasic)(padded.data(), taps.data(), n, 0, width, into);
    }
    rows.resize(size_t(n));
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int j = 0; j < n; ++j)
            rows[size_t(j)] = across.data() + size_t(4 * width) * size_t(std::clamp(y - radius + j, 0, lastRow) - firstRow);
        (wide ? downWide : downBasic)(rows.data(), taps.data(), n, 0, width, saturate, out.scanLine(y - clipped.top()));
    }
}

void enlarge(const QImage &small, QImage &large)
{
    const double x = double(small.width()) / large.width();
    const double y = double(small.height()) / large.height();
    Bilinear::scale(small, large, large.rect(), {x, x / 2 - 0.5}, {y, y / 2 - 0.5});
}

std::pair<int, int> Frost::covered(int y) const
{
    if (m_mask.bounds.isEmpty() || m_coveredKey != m_mask.image.cacheKey() || y < 0 || y >= int(m_covered.size()))
        return {0, 0};
    return m_covered[size_t(y)];
}

const quint32 *Frost::frostAt(int y, int x) const
{
    const QRect &bounds = m_mask.bounds;
    return reinterpret_cast<const quint32 *>(m_scratch->frosted.ptr<uchar>(m_frostedY + y - bounds.y())) + m_frostedX +
           (x - bounds.x());
}

void Frost::blendRow(int y, quint32 *row, bool leaveCovered) const
{
    const QRect &bounds = m_mask.bounds;
    if (bounds.isEmpty() || y < bounds.y() || y > bounds.bottom())
        return;
    // Blend the frosted picture in by the mask; where the mask is 0 the picture
    // keeps its exact pixels.
    const int boxWidth = bounds.width();
    const uchar *m = m_mask.image.constScanLine(y) + bounds.x();
    quint32 *out = row + bounds.x();
    const auto *frost = reinterpret_cast<const quint32 *>(m_scratch->frosted.ptr<uchar>(m_frostedY + y - bounds.y())) +
                        m_frostedX;
    // The row's longest run of full weights, where known, is frosted through
    // without reading the mask there; the rest is read byte by byte.
    const auto [fullFrom, fullTo] = covered(y);
    int x = 0;
    if (fullFrom < fullTo) {
        const int from = fullFrom - bounds.x();
        blendSpan(m, frost, out, 0, from);
        if (!leaveCovered)
            std::memcpy(out + from, frost + from, sizeof(quint32) * size_t(fullTo - fullFrom));
        x = fullTo - bounds.x();
    }
    blendSpan(m, frost, out, x, boxWidth);
}

void Frost::blendSpan(const uchar *m, const quint32 *frost, quint32 *out, int from, int to)
{
    const int boxWidth = to;
    for (int x = from; x < boxWidth; ++x) {
        const quint32 weight = m[x];
        if (weight == 0)
            continue;
        if (weight == 255) {
            // Inside a panel whole runs are frosted through.
            int end = x + 1;
            while (end < boxWidth && m[end] == 255)
                ++end;
            std::memcpy(out + x, frost + x, sizeof(quint32) * size_t(end - x));
            x = end - 1;
            continue;
        }
        // Two channels at a time, 8 bits apart: (f × w + p × (255 − w)) ÷ 255.
        const auto mix = [weight](quint32 f, quint32 p) {
            quint32 t = f * weight + p * (255 - weight) + 0x00800080;
            return ((t + ((t >> 8) & 0x00ff00ff)) >> 8) & 0x00ff00ff;
        };
        const quint32 f = frost[x];
        const quint32 p = out[x];
        out[x] = mix(f & 0x00ff00ff, p & 0x00ff00ff) | (mix((f >> 8) & 0x00ff00ff, (p >> 8) & 0x00ff00ff) << 8);
    }
}

void frost(QImage &picture, const Mask &mask, const QRectF &frame)
{
    if (mask.bounds.isEmpty() || mask.image.size() != picture.size())
        return;
    // Kept from frame to frame, so that the thread does not map and fault in
    // fresh pages for its scratch each time.
    thread_local Frost frost;
    frost.fromFrame(picture, mask, frame);
    for (int y = mask.bounds.top(); y <= mask.bounds.bottom(); ++y)
        frost.blendRow(y, reinterpret_cast<quint32 *>(picture.scanLine(y)));
}

} // namespace Glass
