#include "listening/Chunker.h"

#include "listening/AudioConverter.h"
#include "listening/AudioSink.h"
#include "listening/ChunkLevel.h"
#include "listening/PCM16k.h"

#include <atomic>
#include <utility>

namespace {
// Room for a full chunk plus one large buffer, so appending on the capture
// thread does not reallocate.
constexpr qsizetype gatherBytes = PCM16k::chunkBytes * 4;
} // namespace

Chunker::Chunker()
{
    m_pending.reserve(gatherBytes);
}

QByteArray Chunker::takeSpare()
{
    for (QByteArray &buffer : m_handedOn) {
        // Only this chunker holds it: the last other holder has let go, on
        // whatever thread, and the fence orders that holder's reads before our
        // writes.
        if (!buffer.isNull() && buffer.isDetached() && buffer.capacity() >= gatherBytes) {
            std::atomic_thread_fence(std::memory_order_acquire);
            QByteArray spare = std::exchange(buffer, QByteArray());
            spare.resize(0); // keeps the allocation
            return spare;
        }
    }
    QByteArray fresh;
    fresh.reserve(gatherBytes);
    return fresh;
}

void Chunker::append(QByteArrayView pcm, AudioSink &sink)
{
    m_pending.append(pcm);
    handOnWhenFull(sink);
}

void Chunker::convertAndAppend(AudioBufferView input, AudioConverter &converter, AudioSink &sink)
{
    appendPCM16k(input, converter, m_pending);
    handOnWhenFull(sink);
}

void Chunker::handOnWhenFull(AudioSink &sink)
{
    if (m_pending.size() < PCM16k::chunkBytes)
        return;
    // The gathered buffer itself becomes the chunk; a buffer nobody holds any
    // more gathers the next one.
    const QByteArray chunk = std::exchange(m_pending, takeSpare());
    sink.deliver(chunk, chunkLevel(chunk));
    m_handedOn[m_nextHandedOn] = chunk;
    m_nextHandedOn = (m_nextHandedOn + 1) % m_handedOn.size();
}
