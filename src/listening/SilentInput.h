#pragma once

#include "listening/AudioInput.h"

// An input that is always permitted, starts at once and never delivers a chunk.
// It stands in for an input this build has no capture for, so its streamer still
// runs its states and its key requests without hearing anything.
class SilentInput final : public AudioInput
{
public:
    void requestAccess(std::function<void(bool granted)> completion) override { completion(true); }
    QCoro::Task<> start(AudioSink::Callback) override { co_return; }
    void stop() override {}
};
