#pragma once

#include <QByteArray>

// Where an attached speech stream's audio goes: one binary message per call.
// The audio sender calls it on its own queue, in order; an implementation over a
// socket that lives on another thread hops there itself, keeping that order.
// The sender never closes a stream; its owner does.
class AudioStream
{
public:
    virtual ~AudioStream() = default;

    // Fire and forget: a failed send shows up as the stream's end, elsewhere.
    virtual void sendBinary(const QByteArray &message) = 0;
};
