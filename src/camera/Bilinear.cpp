#include "camera/Bilinear.h"

#include <algorithm>
#include <array>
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
// for this file's functions: it may be compiled in a batch with others. Clang
// vectorises such loops at -O2 by itself and knows neither pragma.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("vect-cost-model=dynamic")
#endif

namespace Bilinear {
namespace {

// Eight 16-bit numbers: two pixels' bytes, side by side.
using Lanes = std::uint16_t __attribute__((vector_size(16)));
// Two pixels' bytes.
using PixelPair = std::uint8_t __attribute__((vector_size(8)));

// Across a row the two neighbours' weights are in 255ths: the products of a
// byte and a weight then fit the processor's multiply-and-add of bytes, and
// a pixel's sums fit 16 bits unsigned (255 × 255 at most). Down the rows
// they are in 256ths.
constexpr int acrossUnit = 255;
constexpr int downUnit = 256;

// Where each output pixel of one axis samples the picture: the first of its two
// neighbours, and the weights of both, in the axis's unit.
struct Taps
{
    std::vector<int> first;
    // Across: the first neighbour's place in its row, in bytes.
    std::vector<std::ptrdiff_t> place;
    // The two weights, each over the four bytes of a pixel: (first ×4, second ×4).
    std::vector<Lanes> weights;
    // Across: the same weights a byte each, as pairs of the first and the
    // second for each of a pixel's four bytes.
    std::vector<std::uint64_t> pairs;
    // Across, for each four output pixels from a multiple of four: the first
    // of eight pixels of the row that hold all their neighbours, and where in
    // those eight each one's two neighbours are. Where every four have such
    // eight (a picture enlarged, or reduced by less than about two, and at
    // least eight wide), they are picked out of one load instead of read
    // one by one.
    std::vector<std::int32_t> groupStart;
    std::vector<std::array<std::int32_t, 8>> groupPick;
    bool groupsFit = false;
    // What they were found for.
    Bilinear::Axis axis{0, 0};
    int start = 0;
    int count = -1;
    int size = 0;
};

// `unit` is what the weights are counted in; `across` that the two neighbours
// are read together from the row: the picture's last column is then the
// second of the two before it, weighed in full, so that no read reaches past
// the row's end (where the picture has two columns).
void findTaps(Bilinear::Axis axis, int start, int count, int size, int unit, bool across, Taps &taps)
{
    taps.axis = axis;
    taps.start = start;
    taps.count = count;
    taps.size = size;
    taps.first.resize(size_t(count));
    taps.weights.resize(size_t(count));
    taps.place.resize(across ? size_t(count) : 0);
    taps.pairs.resize(across ? size_t(count) : 0);
    for (int i = 0; i < count; ++i) {
        double at = axis.scale * (start + i) + axis.offset;
        // Written so that NaN is held at the edge too.
        if (!(at > 0))
            at = 0;
        at = std::min(at, double(size - 1));
        int first = int(at);
        int weight = int(std::lround((at - first) * unit));
        if (weight == unit) {
            ++first;
            weight = 0;
        }
        if (across && first == size - 1 && size > 1) {
            first = size - 2;
            weight = unit;
        }
        const auto second = std::uint16_t(weight);
        const auto keep = std::uint16_t(unit - weight);
        taps.first[size_t(i)] = first;
        taps.weights[size_t(i)] = Lanes{keep, keep, keep, keep, second, second, second, second};
        if (across) {
            taps.place[size_t(i)] = 4 * std::ptrdiff_t(first);
            const std::uint64_t pair = keep | std::uint64_t(second) << 8;
            taps.pairs[size_t(i)] = pair * 0x0001000100010001u;
        }
    }
    const size_t groups = across ? size_t(count / 4) : 0;
    taps.groupStart.resize(groups);
    taps.groupPick.resize(groups);
    taps.groupsFit = across;
    for (size_t g = 0; g < groups && taps.groupsFit; ++g) {
        const int *first = taps.first.data() + 4 * g;
        const auto [least, most] = std::minmax_element(first, first + 4);
        // Eight pixels from the least first neighbour, moved back from the
        // row's end so that none of them lies past it.
        const int start = std::min(*least, size - 8);
        if (start < 0 || *most + 1 >= start + 8) {
            taps.groupsFit = false;
            break;
        }
        taps.groupStart[g] = start;
        for (int j = 0; j < 4; ++j) {
            taps.groupPick[g][size_t(2 * j)] = first[j] - start;
            taps.groupPick[g][size_t(2 * j + 1)] = first[j] - start + 1;
        }
    }
}

// The taps of the last few mappings of one axis: a frame is made with the same
// few of them (the camera's crop, and the frost's) over and over while the
// crop stands still, and working them out costs as much as a tenth of the
// scaling.
struct TapsCache
{
    Taps entries[4];
    int next = 0;
    int unit = downUnit;
    bool across = false;

