#pragma once

#include "platform/audio/AudioProcess.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Which other apps are using audio input right now. The app itself and the
// system's own speech, assistant and accessibility services are left out, so
// that "another app holds the microphone" means a call app (or similar) does.
namespace MicUsers {

struct User
{
    std::uint32_t object = 0;
    // The bundle identifier, or "pid " and the process id when it has none.
    QString name;

    friend bool operator==(const User &, const User &) = default;
};

// The ids of every audio process, in order; empty on any failure.
QList<std::uint32_t> processes(const AudioProcessSource &source);

// The processes running input, in order, minus ownPid and the system services.
QList<User> current(const QList<AudioProcess> &processes, qint64 ownPid);
QList<User> current(const AudioProcessSource &source);

// The names of current(), in the same order.
QStringList names(const AudioProcessSource &source);

} // namespace MicUsers
