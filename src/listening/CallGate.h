#pragma once

#include <chrono>
#include <optional>

// Whether a call is on. A call app watching the virtual camera means a call, and
// so do the `gracePeriod` seconds after it was last seen watching. After that the
// call lasts only while another app has held the microphone without a break
// since that last sighting: once the microphone is let go, taking it again does
// not bring the call back until the camera is watched again.
//
// Times are seconds of uptime. The root object keeps one gate for the life of
// the process and updates it on the main thread.
struct CallGate
{
    static constexpr std::chrono::seconds gracePeriod{120};

    std::optional<double> cameraSeenAt;
    bool micHeldSinceCamera = false;

    // cameraInUse: whether a call app watches the virtual camera; none while the
    // camera has not said, which counts as a call and changes nothing.
    // micHeld: another app holds the microphone.
    bool update(std::optional<bool> cameraInUse, bool micHeld, double now);
};
