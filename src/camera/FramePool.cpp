/*
 * Hands out preallocated frames by scanning for the first whose pixels no other QImage shares.
 */
#include "camera/FramePool.h"

FramePool::FramePool(QSize size, int count) : m_size(size)
{
    for (int i = 0; i < count; ++i)
        m_frames.append(QImage(size, QImage::Format_ARGB32_Premultiplied));
}

QImage *FramePool::take()
{
    for (QImage &frame : m_frames) {
        if (frame.isDetached())
            return &frame;
    }
    return nullptr;
}
