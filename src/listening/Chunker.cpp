#include "listening/Chunker.h"

#include "listening/AudioSink.h"
#include "listening/ChunkLevel.h"
#include "listening/PCM16k.h"

Chunker::Chunker()
{
    // Room for a full chunk plus one large buffer, so appending on the capture
    // thread does not reallocate.
    m_pending.reserve(PCM16k::chunkBytes * 4);
}

void Chunker::append(QByteArrayView pcm, AudioSink &sink)
{
    m_pending.append(pcm);
    if (m_pending.size() < PCM16k::chunkBytes)
        return;
    // The chunk needs storage of its own since it travels to another thread;
    // `m_pending` keeps its capacity for the next round.
    const QByteArray chunk(m_pending.constData(), m_pending.size());
    m_pending.resize(0);
    sink.deliver(chunk, chunkLevel(chunk));
}
