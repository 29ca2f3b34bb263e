#pragma once

#include <QByteArray>
#include <QByteArrayView>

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

    qsizetype pendingBytes() const { return m_pending.size(); }

private:
    QByteArray m_pending;
};
