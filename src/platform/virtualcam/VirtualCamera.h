#pragma once

#include "platform/virtualcam/VirtualCamProtocol.h"

#include <QImage>
#include <QList>
#include <QString>

#include <optional>

// The virtual camera as the app's sink sees it: the devices the camera process
// serves, their streams, and the sink stream's queue of frame slots. Object ids
// are small non-zero numbers handed out by the implementation. Calls return
// quickly: a camera that does not answer counts as no camera, or no answer.
class VirtualCamera
{
public:
    // What a queued frame holds; made once per buffer format.
    struct FrameFormat
    {
        quint32 width = 0;
        quint32 height = 0;
        quint32 stride = 0;
        quint32 fourcc = 0;
        friend bool operator==(const FrameFormat &, const FrameFormat &) = default;
    };

    virtual ~VirtualCamera() = default;

    // The socket the camera answers on, when there is one: a camera that starts
    // shows up as a change in its folder. Empty by default.
    virtual QString socketPath() const { return {}; }

    // The devices in the camera's order; empty when no camera answers.
    virtual QList<quint32> devices() = 0;
    // A device's unique id, or nothing when it can't be read.
    virtual std::optional<QString> deviceUID(quint32 device) = 0;
    // A device's streams; empty when they can't be read.
    virtual QList<quint32> streams(quint32 device) = 0;
    // Opens the stream's frame queue: 0, or the errno or the camera's status.
    virtual int openQueue(quint32 device, quint32 stream) = 0;
    // Starts the stream whose queue is open: 0, or the refusal's code.
    virtual int startStream(quint32 device, quint32 stream) = 0;
    // Stops the stream.
    virtual void stopStream(quint32 device, quint32 stream) = 0;
    // Lets go of the open queue, if any.
    virtual void closeQueue() = 0;
    // Frames queued and not yet let go, and the queue's size: 0 once the camera
    // has gone away.
    virtual int queueCount() = 0;
    virtual int queueCapacity() = 0;
    // Queues a frame shown at `timeNs` for `duration`: 0, or the error's code.
    // A frame that lies in the memory nextSlot() handed out is queued where it
    // lies, without a copy.
    virtual int enqueue(const QImage &frame, const FrameFormat &format, quint64 timeNs,
                        VirtualCamProtocol::Duration duration) = 0;
    // The memory of a free slot of the open queue, for drawing a frame of this
    // format straight into it; null while no slot is free or the format does not
    // fit one. The camera reads no slot that is free. By default there is none.
    virtual uchar *nextSlot(const FrameFormat &) { return nullptr; }
    // The memory of the frame queued last on the open queue, as it was queued:
    // only enqueue writes to a slot, and only to a free one. Null when none.
    virtual const uchar *lastQueued() const { return nullptr; }
    // A device's property: whether it has it, and its value (nothing without an answer).
    virtual bool hasProperty(quint32 device, const QString &name) = 0;
    virtual std::optional<QString> property(quint32 device, const QString &name) = 0;
};
