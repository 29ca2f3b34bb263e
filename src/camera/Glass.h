#pragma once

#include "camera/Bilinear.h"
#include "overlay/PageShape.h"

#include <QImage>
#include <QRect>
#include <QRectF>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Frosted glass under the card page's panels: the camera picture behind each
// panel is blurred and made more saturated before the page is laid over it.
namespace Glass {

constexpr double blurSigma = 26; // in pixels of a 1280-wide frame
constexpr double saturation = 1.45;

// The panels as an 8-bit image the size of the frame: 0 everywhere, 255 inside
// the rounded rectangles (antialiased edges between), with the box that holds
// every non-zero pixel, in the image's own top-left pixels.
struct Mask
{
    QImage image;
    QRect bounds;
};

// A panel in frame coordinates: scaled by the frame's width over 1280, flipped to
// a bottom-left origin, grown to whole pixels, its radius cut to half the shorter
// side (and a negative radius to square corners). The geometry stays
// floating-point: a page can report any number, and it must not overflow.
PageShape inFrame(const PageShape &shape, const QRectF &frame);

// The mask of the panels that are more than one pixel wide and high and touch the
// frame; nothing when none is left.
std::optional<Mask> mask(const PageShapes &shapes, const QRectF &frame);

// Frosts the picture in place where the mask is set: a Gaussian blur of
// blurSigma (scaled to the frame), then saturation around Rec. 709 luma, blended
// in by the mask. Pixels where the mask is 0 are not touched.
void frost(QImage &picture, const Mask &mask, const QRectF &frame);

// `half` made the picture's size halved (rounded down), each of its pixels the
// average of a box of 2 × 2 of the picture's, rounded half up per byte. Both
// are 32 bits a pixel.
void halve(const QImage &picture, QImage &half);

// The frost's blur and saturation of a reduced picture (32 bits a pixel, not
// empty): a Gaussian of `sigma` in its pixels over `sigma` × 6 + 1 taps, edges
// repeating, each channel rounded to a level, then the saturation around Rec.
// 709 luma; alpha is blurred only. Only `part` of the result is worked out,
// into `out` (its size, 32 bits a pixel). In the widest vectors the row work
// uses (Bilinear::wideVectors()), to the same bits either way.
void soften(const QImage &picture, double sigma, const QRect &part, QImage &out);

// `small` scaled up over the whole of `large`, sampled as a linear resize
// samples: the centres of the two pictures' pixels mapped onto each other.
// Both are 32 bits a pixel and not empty.
void enlarge(const QImage &small, QImage &large);

// The frost of one frame, worked out first and then blended in row by row: a
// frame made by scaling a camera picture can have its frost worked out from
// the camera picture, before the frame is drawn, and each row of the frame
// frosted as soon as it is drawn. Keeps its scratch pictures from frame to
// frame; for one thread at a time.
class Frost
{
public:
    Frost();
    ~Frost();
    Frost(const Frost &) = delete;
    Frost &operator=(const Frost &) = delete;

    // From the frame's picture as it is, as frost() does it.
    void fromFrame(const QImage &picture, const Mask &mask, const QRectF &frame);
    // From the picture the frame is scaled from, through the mapping the frame
    // is drawn with (as Bilinear::scale takes it; the frame is `frame`'s size):
    // the frame's pixels under the panels are those the frost is made of, read
    // at half the frame's resolution. False, and nothing worked out, where the
    // panels' area cannot be read so; fromFrame() then works it out once the
    // frame is drawn.
    bool fromSource(const QImage &source, Bilinear::Axis x, Bilinear::Axis y, const Mask &mask, const QRectF &frame);
    // Frosts row `y` of the frame (its pixels) where the mask is set, with
    // the frost worked out last. With `leaveCovered`, the columns covered(y)
    // are left as they are: the caller lays the frost there itself (from
    // frostAt()), with what goes over it.
    void blendRow(int y, quint32 *row, bool leaveCovered = false) const;
    // The frost's pixels of row `y` from column `x` on, as blendRow() lays
    // them where the mask is full; on the mask's box only.
    const quint32 *frostAt(int y, int x) const;
    // The rows blendRow() changes: the mask's box.
    QRect bounds() const { return m_mask.bounds; }
    // The columns [first, second) of row `y` whose pixels blendRow() replaces
    // in full (the longest run of them); none as (0, 0).
    std::pair<int, int> covered(int y) const;

private:
    struct Scratch;
    // The reduction's factor and the area of the frame the frost depends on,
    // grown or shrunk to whole boxes of the factor where it can be; whether it is.
    struct Plan
    {
        int factor = 1;
        double smallSigma = 0;
        QRect area;
        bool wholeBoxes = false;
    };
    static Plan plan(const QSize &picture, const Mask &mask, const QRectF &frame);
    // Frosts the pixels [from, to) of a row of the mask's box: `m` the mask's
    // weights, `frost` the frost's pixels and `out` the frame's, from the box's left.
    static void blendSpan(const uchar *m, const quint32 *frost, quint32 *out, int from, int to);
    // Blurs and saturates the reduced picture and scales what the mask's box
    // needs back up.
    void finish(const Plan &plan);

    std::unique_ptr<Scratch> m_scratch;
    Mask m_mask;
    // The mask's covered columns, by row, and the mask they were found for.
    std::vector<std::pair<int, int>> m_covered;
    qint64 m_coveredKey = 0;
    int m_frostedX = 0;
    int m_frostedY = 0;
};

} // namespace Glass
