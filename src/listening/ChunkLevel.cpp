#include "listening/ChunkLevel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

float chunkLevel(QByteArrayView pcm)
{
    const qsizetype samples = pcm.size() / 2;
    if (samples == 0)
        return -120.0f;
    // Squares of the raw samples add up exactly in 64 bits; scaling once at the
    // end keeps full scale exact (single-precision sums of 1600 squares are not).
    std::int64_t sum = 0;
    const char *data = pcm.data();
    qsizetype i = 0;
#ifdef __SSE2__
    // Eight samples at a time: each pair of squares is at most 2 × 32768², which
    // fits an unsigned 32-bit lane; the pairs add up in 64-bit lanes. The same
    // exact sum.
    __m128i wide = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= samples; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 2 * i));
        const __m128i pairs = _mm_madd_epi16(v, v);
        wide = _mm_add_epi64(wide, _mm_unpacklo_epi32(pairs, zero));
        wide = _mm_add_epi64(wide, _mm_unpackhi_epi32(pairs, zero));
    }
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), wide);
    sum = std::int64_t(lanes[0] + lanes[1]);
#endif
    for (; i < samples; ++i) {
        std::int16_t raw;
        std::memcpy(&raw, data + 2 * i, 2);
        sum += std::int32_t(raw) * std::int32_t(raw);
    }
    const auto rms = static_cast<float>(std::sqrt(double(sum) / double(samples)) / 32768.0);
    return 20.0f * std::log10(std::max(rms, 0.000001f));
}
