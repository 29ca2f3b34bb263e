#include "camera/Bilinear.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#ifdef __x86_64__
#include <immintrin.h>
#endif

// The loops over a row's bytes below are meant for the compiler to vectorise,
// which at -O2 it does only where it is sure that pays without measuring. Only
// for this file's functions: it may be compiled in a batch with others.
#pragma GCC push_options
#pragma GCC optimize("vect-cost-model=dynamic")

namespace Bilinear {
namespace {

// Eight 16-bit numbers: two pixels' bytes, side by side.
using Lanes = std::uint16_t __attribute__((vector_size(16)));

// Where each output pixel of one axis samples the picture: the first of its two
// neighbours, and the weights of both, in 256ths, each repeated over the four
// bytes of a pixel.
struct Taps
{
    std::vector<int> first;
    // The first neighbour's place in a row widened from the lowest column,
    // counted in its 16-bit numbers: ready to add to the row's start.
    std::vector<std::ptrdiff_t> place;
    std::vector<Lanes> weights;
    int lowest = 0;
    int highest = 0;
    // What they were found for.
    Bilinear::Axis axis{0, 0};
    int start = 0;
    int count = -1;
    int size = 0;
};

void findTaps(Bilinear::Axis axis, int start, int count, int size, Taps &taps)
{
    taps.axis = axis;
    taps.start = start;
    taps.count = count;
    taps.size = size;
    taps.first.resize(size_t(count));
    taps.place.resize(size_t(count));
    taps.weights.resize(size_t(count));
    taps.lowest = size - 1;
    taps.highest = 0;
    for (int i = 0; i < count; ++i) {
        double at = axis.scale * (start + i) + axis.offset;
        // Written so that NaN is held at the edge too.
        if (!(at > 0))
            at = 0;
        at = std::min(at, double(size - 1));
        int first = int(at);
        int weight = int(std::lround((at - first) * 256));
        if (weight == 256) {
            ++first;
            weight = 0;
        }
        const auto second = std::uint16_t(weight);
        const auto keep = std::uint16_t(256 - weight);
        taps.first[size_t(i)] = first;
        taps.weights[size_t(i)] = Lanes{keep, keep, keep, keep, second, second, second, second};
        taps.lowest = std::min(taps.lowest, first);
        taps.highest = std::max(taps.highest, first);
    }
    for (int i = 0; i < count; ++i)
        taps.place[size_t(i)] = 4 * std::ptrdiff_t(taps.first[size_t(i)] - taps.lowest);
}

// The taps of the last few mappings of one axis: a frame is made with the same
// few of them (the camera's crop, and the frost's) over and over while the
// crop stands still, and working them out costs as much as a tenth of the
// scaling.
struct TapsCache
{
    Taps entries[4];
    int next = 0;

