#pragma once

#include <QString>

#include <optional>

// Whose audio a speech stream carries: the presenter's microphone or the call.
// The raw values name the speaker in backend requests and begin every log line
// of its streamer.
enum class Speaker { Me, Them };

inline QString rawValue(Speaker speaker)
{
    return speaker == Speaker::Me ? QStringLiteral("me") : QStringLiteral("them");
}

// Exactly "me" or "them"; anything else names no speaker.
inline std::optional<Speaker> speakerFromRaw(const QString &raw)
{
    if (raw == QLatin1String("me"))
        return Speaker::Me;
    if (raw == QLatin1String("them"))
        return Speaker::Them;
    return std::nullopt;
}
