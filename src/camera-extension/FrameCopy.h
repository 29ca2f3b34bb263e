#pragma once

#include "platform/virtualcam/VirtualCamProtocol.h"

#include <QImage>

// The two copies a frame takes through the camera: out of the app's ring slot
// into the relay's latest frame, and from there into a viewer's ring slot.
namespace FrameCopy {

// The frame must have passed VirtualCamProtocol::checkFrame against its ring.
QImage fromSlot(const uchar *slot, const VirtualCamProtocol::Frame &frame);
// Writes the image packed (stride 4 × width) and gives the frame's shape; the
// slot must hold 4 × width × height bytes.
VirtualCamProtocol::Frame toSlot(const QImage &image, uchar *slot);

} // namespace FrameCopy
