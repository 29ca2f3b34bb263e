#include "listening/ChunkLevel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

float chunkLevel(QByteArrayView pcm)
{
    const qsizetype samples = pcm.size() / 2;
    if (samples == 0)
        return -120.0f;
    // Squares of the raw samples add up exactly in 64 bits; scaling once at the
    // end keeps full scale exact (single-precision sums of 1600 squares are not).
    std::int64_t sum = 0;
    const char *data = pcm.data();
    for (qsizetype i = 0; i < samples; ++i) {
        std::int16_t raw;
        std::memcpy(&raw, data + 2 * i, 2);
        sum += std::int32_t(raw) * std::int32_t(raw);
    }
    const auto rms = static_cast<float>(std::sqrt(double(sum) / double(samples)) / 32768.0);
    return 20.0f * std::log10(std::max(rms, 0.000001f));
}
