#pragma once

#include "platform/base/KestroError.h"

#include <QString>

#include <cstdint>

// Why an audio input could not start. The speech streamer shows message() as
// its failed state; these are the only texts the inputs raise.
class InputFailure : public KestroError
{
public:
    using KestroError::KestroError;

    static InputFailure noMicrophone();
    static InputFailure microphoneNotReady();
    static InputFailure microphoneFormatUnsupported();
    // status: the sound system's code of the call that failed.
    static InputFailure microphoneDidNotStart(std::int32_t status);

    static InputFailure callAudioNeedsNewerSystem();
    static InputFailure callAudioFormatUnsupported();
    // step: what was being done, e.g. "create the tap".
    static InputFailure callAudioStepFailed(const QString &step, std::int32_t status);
};
