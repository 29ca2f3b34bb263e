#include "listening/VoiceGate.h"

#include <algorithm>

namespace {

// How far one chunk of `duration` moves the floor toward its level: the share
// is worked out in double precision and applied in single, as the floor is kept.
float moved(float floor, float level, VoiceGate::Seconds duration, VoiceGate::Seconds timeConstant)
{
    const auto share = static_cast<float>(std::min(duration / timeConstant, 1.0));
    return floor + (level - floor) * share;
}

} // namespace

bool VoiceGate::update(float level, Seconds duration, double now)
{
    // The first chunk only sets the floor; it is never loud.
    const float current = floor.value_or(level);
    const float threshold = std::max(current + loudMargin, loudMinimum);

    if (level < current) {
        floor = moved(current, level, duration, floorDown);
        return false;
    }
    if (level < threshold) {
        floor = moved(current, level, duration, floorUpQuiet);
        return false;
    }

    floor = moved(current, level, duration, floorUpLoud);
    lastLoud = now;
    std::erase_if(recentLoud, [now](double t) { return !(Seconds(now - t) < voiceWindow); });
    recentLoud.push_back(now);
    return recentLoud.size() >= 2;
}