    const Taps &find(Bilinear::Axis axis, int start, int count, int size)
    {
        for (const Taps &taps : entries) {
            if (taps.count == count && taps.start == start && taps.size == size && taps.axis.scale == axis.scale &&
                taps.axis.offset == axis.offset)
                return taps;
        }
        Taps &taps = entries[next];
        next = (next + 1) % int(std::size(entries));
        findTaps(axis, start, count, size, unit, across, taps);
        return taps;
    }
};

// One row of the picture scaled across, output pixels `from` to `to`: four
// 16-bit numbers a pixel, its bytes' values × 255 in their order, read
// straight from the row's bytes (`pixels`, its first column), two
// neighbours in one load.
inline __attribute__((always_inline)) void acrossLoop(const uchar *__restrict pixels, const Taps &taps, int from,
                                                      int to, std::uint16_t *__restrict row)
{
    const std::ptrdiff_t *__restrict place = taps.place.data();
    const Lanes *__restrict weights = taps.weights.data();
    const auto weighed = [&](int i) {
        PixelPair pair;
        std::memcpy(&pair, pixels + place[i], sizeof pair);
        return __builtin_convertvector(pair, Lanes) * weights[i];
    };
    // Two output pixels at a time: their first neighbours' parts side by side,
    // and their second neighbours', added in one go.
    int i = from;
    for (; i + 1 < to; i += 2) {
        const Lanes a = weighed(i);
        const Lanes b = weighed(i + 1);
        // __builtin_shufflevector: GCC (from 12) and clang both take it.
        const Lanes sum = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
                          __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
        std::memcpy(row + 4 * i, &sum, sizeof sum);
    }
    if (i < to) {
        const Lanes a = weighed(i);
        const Lanes sum = a + __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3);
        std::memcpy(row + 4 * i, &sum, 4 * sizeof(std::uint16_t));
    }
}

// The weights of the two rows scaled across, in the high halves of their
// products with the rows' numbers: 32768 ÷ 255 for each 256th, so that the
// sum is the value × 128, rounded to a level at the end.
struct DownWeights
{
    std::uint16_t upper;
    std::uint16_t lower;
};

DownWeights downWeights(std::uint16_t weight)
{
    const auto scaled = [](int w) { return std::uint16_t((w * 65536 + acrossUnit) / (2 * acrossUnit)); };
    return {scaled(downUnit - weight), scaled(weight)};
}

// Two rows scaled across, weighed into one row of output bytes, rounded: in
// 16 bits throughout, each product's high half, which vectorises well. The
// sums stay within 255 × 128 + 64.
inline __attribute__((always_inline)) void downLoop(const std::uint16_t *__restrict upper,
                                                    const std::uint16_t *__restrict lower, DownWeights weights,
                                                    int count, uchar *__restrict out)
{
    const auto high = [](std::uint16_t a, std::uint16_t b) { return std::uint16_t((std::uint32_t(a) * b) >> 16); };
    for (int i = 0; i < count; ++i) {
        const auto sum = std::uint16_t(high(upper[i], weights.upper) + high(lower[i], weights.lower));
        out[i] = uchar(std::uint16_t(sum + 64) >> 7);
    }
}

// The row work in the instructions every x86-64 processor has: 128-bit vectors.
void acrossBasic(const uchar *pixels, const Taps &taps, int from, int to, std::uint16_t *row, const uchar *)
{
    acrossLoop(pixels, taps, from, to, row);
}

void downBasic(const std::uint16_t *upper, const std::uint16_t *lower, DownWeights weights, int count, uchar *out)
{
    downLoop(upper, lower, weights, count, out);
}

#ifdef __x86_64__
// The same work in AVX2's 256-bit vectors, to the same bits: the same sums
// and products, exact in 16 bits. Across takes four output pixels at a time,
// their neighbours' bytes interleaved (each byte of the first beside the
// same byte of the second) and weighed by the multiply-and-add of bytes.
// That takes one side as signed bytes: the pixels' bytes are made so by
// taking 128 off (which takes 255 × 128 off each sum) and it is added back.
// `ahead` (if any) is where the row needed next begins: the same pixels of it
// are fetched a cache line at a time, so that they are on their way from
// memory while this row is scaled. Where the taps allow it, four output
// pixels' neighbours are picked out of eight pixels of the row in one load
// instead of read pair by pair.
__attribute__((target("avx2"))) void acrossWide(const uchar *__restrict pixels, const Taps &taps, int from, int to,
                                                std::uint16_t *__restrict row, const uchar *ahead)
{
    const std::ptrdiff_t *__restrict place = taps.place.data();
    const std::uint64_t *__restrict pairs = taps.pairs.data();
    const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6,
                                                3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i signBit = _mm256_set1_epi8(char(0x80));
    const __m256i taken = _mm256_set1_epi16(short(acrossUnit * 128));
    const auto two = [&](int i) __attribute__((target("avx2")))
    {
        const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels + place[i]));
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double *>(pixels + place[i + 1])));
    };
    const auto four = [&](int i) __attribute__((target("avx2")))
    {
        // Pixels i and i + 1 in the lower 128-bit lane, i + 2 and i + 3 in the upper.
        const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(two(i)), two(i + 2), 1);
        const __m256i bytes = _mm256_xor_si256(_mm256_shuffle_epi8(both, interleave), signBit);
        const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pairs + i));
        const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(weights, bytes), taken);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + 4 * i), sums);
    };
    // Sixteen output pixels take a cache line of the row or less where the
    // picture is enlarged; a few lines where it is reduced, whose
    // neighbours the processor fetches along.
    if (!taps.groupsFit) {
        int i = from;
        for (; i + 15 < to; i += 16) {
            if (ahead)
                __builtin_prefetch(ahead + place[i]);
            four(i);
            four(i + 4);
            four(i + 8);
            four(i + 12);
        }
        for (; i + 3 < to; i += 4)
            four(i);
        acrossLoop(pixels, taps, i, to, row);
        return;
    }
    // Four output pixels from a multiple of four: their neighbours picked out
    // of eight pixels of the row loaded at once. Walked by pointers, four
    // pixels' worth at a time: working out each one's places from its index
    // cost as much as the picking.
    const int aligned = std::min(to, (from + 3) & ~3);
    acrossLoop(pixels, taps, from, aligned, row);
    const std::int32_t *__restrict start = taps.groupStart.data() + aligned / 4;
    const std::array<std::int32_t, 8> *__restrict pick = taps.groupPick.data() + aligned / 4;
    const std::uint64_t *__restrict weights = pairs + aligned;
    std::uint16_t *__restrict out = row + 4 * aligned;
    const auto group = [&](int g) __attribute__((target("avx2")))
    {
        const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pixels + 4 * std::ptrdiff_t(start[g])));
        const __m256i both = _mm256_permutevar8x32_epi32(eight,
                                                         _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pick + g)));
        const __m256i bytes = _mm256_xor_si256(_mm256_shuffle_epi8(both, interleave), signBit);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + 4 * g));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16 * g),
                            _mm256_add_epi16(_mm256_maddubs_epi16(w, bytes), taken));
    };
    int i = aligned;
    for (; i + 15 < to; i += 16) {
        if (ahead)
            __builtin_prefetch(ahead + place[i]);
        group(0);
        group(1);
        group(2);
        group(3);
        start += 4;
        pick += 4;
        weights += 16;
        out += 64;
    }
    for (; i + 3 < to; i += 4) {
        group(0);
        ++start;
        ++pick;
        weights += 4;
        out += 16;
    }
    acrossLoop(pixels, taps, i, to, row);
}

