#include "listening/AudioConverter.h"

#include "listening/PCM16k.h"

#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE__
#include <xmmintrin.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTRO_AVX_DOWNMIX 1
#endif

namespace {

float sampleAt(const void *data, std::size_t index, SampleType type)
{
    switch (type) {
    case SampleType::Float32: {
        float value;
        std::memcpy(&value, static_cast<const char *>(data) + index * 4, 4);
        return value;
    }
    case SampleType::Int16: {
        std::int16_t value;
        std::memcpy(&value, static_cast<const char *>(data) + index * 2, 2);
        return value * (1.0f / 32768.0f);
    }
    case SampleType::Int32: {
        std::int32_t value;
        std::memcpy(&value, static_cast<const char *>(data) + index * 4, 4);
        return static_cast<float>(value * (1.0 / 2147483648.0));
    }
    }
    return 0;
}

// Rounds resampled values, already scaled to 16-bit full scale, to samples the
// way libsoxr's own 16-bit output does: to the nearest integer (ties to even),
// clipped at the 16-bit limits, NaN as -32768. Its own rounding goes through the
// x87 unit a sample at a time and checks for overflow after each group; this is
// the same result eight samples at a time.
void roundToInt16(const float *in, std::size_t count, std::int16_t *out)
{
#ifdef __SSE2__
    const __m128 highest = _mm_set1_ps(32767.0f);
    const __m128 lowest = _mm_set1_ps(-32768.0f);
    // The limit comes first in min and max: for a NaN they return the second
    // operand, so a NaN stays one and converts to the "indefinite" integer,
    // which saturates to -32768 like libsoxr's.
    const auto eight = [&](const float *from, std::int16_t *to) {
        const __m128 a = _mm_max_ps(lowest, _mm_min_ps(highest, _mm_loadu_ps(from)));
        const __m128 b = _mm_max_ps(lowest, _mm_min_ps(highest, _mm_loadu_ps(from + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    };
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        eight(in + i, out + i);
    if (i < count) {
        float last[8] = {};
        std::int16_t rounded[8];
        std::memcpy(last, in + i, (count - i) * sizeof(float));
        eight(last, rounded);
        std::memcpy(out + i, rounded, (count - i) * sizeof(std::int16_t));
    }
#else
    for (std::size_t i = 0; i < count; ++i) {
        const float value = in[i];
        if (!(value > -32768.0f))
            out[i] = -32768; // also NaN
        else if (value >= 32767.0f)
            out[i] = 32767;
        else
            out[i] = static_cast<std::int16_t>(std::nearbyint(value));
    }
#endif
}

#ifdef KESTRO_AVX_DOWNMIX
// Eight stereo frames at a time where the processor has AVX. The two 128-bit
// halves of each register hold frames four apart, so that the in-lane shuffles
// put left and right samples in frame order. The same sums and products, so the
// same bits.
__attribute__((target("avx"))) std::size_t downmixStereoAvx(const float *__restrict in, float *__restrict mono,
                                                            std::size_t frames)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    std::size_t frame = 0;
    for (; frame + 8 <= frames; frame += 8) {
        const float *at = in + 2 * frame;
        const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(at)), _mm_loadu_ps(at + 8), 1);
        const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(at + 4)), _mm_loadu_ps(at + 12), 1);
        const __m256 left = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 right = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(mono + frame, _mm256_mul_ps(_mm256_add_ps(left, right), half));
    }
    return frame;
}

// Read at load time, when the processor model may not have been read yet.
const bool hasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#endif

} // namespace

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioFormat &from)
{
    if (!from.isValid())
        return nullptr;
    // Float out, scaled to 16-bit full scale, and no dither: silence must stay
    // digital silence, or the voice gate's floor would settle on dither noise
    // instead of the room. The scale is the one libsoxr applies itself for 16-bit
    // output (a power of two, so exact), which makes the values it hands out
    // bit for bit those it would round; roundToInt16 rounds them as it would,
    // at a fraction of its cost.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    io.scale = 32768.0;
    io.flags |= SOXR_NO_DITHER;
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(from.sampleRate, PCM16k::format.sampleRate, 1, &error, &io, nullptr, nullptr);
    if (error || !resampler)
        return nullptr;
    return std::unique_ptr<AudioConverter>(new AudioConverter(from, resampler));
}

AudioConverter::AudioConverter(const AudioFormat &from, soxr *resampler) : m_from(from), m_resampler(resampler) {}

AudioConverter::~AudioConverter()
{
    soxr_delete(m_resampler);
}

double AudioConverter::delayFrames() const
{
    return soxr_delay(m_resampler);
}

