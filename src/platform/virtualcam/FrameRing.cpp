/*
 * Maps a ring of equal slots in shared memory behind one descriptor. create() makes the memory,
 * fixes its size and maps it for writing; adopt() takes an existing descriptor, checks it against
 * the claimed layout and maps it for reading. The object owns descriptor and mapping, and a failed
 * call returns null with `error` filled in.
 */
#include "platform/virtualcam/FrameRing.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Must not be given the descriptor already held, which would be closed and then kept.
void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

FrameRing::FrameRing(UniqueFd fd, const VirtualCamProtocol::RingInfo &info, uchar *data, size_t size)
    : m_fd(std::move(fd)), m_info(info), m_data(data), m_size(size)
{
}

FrameRing::~FrameRing()
{
    if (m_data)
        ::munmap(m_data, m_size);
}

std::unique_ptr<FrameRing> FrameRing::create(const VirtualCamProtocol::RingInfo &info, QString *error)
{
    const QString bad = VirtualCamProtocol::checkRing(info, ~0u);
    if (!bad.isEmpty()) {
        *error = bad;
        return nullptr;
    }
    // Multiplied in 64 bits: 4 slots of 1073741824 bytes make 4294967296, one more than 32 bits
    // can hold.
    const quint64 size = quint64(info.slotCount) * info.slotSize;
    UniqueFd fd(::memfd_create("kestro-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // The size is set before the seals, because F_SEAL_GROW would forbid extending the new, empty
    // file. F_SEAL_SEAL then fixes the set of seals.
    if (!fd.valid() || ::ftruncate(fd.get(), off_t(size)) != 0 ||
        ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        *error = QStringLiteral("memfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    void *data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) {
        *error = QStringLiteral("mmap: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return std::unique_ptr<FrameRing>(new FrameRing(std::move(fd), info, static_cast<uchar *>(data), size));
}

std::unique_ptr<FrameRing> FrameRing::adopt(UniqueFd fd, const VirtualCamProtocol::RingInfo &info, quint32 maxSlots,
                                            QString *error)
{
    QString bad = VirtualCamProtocol::checkRing(info, maxSlots);
    if (bad.isEmpty() && !fd.valid())
        bad = QStringLiteral("ring without a descriptor");
    const int seals = bad.isEmpty() ? ::fcntl(fd.get(), F_GET_SEALS) : 0;
    // A failed F_GET_SEALS gives -1, whose bits are all set, so the sign is tested besides the
    // mask. Without the shrink seal the file could be cut after the size check, and reading the
    // mapping would raise SIGBUS.
    if (bad.isEmpty() && (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)))
        bad = QStringLiteral("ring not sealed against resizing");
    const quint64 size = quint64(info.slotCount) * info.slotSize;
    struct stat st = {};
    if (bad.isEmpty() && (::fstat(fd.get(), &st) != 0 || quint64(st.st_size) < size))
        bad = QStringLiteral("ring of %1 bytes claims %2").arg(qint64(st.st_size)).arg(size);
    if (!bad.isEmpty()) {
        *error = bad;
        return nullptr;
    }
    // Writing through m_data faults on an adopted ring, although its type allows it.
    void *data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) {
        *error = QStringLiteral("mmap: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return std::unique_ptr<FrameRing>(new FrameRing(std::move(fd), info, static_cast<uchar *>(data), size));
}
