#include "camera-extension/Yuyv.h"

#ifdef __x86_64__
#include <immintrin.h>
#endif

namespace Yuyv {

namespace {
// BT.601 weights scaled to the limited ranges (219 steps of luma, 224 of chroma),
// in 16-bit fixed point. Each chroma row sums to 0 so greys stay neutral.
constexpr int yR = 16829, yG = 33039, yB = 6416;
constexpr int uR = -9714, uG = -19070, uB = 28784;
constexpr int vR = 28784, vG = -24103, vB = -4681;

inline uchar luma(int r, int g, int b)
{
    return uchar(16 + ((yR * r + yG * g + yB * b + 32768) >> 16));
}

#ifdef __x86_64__
bool hasWideVectors()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Eight pixels at a time in AVX2's 32-bit lanes, one pixel a lane: the same
// sums as below, so the same bytes. Answers how many pixels of the row it did.
__attribute__((target("avx2"))) int convertRowWide(const uchar *p, int width, uchar *o)
{
    const __m256i low = _mm256_set1_epi32(0xff);
    const auto weigh = [&](__m256i r, __m256i g, __m256i b, int wr, int wg, int wb) __attribute__((target("avx2")))
    {
        return _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(wr)),
                                                 _mm256_mullo_epi32(g, _mm256_set1_epi32(wg))),
                                _mm256_mullo_epi32(b, _mm256_set1_epi32(wb)));
    };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 4 * x));
        const __m256i b = _mm256_and_si256(pixels, low);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low);
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(pixels, 16), low);
        const __m256i y = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(weigh(r, g, b, yR, yG, yB), _mm256_set1_epi32(32768)), 16),
            _mm256_set1_epi32(16));
        // Each lane the sum of its pair.
        const auto pair = [&](__m256i v) __attribute__((target("avx2")))
        {
            return _mm256_add_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        };
        const __m256i r2 = pair(r), g2 = pair(g), b2 = pair(b);
        const auto chroma = [&](int wr, int wg, int wb) __attribute__((target("avx2")))
        {
            return _mm256_add_epi32(
                _mm256_srai_epi32(_mm256_add_epi32(weigh(r2, g2, b2, wr, wg, wb), _mm256_set1_epi32(65536)), 17),
                _mm256_set1_epi32(128));
        };
        // U beside the first pixel of a pair, V beside the second.
        const __m256i c = _mm256_blend_epi32(chroma(uR, uG, uB), chroma(vR, vG, vB), 0xaa);
        const __m256i words = _mm256_or_si256(y, _mm256_slli_epi32(c, 8));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(words, words), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * x), _mm256_castsi256_si128(packed));
    }
    return x;
}
#endif
} // namespace

void convert(const uchar *bgra, int width, int height, qsizetype stride, uchar *out)
{
#ifdef __x86_64__
    const bool wide = hasWideVectors();
#endif
    for (int y = 0; y < height; ++y) {
        const uchar *p = bgra + y * stride;
        uchar *o = out + qsizetype(y) * width * 2;
        int x = 0;
#ifdef __x86_64__
        if (wide) {
            x = convertRowWide(p, width, o);
            p += 4 * x;
            o += 2 * x;
        }
#endif
        for (; x + 1 < width; x += 2, p += 8, o += 4) {
            const int b0 = p[0], g0 = p[1], r0 = p[2];
            const int b1 = p[4], g1 = p[5], r1 = p[6];
            const int r = r0 + r1, g = g0 + g1, b = b0 + b1;
            o[0] = luma(r0, g0, b0);
            o[1] = uchar(128 + ((uR * r + uG * g + uB * b + 65536) >> 17));
            o[2] = luma(r1, g1, b1);
            o[3] = uchar(128 + ((vR * r + vG * g + vB * b + 65536) >> 17));
        }
    }
}

} // namespace Yuyv
