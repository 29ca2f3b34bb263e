#include "ChunkLevel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

float chunkLevel(QByteArrayView pcm)
{
    const qsizetype samples = pcm.size() / 2;
    if (samples == 0)
        return -120.0f;
    // Summed in double: 1600 squares near 1.0 would lose the last digits in
    // single precision, and full scale must come out as exactly what it is.
    double sum = 0;
    const char *data = pcm.data();
    for (qsizetype i = 0; i < samples; ++i) {
        std::int16_t raw;
        std::memcpy(&raw, data + 2 * i, 2);
        const float value = raw * (1.0f / 32768.0f);
        sum += double(value) * value;
    }
    const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples)));
    return 20.0f * std::log10(std::max(rms, 0.000001f));
}
