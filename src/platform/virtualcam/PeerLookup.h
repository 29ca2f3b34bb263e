#pragma once

#include <QList>
#include <QString>

#include <memory>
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
        friend bool operator==(const Credentials &, const Credentials &) = default;
    };
    // A lookup's result, or the errno it failed with.
    template <typename T>
    struct Result
    {
        std::optional<T> value;
        int error = 0;
    };
    // One process held on to (a pidfd on Linux): it stays that process, and a
    // later process that is given the same pid is not it.
    class Process
    {
    public:
        virtual ~Process() = default;
        // Whether the process still runs.
        virtual bool alive() const = 0;
    };

    virtual ~PeerLookup() = default;

    // SO_PEERCRED of the connected socket: the process that connected.
    virtual Result<Credentials> credentials(int socket) const = 0;
    // Holds on to the running process with that pid.
    virtual Result<std::unique_ptr<Process>> pin(pid_t pid) const = 0;
    // The target of /proc/<pid>/exe.
    virtual Result<QString> executable(pid_t pid) const = 0;
    // When the process with that pid started, in clock ticks after boot (field
    // 22 of /proc/<pid>/stat). With the pid it names one process: a later one
    // given the same pid has started later.
    virtual Result<quint64> startTime(pid_t pid) const = 0;
    // The processes that hold the other end of this connected socket open, in
    // ascending order (from /proc/*/fd, so only those this process may look into).
    virtual Result<QList<pid_t>> holders(int socket) const = 0;
    // This process's user.
    virtual uid_t ownUid() const = 0;
};

class SystemPeerLookup final : public PeerLookup
{
public:
    Result<Credentials> credentials(int socket) const override;
    Result<std::unique_ptr<Process>> pin(pid_t pid) const override;
    Result<QString> executable(pid_t pid) const override;
    Result<quint64> startTime(pid_t pid) const override;
    Result<QList<pid_t>> holders(int socket) const override;
    uid_t ownUid() const override;
};
