/*
 * Decides whether a page picture is new and turns pictures into frames. ChangeProbe keeps the last
 * reduced bitmap as its only state, while the OverlayFrames functions keep none; frame() turns
 * away blank pictures through isBlank() before it converts and scales.
 */
#include "overlay/ChangeProbe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

QByteArray ChangeProbe::bitmap(const QImage &picture)
{
    QImage small = picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                       .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QByteArray bytes(width * height * 4, '\0');
    // Rows are copied one at a time, so the result is packed whatever the image's stride: row 1
    // starts at byte 640.
    for (int y = 0; y < height; ++y)
        std::memcpy(bytes.data() + y * width * 4, small.constScanLine(y), width * 4);
    return bytes;
}

bool ChangeProbe::check(const QImage &picture)
{
    if (picture.isNull()) {
        m_last.reset();
        return true;
    }
    QByteArray next = bitmap(picture);
    // The size test comes first so that memcmp never reads past the shorter array.
    const bool changed = !m_last || m_last->size() != next.size() ||
                         std::memcmp(m_last->constData(), next.constData(), size_t(next.size())) != 0;
    m_last = std::move(next);
    return changed;
}

namespace OverlayFrames {

bool isBlank(const QImage &snapshot)
{
    if (snapshot.isNull())
        return false;
    const double sx = snapshot.width() / 1280.0;
    const double sy = snapshot.height() / 720.0;
    for (const auto &point : blankSamplePoints) {
        // For a 2560×1440 snapshot the point (1270, 700) lands at x = 2540, y = 1439 - 1400 = 39.
        const int x = std::clamp(int(std::floor(point[0] * sx)), 0, snapshot.width() - 1);
        // Points are measured upwards from the bottom row.
        const int y = std::clamp(snapshot.height() - 1 - int(std::floor(point[1] * sy)), 0, snapshot.height() - 1);
        const QRgb pixel = snapshot.pixel(x, y);
        const bool black = qAlpha(pixel) > 250 && qRed(pixel) <= 11 && qGreen(pixel) <= 11 && qBlue(pixel) <= 11;
        if (!black)
            return false;
    }
    return true;
}

std::optional<QImage> frame(const QImage &snapshot)
{
    if (snapshot.isNull() || isBlank(snapshot))
        return std::nullopt;
    QImage out = snapshot.format() == QImage::Format_ARGB32_Premultiplied
                     ? snapshot
                     : snapshot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Only the width is fixed: 2560×1600 becomes 1280×800.
    if (out.width() != 1280)
        out = out.scaledToWidth(1280, Qt::SmoothTransformation);
    // QImage detaches on this write, so the caller's snapshot keeps its own ratio.
    out.setDevicePixelRatio(1.0);
    return out;
}

} // namespace OverlayFrames
