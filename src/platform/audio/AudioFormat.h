#pragma once

#include <cstddef>

// Sample encodings a capture stream may hand us, always interleaved and in the
// machine's byte order (little-endian on every platform we ship).
enum class SampleType {
    Float32,
    Int16,
    Int32,
};

constexpr int bytesPerSample(SampleType type)
{
    return type == SampleType::Int16 ? 2 : 4;
}

// The shape of an interleaved capture buffer.
struct AudioFormat
{
    double sampleRate = 0;
    int channelCount = 0;
    SampleType sampleType = SampleType::Float32;

    constexpr int bytesPerFrame() const { return channelCount * bytesPerSample(sampleType); }
    constexpr bool isValid() const { return sampleRate > 0 && channelCount > 0; }

    friend constexpr bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

// One buffer as a capture callback receives it: a view, never owned.
struct AudioBufferView
{
    const void *data = nullptr;
    std::size_t frameCount = 0;
};
