#pragma once

// The state of one device of the loopback stand-in, as v4l2loopback 0.12.7
// keeps it in its struct v4l2_loopback_device: shared by every process that
// loads the stand-in (an LD_PRELOAD library) through one file per device, so
// it outlives its openers as the kernel module's does.
//
// Files, in the folder named by KESTRO_LOOPBACK_STATE:
//   videoN.state   this struct, read and written under flock()
//   videoN.frame   the frame written last (the module keeps a ring; readers
//                  here only ever take the newest)
//   sys/videoN/name  the card label, where the app looks for the device
// The node itself is a plain file in the device folder; the stand-in knows it
// by its inode.

#include <linux/videodev2.h>

#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

namespace LoopbackModule {

constexpr uint32_t magic = 0x6c6f6f70; // "loop"
constexpr int maxOpeners = 10;         // the module's max_openers default
constexpr int maxBuffers = 2;          // max_buffers default

enum OpenerType : int32_t { unnegotiated = 0, reader = 1, writer = 2 };

struct Opener
{
    int32_t pid = 0; // 0: a free entry
    int32_t fd = -1;
    int32_t type = unnegotiated;
    int64_t readPosition = 0;
};

struct Device
{
    uint32_t magic = LoopbackModule::magic;
    int32_t nr = 0;
    char card[32] = {};
    uint64_t nodeDev = 0;
    uint64_t nodeIno = 0;
    int32_t announceAllCaps = 0; // !exclusive_caps
    int32_t readyForCapture = 0;
    int32_t readyForOutput = 1;
    // vdev->device_caps: what the v4l2 core checks format calls against. The
    // module writes it only when asked for its capabilities.
    uint32_t deviceCaps = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE |
                          V4L2_CAP_STREAMING;
    v4l2_pix_format pix = {};
    v4l2_fract timePerFrame = {1, 30};
    int64_t bufferSize = 0;
    int64_t imageSize = 0; // 0: no buffers allocated
    int64_t writePosition = 0;
    int64_t frameBytes = 0;
    int32_t openCount = 0;
    Opener openers[32] = {};
    // Not the module's: who wrote the frames, so a test can tell whose frames
    // the readers got. The module takes a frame from any opener, writer or not.
    struct Written
    {
        int32_t pid = 0;
        int64_t frames = 0;
    };
    Written writtenBy[8] = {};
    int64_t opens = 0; // every open of the node, as a count

    int64_t framesBy(int32_t pid) const
    {
        for (const Written &each : writtenBy) {
            if (each.pid == pid)
                return each.frames;
        }
        return 0;
    }
    void wroteOne(int32_t pid)
    {
        for (Written &each : writtenBy) {
            if (each.pid == pid || each.pid == 0) {
                each.pid = pid;
                ++each.frames;
                return;
            }
        }
    }
};

// try_free_buffers (keep_format is never set here)
inline void tryFreeBuffers(Device &device)
{
    if (device.openCount == 0) {
        device.imageSize = 0;
        device.readyForCapture = 0;
        device.bufferSize = 0;
        device.writePosition = 0;
    }
}

// v4l2_loopback_close
inline void close(Device &device, Opener &opener)
{
    const bool wasWriter = opener.type == writer;
    opener = Opener{};
    --device.openCount;
    tryFreeBuffers(device);
    if (wasWriter)
        device.readyForOutput = 1;
}

// Whether another process's opener still holds the node: a process that ended,
// or exec'd past a close-on-exec descriptor, has closed it, as the kernel sees
// it. Its files are gone from /proc before the close is announced to inotify
// watchers.
inline bool holds(const Device &device, const Opener &opener)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", opener.pid, opener.fd);
    struct stat st = {};
    return ::stat(path, &st) == 0 && st.st_dev == device.nodeDev && st.st_ino == device.nodeIno;
}

} // namespace LoopbackModule
