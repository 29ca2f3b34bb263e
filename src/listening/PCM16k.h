#pragma once

#include "platform/audio/AudioFormat.h"

// The one audio format that leaves the inputs: 16 kHz, one channel, signed 16-bit
// little-endian samples. Everything downstream (chunker, level, voice gate,
// sender, speech service) counts bytes in this format.
namespace PCM16k {

inline constexpr AudioFormat format{16000.0, 1, SampleType::Int16};

inline constexpr int sampleRate = 16000;
inline constexpr int bytesPerSample = 2;
inline constexpr int bytesPerSecond = sampleRate * bytesPerSample;

// 0.1 s of audio. The chunker hands on nothing smaller and the sender cuts its
// messages to exactly this size; one constant so the two can never disagree.
inline constexpr int chunkBytes = 3200;

} // namespace PCM16k
