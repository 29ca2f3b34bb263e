#pragma once

#include "platform/audio/AudioFormat.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <vector>

struct soxr;

// Turns an input's capture buffers into PCM16k: channels are mixed down to one
// first, then libsoxr resamples to 16 kHz and the result is rounded to signed
// 16-bit samples.
//
// One converter belongs to one open device. It keeps the resampler's state from
// buffer to buffer, so it must see that device's buffers in order and only from
// the one capture thread; a restart of the input makes a new converter.
class AudioConverter
{
public:
    // None when the format is unusable or the resampler cannot be made for it.
    static std::unique_ptr<AudioConverter> create(const AudioFormat &from);
    ~AudioConverter();

    AudioConverter(const AudioConverter &) = delete;
    AudioConverter &operator=(const AudioConverter &) = delete;

    const AudioFormat &inputFormat() const { return m_from; }

    // Output frames the resampler holds back (its filter delay), at 16 kHz.
    double delayFrames() const;

private:
    AudioConverter(const AudioFormat &from, soxr *resampler);

    friend QByteArrayView convertToPCM16k(AudioBufferView input, AudioConverter &converter);
    friend qsizetype appendPCM16k(AudioBufferView input, AudioConverter &converter, QByteArray &out);

    const float *downmix(AudioBufferView input);
    // Puts the buffer through the resampler; what came out (its count is
    // returned) is in m_resampled, at 16-bit scale.
    std::size_t resample(AudioBufferView input);

    AudioFormat m_from;
    soxr *m_resampler;
    // Scratch kept between calls so that the capture thread stops allocating once
    // the largest buffer the device sends has been seen.
    std::vector<float> m_mono;
    std::vector<float> m_resampled;
    QByteArray m_out;
};

// Converts one capture buffer in the converter's input format. Every frame of the
// buffer goes into the resampler; what comes out is PCM16k bytes (a whole number
// of samples). The result views the converter's own storage and stays valid until
// its next call. It is empty when nothing came out, which is normal while the
// resampler fills its filter at the start of a stream.
QByteArrayView convertToPCM16k(AudioBufferView input, AudioConverter &converter);

// The same conversion, with the PCM16k bytes appended to `out` rather than
// viewed in the converter's storage, for a caller that gathers them anyway; it
// saves copying them once more. Returns how many bytes were appended.
qsizetype appendPCM16k(AudioBufferView input, AudioConverter &converter, QByteArray &out);
