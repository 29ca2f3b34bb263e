#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>

// The slot between an input's capture thread and whoever listens to it. The
// capture thread reads the handler in force and calls it outside the lock, so
// swapping or clearing the handler never waits for a chunk to be handled, and
// the capture thread holds the lock only for one reference copy.
class AudioSink
{
public:
    // Called with a chunk of PCM16k bytes and its level in dB, on the capture
    // thread. It must not block; it only hands the chunk on.
    using Callback = std::function<void(const QByteArray &chunk, float level)>;

    struct Handler
    {
        Callback call;
    };

    // Puts the callback in force; an empty one clears the slot. A chunk already
    // being delivered still reaches the handler it started with.
    void setHandler(Callback callback);

    // Hands the chunk to the handler in force, or drops it when there is none.
    void deliver(const QByteArray &chunk, float level);

private:
    std::mutex m_lock;
    std::shared_ptr<const Handler> m_current;
};
