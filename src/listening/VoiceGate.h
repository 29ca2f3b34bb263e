#pragma once

#include <limits>
#include <optional>
#include <vector>

// A noise-floor voice detector over chunk levels. It tracks the room's floor
// (fast down, slow up, slower still while someone talks) and calls it voice when
// two chunks at least `loudMargin` above the floor come closer together than
// `voiceWindow`. Times are seconds of uptime.
struct VoiceGate
{
    static constexpr float loudMargin = 8.0f;
    static constexpr float loudMinimum = -62.0f;
    static constexpr double voiceWindow = 0.35;
    static constexpr double floorDownSeconds = 0.3;
    static constexpr double floorUpQuietSeconds = 5.0;
    static constexpr double floorUpLoudSeconds = 60.0;

    std::optional<float> floor;
    double lastLoud = -std::numeric_limits<double>::infinity();
    std::vector<double> recentLoud;

    // Takes one chunk's level (dB), its duration and the time now; returns
    // whether voice is heard. A loud chunk leaves `lastLoud` equal to `now`.
    bool update(float level, double duration, double now);
};
