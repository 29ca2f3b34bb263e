#include "listening/AudioSink.h"

void AudioSink::setHandler(Callback callback)
{
    // Box it before taking the lock: nothing is allocated while the capture
    // thread could be waiting for it.
    std::shared_ptr<const Handler> next;
    if (callback)
        next = std::make_shared<const Handler>(Handler{std::move(callback)});
    {
        std::lock_guard lock(m_lock);
        m_current.swap(next);
    }
    // The old handler (in `next` now) is released here, outside the lock.
}

void AudioSink::deliver(const QByteArray &chunk, float level)
{
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(m_lock);
        handler = m_current;
    }
    if (handler)
        handler->call(chunk, level);
}
