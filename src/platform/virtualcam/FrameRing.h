#pragma once

#include "platform/virtualcam/VirtualCamProtocol.h"

#include <QString>

#include <memory>

// A file descriptor that closes itself.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A ring of frame slots in one sealed memfd, mapped into this process. The side
// that writes frames makes it and passes its descriptor once; the other side
// adopts the descriptor after checking that the memory is as large as claimed
// and can neither shrink nor grow, so a read never runs off the end (SIGBUS).
class FrameRing
{
public:
    ~FrameRing();
    FrameRing(const FrameRing &) = delete;
    FrameRing &operator=(const FrameRing &) = delete;

    // A new writable ring, or nothing with the reason.
    static std::unique_ptr<FrameRing> create(const VirtualCamProtocol::RingInfo &info, QString *error);
    // Maps a ring received from the other side for reading, or refuses it with the reason.
    static std::unique_ptr<FrameRing> adopt(UniqueFd fd, const VirtualCamProtocol::RingInfo &info, quint32 maxSlots,
                                            QString *error);

    const VirtualCamProtocol::RingInfo &info() const { return m_info; }
    int fd() const { return m_fd.get(); }
    uchar *slot(quint32 index) const { return m_data + quint64(index) * m_info.slotSize; }

private:
    FrameRing(UniqueFd fd, const VirtualCamProtocol::RingInfo &info, uchar *data, size_t size);

    UniqueFd m_fd;
    VirtualCamProtocol::RingInfo m_info;
    uchar *m_data = nullptr;
    size_t m_size = 0;
};
