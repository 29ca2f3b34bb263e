// Outlines and shadows shared by the kit's drawn items.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSize>

class QImage;
class QPainter;

namespace Shapes {

// A rounded rectangle with continuous corners: each corner eases out of the straight edge
// instead of meeting it with the kink of a circular arc. The radius is clamped to half the
// shorter side; where the smooth corner would not fit, circular arcs take over, so a
// radius of half the height still gives a capsule.
QPainterPath continuousRect(const QRectF &rect, double radius);

// The same outline inset by `inset` on every side, its radius shrunk alike: where a stroke
// of width 2 × inset runs so that it stays inside the original edge.
QPainterPath insetContinuousRect(const QRectF &rect, double radius, double inset);

// The notch of a tooltip bubble: a triangle with its apex in the middle of the top edge
// when pointing up, of the bottom edge when pointing down.
QPainterPath triangle(const QRectF &rect, bool pointsUp);

// How far beyond a shape its shadow reaches, for items that must leave room for it.
double shadowReach(double radius, QPointF offset);

// Paints a soft shadow of `path`: its silhouette in `color`, moved by `offset` and blurred
// with a Gaussian of standard deviation radius / 2.
void paintShadow(QPainter *painter, const QPainterPath &path, const QColor &color, double radius, QPointF offset);

// Blurs a premultiplied ARGB image in place with three box passes, close to a Gaussian.
void blur(QImage &image, double sigma);

// The same blur, pixel for pixel, for a shadow's silhouette: where it runs
// unchanged across many columns (or rows), as along the straight sides of a wide
// (or tall) shape, the blur works on a copy that keeps only as many of them as
// it reaches across, and the result is widened back. Gives the size of the
// picture the blur worked on.
QSize blurSilhouette(QImage &image, double sigma);

} // namespace Shapes