__attribute__((target("avx2"))) void downWide(const std::uint16_t *upper, const std::uint16_t *lower,
                                              DownWeights weights, int count, uchar *out)
{
    // As the loop above, written out: the compiler cannot tell that the
    // rounded sums fit a byte, and masks them before packing them.
    const __m256i lowerWeight = _mm256_set1_epi16(short(weights.lower));
    const __m256i upperWeight = _mm256_set1_epi16(short(weights.upper));
    const __m256i half = _mm256_set1_epi16(64);
    const auto rounded = [&](int i) __attribute__((target("avx2")))
    {
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(upper + i));
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lower + i));
        const __m256i sum = _mm256_add_epi16(_mm256_mulhi_epu16(u, upperWeight), _mm256_mulhi_epu16(l, lowerWeight));
        return _mm256_srli_epi16(_mm256_add_epi16(sum, half), 7);
    };
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i bytes = _mm256_packus_epi16(rounded(i), rounded(i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    downLoop(upper + i, lower + i, weights, count - i, out + i);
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
    void (*across)(const uchar *, const Taps &, int, int, std::uint16_t *, const uchar *);
    void (*down)(const std::uint16_t *, const std::uint16_t *, DownWeights, int, uchar *);
};

constexpr RowWork basicWork{acrossBasic, downBasic};
#ifdef __x86_64__
constexpr RowWork wideWork{acrossWide, downWide};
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
    thread_local TapsCache columnTaps{.unit = acrossUnit, .across = true};
    thread_local TapsCache rowTaps;
    thread_local std::vector<std::uint16_t> scaled[2];
    const Taps &columns = columnTaps.find(x, clipped.x(), clipped.width(), picture.width());
    const Taps &rows = rowTaps.find(y, clipped.y(), clipped.height(), picture.height());
    const int width = clipped.width();
    for (std::vector<std::uint16_t> &row : scaled)
        row.resize(size_t(4 * width));
    // A picture one pixel wide has no second column to read with the first:
    // its rows are read from a copy of their pixel, twice.
    const bool narrow = picture.width() < 2;
    std::uint32_t twice[2];

    // Output columns [first, second) of the area; none when first >= second.
    using Columns = std::pair<int, int>;
    const auto none = [](const Columns &c) { return c.first >= c.second; };
    // A picture row scaled across for output columns [from, to). With
    // `fetchNext`, the same pixels of the row below are fetched on the way.
    const auto acrossRange = [&](int line, int from, int to, std::uint16_t *row, bool fetchNext) {
        if (from >= to)
            return;
        const uchar *pixels = picture.constScanLine(line);
        if (narrow) {
            std::memcpy(&twice[0], pixels, 4);
            twice[1] = twice[0];
            pixels = reinterpret_cast<const uchar *>(twice);
        }
        const uchar *ahead = fetchNext && !narrow && line + 1 < picture.height() ? picture.constScanLine(line + 1)
                                                                                 : nullptr;
        work.across(pixels, columns, from, to, row, ahead);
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
        const DownWeights weights = downWeights(weight);
        const std::uint16_t *first = scaledRow(upper, lower, out);
        const std::uint16_t *second = weight == 0 ? first : scaledRow(lower, upper, out);
        uchar *target = output.scanLine(y) + 4 * clipped.x();
        if (none(out)) {
            work.down(first, second, weights, 4 * width, target);
        } else {
            work.down(first, second, weights, 4 * out.first, target);
            work.down(first + 4 * out.second, second + 4 * out.second, weights, 4 * (width - out.second),
                      target + 4 * out.second);
        }
        if (rowDone)
            rowDone(y);
    }
}

} // namespace Bilinear

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
