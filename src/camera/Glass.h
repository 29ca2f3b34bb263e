#pragma once

#include "overlay/PageShape.h"

#include <QImage>
#include <QRect>
#include <QRectF>

#include <optional>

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

} // namespace Glass
