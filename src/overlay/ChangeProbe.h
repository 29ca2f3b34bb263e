#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// The change test of the overlay's snapshot tick: the page's picture scaled to
// 160×90 without smoothing, compared byte for byte with the last one. One byte
// of difference counts as a change; there is no tolerance.
class ChangeProbe final
{
public:
    static constexpr int width = 160;
    static constexpr int height = 90;

    // Whether the picture differs from the last one checked. A null picture
    // counts as a change and forgets the last bitmap.
    bool check(const QImage &picture);
    // The next check reports a change.
    void reset() { m_last.reset(); }
    bool hasLast() const { return m_last.has_value(); }

    // 160×90, RGBA premultiplied in that byte order, 640-byte rows.
    static QByteArray bitmap(const QImage &picture);

private:
    std::optional<QByteArray> m_last;
};

// The overlay's frames: what the compositor receives for a page snapshot.
namespace OverlayFrames {

// Six points in 1280×720 frame units, measured from the bottom-left corner.
inline constexpr int blankSamplePoints[6][2] = {{4, 4}, {640, 8}, {1270, 8}, {8, 360}, {640, 360}, {1270, 700}};

// A page that is opaque black at all six sample points shows nothing: alpha
// above 250 and each colour at most 11.
bool isBlank(const QImage &snapshot);

// The frame for a snapshot: premultiplied ARGB, scaled to 1280 wide with its
// aspect kept; nothing for a null or blank snapshot.
std::optional<QImage> frame(const QImage &snapshot);

} // namespace OverlayFrames
