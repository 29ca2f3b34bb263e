/*
 * Turns each kind of audio input failure into the message it carries, with the status code and
 * step filled in where given.
 */
#include "listening/InputFailure.h"

InputFailure InputFailure::noMicrophone()
{
    return InputFailure(QStringLiteral("No microphone found"));
}

InputFailure InputFailure::microphoneNotReady()
{
    return InputFailure(QStringLiteral("The microphone isn't ready"));
}

InputFailure InputFailure::microphoneFormatUnsupported()
{
    return InputFailure(QStringLiteral("The microphone's format isn't supported"));
}

InputFailure InputFailure::microphoneDidNotStart(std::int32_t status)
{
    // MicInput passes 0 when opening yields no capture yet throws no AudioError.
    return InputFailure(QStringLiteral("The microphone didn't start (%1)").arg(status));
}

InputFailure InputFailure::callAudioNeedsNewerSystem()
{
    return InputFailure(QStringLiteral("Hearing the call needs PulseAudio 0.9.11"));
}

InputFailure InputFailure::callAudioFormatUnsupported()
{
    return InputFailure(QStringLiteral("The call's audio format isn't supported"));
}

InputFailure InputFailure::callAudioStepFailed(const QString &step, std::int32_t status)
{
    // The step fills %1 first, then the status %2: "create the tap" and -1 give "Couldn't create
    // the tap for the call's audio (-1)".
    return InputFailure(QStringLiteral("Couldn't %1 for the call's audio (%2)").arg(step).arg(status));
}