const float *AudioConverter::downmix(AudioBufferView input)
{
    const int channels = m_from.channelCount;
    if (channels == 1 && m_from.sampleType == SampleType::Float32)
        return static_cast<const float *>(input.data);

    if (m_mono.size() < input.frameCount)
        m_mono.resize(input.frameCount);
    const float scale = 1.0f / static_cast<float>(channels);
    if (m_from.sampleType == SampleType::Float32 && channels == 2) {
        // The common case (PulseAudio's float32 stereo), where the capture
        // thread spends its time outside the resampler.
        const float *__restrict in = static_cast<const float *>(input.data);
        float *__restrict mono = m_mono.data();
        std::size_t frame = 0;
#ifdef KESTRO_AVX_DOWNMIX
        if (hasAvx)
            frame = downmixStereoAvx(in, mono, input.frameCount);
#endif
#ifdef __SSE__
        // Four frames at a time: the same sums and products, so the same bits.
        const __m128 half = _mm_set1_ps(0.5f);
        for (; frame + 4 <= input.frameCount; frame += 4) {
            const __m128 a = _mm_loadu_ps(in + 2 * frame);
            const __m128 b = _mm_loadu_ps(in + 2 * frame + 4);
            const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            _mm_storeu_ps(mono + frame, _mm_mul_ps(_mm_add_ps(left, right), half));
        }
#endif
        for (; frame < input.frameCount; ++frame)
            mono[frame] = (in[2 * frame] + in[2 * frame + 1]) * 0.5f;
    } else if (m_from.sampleType == SampleType::Float32) {
        const auto *in = static_cast<const float *>(input.data);
        for (std::size_t frame = 0; frame < input.frameCount; ++frame) {
            float sum = 0;
            for (int channel = 0; channel < channels; ++channel)
                sum += in[frame * channels + channel];
            m_mono[frame] = sum * scale;
        }
    } else {
        for (std::size_t frame = 0; frame < input.frameCount; ++frame) {
            float sum = 0;
            for (int channel = 0; channel < channels; ++channel)
                sum += sampleAt(input.data, frame * channels + channel, m_from.sampleType);
            m_mono[frame] = sum * scale;
        }
    }
    return m_mono.data();
}

std::size_t AudioConverter::resample(AudioBufferView input)
{
    if (!input.data || input.frameCount == 0)
        return 0;

    const float *mono = downmix(input);
    const double ratio = PCM16k::format.sampleRate / m_from.sampleRate;
    const auto capacity = static_cast<std::size_t>(input.frameCount * ratio) + 32;
    std::vector<float> &out = m_resampled;
    if (out.size() < capacity)
        out.resize(capacity);

    // libsoxr takes in only as much as fits its output, and delivers in blocks
    // larger than one buffer's share. So keep going, with more room when it fills
    // up, until the whole buffer is in and nothing more is ready: no input is
    // refused and the delay never grows.
    std::size_t remaining = input.frameCount;
    std::size_t produced = 0;
    for (;;) {
        std::size_t room = out.size() - produced;
        if (room == 0) {
            out.resize(out.size() * 2);
            room = out.size() - produced;
        }
        std::size_t used = 0;
        std::size_t made = 0;
        if (soxr_process(m_resampler, mono, remaining, &used, out.data() + produced, room, &made))
            return 0;
        produced += made;
        mono += used;
        remaining -= used;
        if (remaining == 0 && made < room)
            break;
        if (used == 0 && made == 0)
            break; // nothing moves any more; never spin on the capture thread
    }
    return produced;
}

QByteArrayView convertToPCM16k(AudioBufferView input, AudioConverter &converter)
{
    const std::size_t produced = converter.resample(input);
    if (produced == 0)
        return {};
    QByteArray &pcm = converter.m_out;
    const auto bytes = static_cast<qsizetype>(produced) * PCM16k::bytesPerSample;
    if (pcm.size() < bytes)
        pcm.resize(bytes);
    roundToInt16(converter.m_resampled.data(), produced, reinterpret_cast<std::int16_t *>(pcm.data()));
    return QByteArrayView(pcm.constData(), bytes);
}

qsizetype appendPCM16k(AudioBufferView input, AudioConverter &converter, QByteArray &out)
{
    const std::size_t produced = converter.resample(input);
    if (produced == 0)
        return 0;
    const qsizetype at = out.size();
    const auto bytes = static_cast<qsizetype>(produced) * PCM16k::bytesPerSample;
    out.resize(at + bytes);
    roundToInt16(converter.m_resampled.data(), produced, reinterpret_cast<std::int16_t *>(out.data() + at));
    return bytes;
}
