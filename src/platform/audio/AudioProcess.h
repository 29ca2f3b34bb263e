#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// One process as the sound system knows it. A value the platform source fills
// in; what could not be read is left at its default.
struct AudioProcess
{
    std::uint32_t object = 0;  // the sound system's id for it
    bool runningInput = false; // recording right now; false when unreadable
    std::int32_t pid = 0;      // 0 when unreadable
    QString bundleID;          // the app's identifier; empty when none or unreadable
};

// Where the list of audio processes comes from (the sound server on this
// platform, a fake in tests). Calls are synchronous and may come from any thread.
class AudioProcessSource
{
public:
    virtual ~AudioProcessSource() = default;

    // Every audio process known right now, in the sound system's order; empty on
    // any failure.
    virtual QList<AudioProcess> processes() const = 0;
};
