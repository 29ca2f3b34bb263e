#pragma once

#include <QImage>
#include <QString>

#include <optional>

// Where finished frames go: the virtual camera. Used only from the render thread.
class FrameSink
{
public:
    virtual ~FrameSink() = default;

    // Queues one 1280×720 Format_ARGB32_Premultiplied frame. Keeping a copy keeps
    // the frame's buffer out of the pool until the copy is released.
    virtual void send(const QImage &frame) = 0;
    // Where a frame of this size may be drawn in place, so that send() of it
    // copies nothing: a Format_ARGB32_Premultiplied picture over the virtual
    // camera's own memory for the next frame, valid until the next send().
    // Null when the sink has none for now; frames are then drawn elsewhere and
    // copied.
    virtual QImage drawTarget(const QSize &) { return {}; }
    // The frame sent last, where it still lies as it was sent in the sink's
    // memory (which may be that of drawTarget()); null when there is none.
    // Valid until the next send().
    virtual QImage lastSent() const { return {}; }
    // Keeps the link up while no frames are made: connects when a connection is
    // due. Answers whether frames would now reach the virtual camera's queue;
    // by default they always would.
    virtual bool keepLinked() { return true; }
    // Seconds until keepLinked() next tries to connect, while it answers false.
    virtual double retryIn() const { return 1.0; }
    // Something changed where the camera shows up: the next keepLinked()
    // connects at once, and the waits between attempts start over.
    virtual void retryNow() {}
    // The folder where a camera that starts shows up, watched by the render
    // loop so that it links at once; empty when there is none to watch.
    virtual QString watchedFolder() const { return {}; }
    // Frames reach the virtual camera.
    virtual bool linked() const = 0;
    // A sentence on the link, for the presenter.
    virtual QString status() const = 0;
    // Whether an app watches the virtual camera; nothing when that can't be told.
    virtual std::optional<bool> readWatching() = 0;
};
