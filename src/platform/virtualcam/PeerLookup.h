#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

// What the camera learns about the process at the other end of a connection.
// Linux has no code signature to look up, so the check rests on the peer's
// credentials and its executable's path; tests swap in a table.
class PeerLookup
{
public:
    struct Credentials
    {
        pid_t pid = 0;
        uid_t uid = 0;
    };
    // A lookup's result, or the errno it failed with.
    template <typename T>
    struct Result
    {
        std::optional<T> value;
        int error = 0;
    };

    virtual ~PeerLookup() = default;

    // SO_PEERCRED of the connected socket.
    virtual Result<Credentials> credentials(int socket) const = 0;
    // The process's start time in clock ticks since boot (/proc/<pid>/stat), which
    // tells a reused pid from the process that connected.
    virtual Result<quint64> startTime(pid_t pid) const = 0;
    // The target of /proc/<pid>/exe.
    virtual Result<QString> executable(pid_t pid) const = 0;
    // This process's user.
    virtual uid_t ownUid() const = 0;
};

class SystemPeerLookup final : public PeerLookup
{
public:
    Result<Credentials> credentials(int socket) const override;
    Result<quint64> startTime(pid_t pid) const override;
    Result<QString> executable(pid_t pid) const override;
    uid_t ownUid() const override;
};
