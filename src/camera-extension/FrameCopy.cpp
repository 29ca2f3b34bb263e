/*
 * Moves premultiplied 32-bit pixels between a QImage and raw slot memory, copying 4 × width bytes
 * per row and stepping each side by its own stride, since the two may pad their rows differently.
 */
#include "camera-extension/FrameCopy.h"

#include <cstring>

namespace FrameCopy {

QImage fromSlot(const uchar *slot, const VirtualCamProtocol::Frame &frame)
{
    QImage image(int(frame.width), int(frame.height), QImage::Format_ARGB32_Premultiplied);
    // QImage is null for a zero size or a failed allocation; there is no row to copy into then.
    if (image.isNull())
        return image;
    const size_t row = size_t(frame.width) * 4;
    for (quint32 y = 0; y < frame.height; ++y)
        std::memcpy(image.scanLine(int(y)), slot + qsizetype(y) * frame.stride, row);
    return image;
}

VirtualCamProtocol::Frame toSlot(const QImage &source, uchar *slot)
{
    const QImage image = source.format() == QImage::Format_ARGB32_Premultiplied
                             ? source
                             : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    VirtualCamProtocol::Frame frame;
    frame.width = quint32(image.width());
    frame.height = quint32(image.height());
    frame.stride = frame.width * 4;
    // Unpadded rows form one run: at 1280×720 the stride is 5120, so a single copy moves 3,686,400
    // bytes.
    if (image.bytesPerLine() == qsizetype(frame.stride)) {
        std::memcpy(slot, image.constBits(), size_t(frame.stride) * frame.height);
    } else {
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(slot + qsizetype(y) * frame.stride, image.constScanLine(y), frame.stride);
    }
    return frame;
}

} // namespace FrameCopy