    const Taps &find(Bilinear::Axis axis, int start, int count, int size)
    {
        for (const Taps &taps : entries) {
            if (taps.count == count && taps.start == start && taps.size == size && taps.axis.scale == axis.scale &&
                taps.axis.offset == axis.offset)
                return taps;
        }
        Taps &taps = entries[next];
        next = (next + 1) % int(std::size(entries));
        findTaps(axis, start, count, size, taps);
        return taps;
    }
};

// The bytes of a run of pixels widened to 16 bits each. `ahead` (if any) is
// where the same run of the row needed next begins: it is fetched a cache
// line at a time as this one is widened, so that it is on its way from memory
// while this row is scaled, without a burst of fetches that would stall the
// work until they are under way.
inline __attribute__((always_inline)) void widenLoop(const uchar *__restrict bytes, int count,
                                                     std::uint16_t *__restrict wide, const uchar *ahead)
{
    int i = 0;
    if (ahead) {
        for (; i + 64 <= count; i += 64) {
            __builtin_prefetch(ahead + i);
            for (int j = 0; j < 64; ++j)
                wide[i + j] = bytes[i + j];
        }
        if (i < count)
            __builtin_prefetch(ahead + i);
    }
    for (; i < count; ++i)
        wide[i] = bytes[i];
}

// One row of the picture scaled across, output pixels `from` to `to`: four
// 16-bit numbers a pixel, its bytes' values × 256 in their order. `wide` is the row widened from the lowest column
// the taps take, and one pixel beyond the highest, so that the two neighbours
// are one load. Each number stays within 255 × 256, in 16 bits.
inline __attribute__((always_inline)) void acrossLoop(const std::uint16_t *__restrict wide, const Taps &taps, int from,
                                                      int to, std::uint16_t *__restrict row)
{
    const std::ptrdiff_t *__restrict place = taps.place.data();
    const Lanes *__restrict weights = taps.weights.data();
    const auto weighed = [&](int i) {
        Lanes pair;
        std::memcpy(&pair, wide + place[i], sizeof pair);
        return pair * weights[i];
    };
    // Two output pixels at a time: their first neighbours' parts side by side,
    // and their second neighbours', added in one go.
    int i = from;
    for (; i + 1 < to; i += 2) {
        const Lanes a = weighed(i);
        const Lanes b = weighed(i + 1);
        const Lanes sum = __builtin_shuffle(a, b, Lanes{0, 1, 2, 3, 8, 9, 10, 11}) +
                          __builtin_shuffle(a, b, Lanes{4, 5, 6, 7, 12, 13, 14, 15});
        std::memcpy(row + 4 * i, &sum, sizeof sum);
    }
    if (i < to) {
        const Lanes a = weighed(i);
        const Lanes sum = a + __builtin_shuffle(a, Lanes{4, 5, 6, 7, 0, 1, 2, 3});
        std::memcpy(row + 4 * i, &sum, 4 * sizeof(std::uint16_t));
    }
}

// Two rows scaled across, weighed into one row of output bytes, rounded: in
// 16 bits throughout, each product's high half, which vectorises well; the
// weights are in 65536ths, the upper row's one short of the rest so that it
// fits, which costs under a 256th of a level.
inline __attribute__((always_inline)) void downLoop(const std::uint16_t *__restrict upper,
                                                    const std::uint16_t *__restrict lower, std::uint16_t weight,
                                                    int count, uchar *__restrict out)
{
    const auto second = std::uint16_t(weight << 8);
    const auto first = std::uint16_t(65535 - second);
    const auto high = [](std::uint16_t a, std::uint16_t b) { return std::uint16_t((std::uint32_t(a) * b) >> 16); };
    for (int i = 0; i < count; ++i) {
        const auto sum = std::uint16_t(high(upper[i], first) + high(lower[i], second));
        out[i] = uchar(std::uint16_t(sum + 128) >> 8);
    }
}

// The row work in the instructions every x86-64 processor has: 128-bit vectors.
void widenBasic(const uchar *bytes, int count, std::uint16_t *wide, const uchar *ahead)
{
    widenLoop(bytes, count, wide, ahead);
}

void acrossBasic(const std::uint16_t *wide, const Taps &taps, int from, int to, std::uint16_t *row)
{
    acrossLoop(wide, taps, from, to, row);
}

void downBasic(const std::uint16_t *upper, const std::uint16_t *lower, std::uint16_t weight, int count, uchar *out)
{
    downLoop(upper, lower, weight, count, out);
}

#ifdef __x86_64__
// The same work in AVX2's 256-bit vectors, to the same bits: the same sums
// and products in 16 bits, twice as many at a time. Widening and the weighing
// down are the loops above, which the compiler vectorises at this width here;
// across takes four output pixels at a time, the two neighbours of each, as
// loaded, side by side in a 128-bit lane.
__attribute__((target("avx2"))) void widenWide(const uchar *bytes, int count, std::uint16_t *wide, const uchar *ahead)
{
    widenLoop(bytes, count, wide, ahead);
}

__attribute__((target("avx2"))) void acrossWide(const std::uint16_t *__restrict wide, const Taps &taps, int from,
                                                int to, std::uint16_t *__restrict row)
{
    const std::ptrdiff_t *__restrict place = taps.place.data();
    const Lanes *__restrict weights = taps.weights.data();
    int i = from;
    for (; i + 3 < to; i += 4) {
        // Each output pixel's two neighbours, as loaded, in a 128-bit lane of
        // their own, weighed: pixels i and i + 1, then i + 2 and i + 3.
        const auto *p = reinterpret_cast<const __m128i *>(wide + place[i]);
        const auto *q = reinterpret_cast<const __m128i *>(wide + place[i + 1]);
        const auto *r = reinterpret_cast<const __m128i *>(wide + place[i + 2]);
        const auto *t = reinterpret_cast<const __m128i *>(wide + place[i + 3]);
        const __m256i a = _mm256_mullo_epi16(_mm256_loadu2_m128i(q, p),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + i)));
        const __m256i b = _mm256_mullo_epi16(_mm256_loadu2_m128i(t, r),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + i + 2)));
        // Per lane, the first neighbours' parts of both side by side, plus the
        // second neighbours': lanes hold pixels i, i + 2 and i + 1, i + 3, put
        // in order on the way out.
        const __m256i sum = _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + 4 * i),
                            _mm256_permute4x64_epi64(sum, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    acrossLoop(wide, taps, i, to, row);
}

