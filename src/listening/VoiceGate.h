#pragma once

#include <chrono>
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
    using Seconds = std::chrono::duration<double>;
    static constexpr Seconds voiceWindow{0.35};
    static constexpr Seconds floorDown{0.3};
    static constexpr Seconds floorUpQuiet{5.0};
    static constexpr Seconds floorUpLoud{60.0};

    std::optional<float> floor;
    double lastLoud = -std::numeric_limits<double>::infinity();
    std::vector<double> recentLoud;

    // Takes one chunk's level (dB), its duration and the time now; returns
    // whether voice is heard. A loud chunk leaves `lastLoud` equal to `now`.
    bool update(float level, Seconds duration, double now);
};
