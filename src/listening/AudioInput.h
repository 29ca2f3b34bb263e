#pragma once

#include "listening/AudioSink.h"

#include <QCoroTask>

#include <functional>

// What a speech streamer needs of its input (the microphone or the call audio).
//
// start() puts the handler in force first, then starts capture; from then on
// every chunk (PCM16k, at least PCM16k::chunkBytes, with chunkLevel of exactly
// that chunk) reaches the handler on the input's capture thread, never on the
// main thread. Calling start() again replaces the handler and starts afresh.
// start() is called on the main thread and never blocks it: it puts the handler
// in force at once and completes once capture has started (or once the input
// stops waiting for it), throwing InputFailure when it could not start.
//
// stop() clears the handler first, so no new chunk reaches it once stop()
// returns (a call already inside it finishes), then ends capture on the input's
// own queue. It cannot fail.
class AudioInput
{
public:
    virtual ~AudioInput() = default;

    // The completion (granted or not) may run on any thread.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
    virtual QCoro::Task<> start(AudioSink::Callback handler) = 0;
    virtual void stop() = 0;
};