__attribute__((target("avx2"))) void downWide(const std::uint16_t *upper, const std::uint16_t *lower,
                                              std::uint16_t weight, int count, uchar *out)
{
    // As the loop above, written out: the compiler cannot tell that the
    // rounded sums fit a byte, and masks them before packing them.
    const auto second = std::uint16_t(weight << 8);
    const __m256i lowerWeight = _mm256_set1_epi16(short(second));
    const __m256i upperWeight = _mm256_set1_epi16(short(65535 - second));
    const __m256i half = _mm256_set1_epi16(128);
    const auto rounded = [&](int i) __attribute__((target("avx2")))
    {
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(upper + i));
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lower + i));
        const __m256i sum = _mm256_add_epi16(_mm256_mulhi_epu16(u, upperWeight), _mm256_mulhi_epu16(l, lowerWeight));
        return _mm256_srli_epi16(_mm256_add_epi16(sum, half), 8);
    };
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i bytes = _mm256_packus_epi16(rounded(i), rounded(i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    downLoop(upper + i, lower + i, weight, count - i, out + i);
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

struct RowWork
{
    void (*widen)(const uchar *, int, std::uint16_t *, const uchar *);
    void (*across)(const std::uint16_t *, const Taps &, int, int, std::uint16_t *);
    void (*down)(const std::uint16_t *, const std::uint16_t *, std::uint16_t, int, uchar *);
};

constexpr RowWork basicWork{widenBasic, acrossBasic, downBasic};
#ifdef __x86_64__
constexpr RowWork wideWork{widenWide, acrossWide, downWide};
#else
constexpr RowWork wideWork = basicWork;
#endif

std::atomic<bool> g_wide{hasWideVectors()};

} // namespace

bool useWideVectors(bool wanted)
{
    const bool wide = wanted && hasWideVectors();
    g_wide.store(wide, std::memory_order_relaxed);
    return wide;
}

bool wideVectors()
{
    return g_wide.load(std::memory_order_relaxed);
}

void scale(const QImage &picture, QImage &output, const QRect &area, Axis x, Axis y,
           const std::function<void(int)> &rowDone, const std::function<std::pair<int, int>(int)> &unused)
{
    const QRect clipped = area.intersected(output.rect());
    if (clipped.isEmpty() || picture.isNull())
        return;
    const RowWork &work = g_wide.load(std::memory_order_relaxed) ? wideWork : basicWork;
    // Kept from frame to frame, so that the render thread does not fault in
    // fresh pages for them each time.
    thread_local TapsCache columnTaps;
    thread_local TapsCache rowTaps;
    thread_local std::vector<std::uint16_t> wide;
    thread_local std::vector<std::uint16_t> scaled[2];
    const Taps &columns = columnTaps.find(x, clipped.x(), clipped.width(), picture.width());
    const Taps &rows = rowTaps.find(y, clipped.y(), clipped.height(), picture.height());
    const int width = clipped.width();
    const int span = columns.highest - columns.lowest + 1;
    wide.resize(size_t(4 * (span + 1)));
    for (std::vector<std::uint16_t> &row : scaled)
        row.resize(size_t(4 * width));

    // Output columns [first, second) of the area; none when first >= second.
    using Columns = std::pair<int, int>;
    const auto none = [](const Columns &c) { return c.first >= c.second; };
    // A picture row scaled across for output columns [from, to): the picture's
    // pixels they take widened first, in their place in `wide`. The taps of
    // an axis go one way, so the first and last column hold the extremes.
    // With `fetchNext`, the same pixels of the row below are fetched on the way.
    const auto acrossRange = [&](int line, int from, int to, std::uint16_t *row, bool fetchNext) {
        if (from >= to)
            return;
        const int low = std::min(columns.first[size_t(from)], columns.first[size_t(to - 1)]);
        const int high = std::max(columns.first[size_t(from)], columns.first[size_t(to - 1)]);
        const uchar *pixels = picture.constScanLine(line) + 4 * low;
        const uchar *ahead = fetchNext && line + 1 < picture.height() ? pixels + picture.bytesPerLine() : nullptr;
        std::uint16_t *into = wide.data() + 4 * (low - columns.lowest);
        const int count = high - low + 1;
        // The pixel beyond the highest column is the picture's next one, or at
        // its edge a copy of the last, weighed 0 there.
        if (high + 1 < picture.width()) {
            work.widen(pixels, 4 * (count + 1), into, ahead);
        } else {
            work.widen(pixels, 4 * count, into, ahead);
            std::copy_n(into + 4 * (count - 1), 4, into + 4 * count);
        }
        work.across(wide.data(), columns, from, to, row);
    };

    // The two picture rows last scaled across, by their index, and the
    // columns left out of each.
    int held[2] = {-1, -1};
    Columns heldOut[2];
    // A picture row scaled across but for the columns `out`, kept while it is
    // needed: the row of the other neighbour stays. A row held without some
    // columns now wanted gets them.
    const auto scaledRow = [&](int line, int keep, const Columns &out) -> const std::uint16_t * {
        for (int i = 0; i < 2; ++i) {
            if (held[i] != line)
                continue;
            Columns &left = heldOut[i];
            if (!none(left)) {
                if (none(out)) {
                    acrossRange(line, left.first, left.second, scaled[i].data(), false);
                    left = {};
                } else {
                    acrossRange(line, left.first, std::min(left.second, out.first), scaled[i].data(), false);
                    acrossRange(line, std::max(left.first, out.second), left.second, scaled[i].data(), false);
                    left = {std::max(left.first, out.first), std::min(left.second, out.second)};
                }
            }
            return scaled[i].data();
        }
        const int into = held[0] == keep ? 1 : 0;
        // The next row is most often the next one needed: it is on its way
        // from memory while this one is scaled, which halves the wait for it.
        if (none(out)) {
            acrossRange(line, 0, width, scaled[into].data(), true);
        } else {
            acrossRange(line, 0, out.first, scaled[into].data(), true);
            acrossRange(line, out.second, width, scaled[into].data(), true);
        }
        held[into] = line;
        heldOut[into] = out;
        return scaled[into].data();
    };
    for (int i = 0; i < clipped.height(); ++i) {
        const int y = clipped.y() + i;
        Columns out;
        if (unused) {
            const Columns asked = unused(y);
            out = {std::clamp(asked.first - clipped.x(), 0, width), std::clamp(asked.second - clipped.x(), 0, width)};
        }
        const int upper = rows.first[size_t(i)];
        const int lower = std::min(upper + 1, picture.height() - 1);
        const std::uint16_t weight = rows.weights[size_t(i)][4];
        const std::uint16_t *first = scaledRow(upper, lower, out);
        const std::uint16_t *second = weight == 0 ? first : scaledRow(lower, upper, out);
        uchar *target = output.scanLine(y) + 4 * clipped.x();
        if (none(out)) {
            work.down(first, second, weight, 4 * width, target);
        } else {
            work.down(first, second, weight, 4 * out.first, target);
            work.down(first + 4 * out.second, second + 4 * out.second, weight, 4 * (width - out.second),
                      target + 4 * out.second);
        }
        if (rowDone)
            rowDone(y);
    }
}

} // namespace Bilinear

#pragma GCC pop_options
