#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>

#include "platform/audio/AudioFormat.h"

class AudioConverter;
class AudioSink;

// Gathers converted audio until at least 0.1 s (PCM16k::chunkBytes) is there,
// then hands all of it on as one chunk with its level. It never splits a
// buffer, so a chunk is everything gathered since the previous one.
//
// One chunker belongs to one open device and its capture thread; audio left in
// it when the device closes is dropped with it.
class Chunker
{
public:
    Chunker();

    void append(QByteArrayView pcm, AudioSink &sink);
    // Converts a capture buffer straight into the chunk being gathered; the same
    // as appending what convertToPCM16k gives, without copying it once more.
    void convertAndAppend(AudioBufferView input, AudioConverter &converter, AudioSink &sink);

    qsizetype pendingBytes() const { return m_pending.size(); }

private:
    QByteArray takeSpare();
    void handOnWhenFull(AudioSink &sink);

    QByteArray m_pending;
    // The buffers of chunks handed on before. A chunk travels to another thread
    // and is let go there; once every holder has let go of one, its buffer
    // gathers the next chunk, so the capture thread neither allocates nor
    // copies a chunk once the first few have gone round.
    std::array<QByteArray, 3> m_handedOn;
    std::size_t m_nextHandedOn = 0;
};
