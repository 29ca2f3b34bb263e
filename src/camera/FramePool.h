#pragma once

#include <QImage>
#include <QList>
#include <QSize>

// Output frames that are used again instead of allocated per frame. A frame is
// free while the pool holds the only reference to its pixels; whoever keeps a
// copy (the sink queueing it, say) keeps it busy until the copy goes.
class FramePool
{
public:
    explicit FramePool(QSize size, int count = 4);

    // A free frame to draw into (its pixels are the pool's own, so drawing does
    // not copy them), or null when every frame is busy. Valid until the next take.
    QImage *take();

    QSize size() const { return m_size; }

private:
    QSize m_size;
    QList<QImage> m_frames;
};
