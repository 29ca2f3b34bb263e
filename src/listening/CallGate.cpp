#include "listening/CallGate.h"

bool CallGate::update(std::optional<bool> cameraInUse, bool micHeld, double now)
{
    // Not knowing must not end a call that may be going on.
    if (!cameraInUse)
        return true;
    if (*cameraInUse) {
        cameraSeenAt = now;
        micHeldSinceCamera = micHeld;
        return true;
    }
    if (!micHeld)
        micHeldSinceCamera = false;
    if (cameraSeenAt && std::chrono::duration<double>(now - *cameraSeenAt) < gracePeriod)
        return true;
    return micHeldSinceCamera;
}
