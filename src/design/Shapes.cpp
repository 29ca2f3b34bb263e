#include "design/Shapes.h"

#include <QImage>
#include <QPainter>
#include <QPaintDevice>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// The corner reaches this many radii along each edge; the curve runs through three cubic
// segments chosen so that curvature grows from zero at the edge to its peak at 45°.
constexpr double reach = 1.52866483;
constexpr double c1 = 1.08849323;
constexpr double c2 = 0.86840689;
constexpr double j1 = 0.63149399;
constexpr double j2 = 0.07491100;
constexpr double m1 = 0.37282392;
constexpr double m2 = 0.16905405;

// Adds one corner. `corner` is the rectangle's corner point; `along` points from the corner
// back along the edge the path arrives on, `across` along the edge it leaves on.
void addCorner(QPainterPath &p, QPointF corner, QPointF along, QPointF across, double r)
{
    const auto at = [&](double a, double b) { return corner + along * (a * r) + across * (b * r); };
    p.lineTo(at(reach, 0));
    p.cubicTo(at(c1, 0), at(c2, 0), at(j1, j2));
    p.cubicTo(at(m1, m2), at(m2, m1), at(j2, j1));
    p.cubicTo(at(0, c2), at(0, c1), at(0, reach));
}

} // namespace

QPainterPath Shapes::continuousRect(const QRectF &rect, double radius)
{
    QPainterPath p;
    const QRectF r = rect.normalized();
    const double half = std::min(r.width(), r.height()) / 2;
    radius = std::clamp(radius, 0.0, half);
    if (radius <= 0) {
        p.addRect(r);
        return p;
    }
    if (radius * reach > half) {
        p.addRoundedRect(r, radius, radius);
        return p;
    }
    const QPointF left(-1, 0), right(1, 0), up(0, -1), down(0, 1);
    p.moveTo(r.left() + radius * reach, r.top());
    addCorner(p, r.topRight(), left, down, radius);
    addCorner(p, r.bottomRight(), up, left, radius);
    addCorner(p, r.bottomLeft(), right, up, radius);
    addCorner(p, r.topLeft(), down, right, radius);
    p.closeSubpath();
    return p;
}

QPainterPath Shapes::insetContinuousRect(const QRectF &rect, double radius, double inset)
{
    return continuousRect(rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius - inset));
}

QPainterPath Shapes::triangle(const QRectF &rect, bool pointsUp)
{
    QPainterPath p;
    if (pointsUp) {
        p.moveTo(rect.center().x(), rect.top());
        p.lineTo(rect.bottomRight());
        p.lineTo(rect.bottomLeft());
    } else {
        p.moveTo(rect.center().x(), rect.bottom());
        p.lineTo(rect.topLeft());
        p.lineTo(rect.topRight());
    }
    p.closeSubpath();
    return p;
}

double Shapes::shadowReach(double radius, QPointF offset)
{
    if (radius <= 0 && offset.isNull())
        return 0;
    // Three standard deviations hold all but a trace of the blur.
    return std::ceil(1.5 * std::max(radius, 0.0) + std::max(std::abs(offset.x()), std::abs(offset.y())));
}

namespace {

// Box sizes whose three passes approximate a Gaussian of `sigma`.
std::array<int, 3> boxSizes(double sigma)
{
    const int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
    const int m = int(std::round(mIdeal));
    std::array<int, 3> sizes{};
    for (int i = 0; i < n; ++i)
        sizes[size_t(i)] = i < m ? wl : wu;
    return sizes;
}

// One pass of a box blur of the given radius along rows (step 1) or columns.
void boxPass(QImage &img, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    const int w = img.width(), h = img.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    const int window = 2 * radius + 1;
    std::vector<std::array<int, 4>> line(size_t(length), std::array<int, 4>{});
    for (int l = 0; l < lines; ++l) {
        auto px = [&](int i) -> uchar * {
            const int x = horizontal ? i : l, y = horizontal ? l : i;
            return img.scanLine(y) + 4 * x;
        };
        for (int i = 0; i < length; ++i) {
            const uchar *s = px(i);
            line[size_t(i)] = {s[0], s[1], s[2], s[3]};
        }
        std::array<int, 4> sum{};
        // Pixels outside the image count as transparent.
        for (int i = 0; i <= radius && i < length; ++i)
            for (int c = 0; c < 4; ++c)
                sum[size_t(c)] += line[size_t(i)][size_t(c)];
        for (int i = 0; i < length; ++i) {
            uchar *d = px(i);
            for (int c = 0; c < 4; ++c)
                d[c] = uchar((sum[size_t(c)] + window / 2) / window);
            const int add = i + radius + 1, drop = i - radius;
            for (int c = 0; c < 4; ++c) {
                if (add < length)
                    sum[size_t(c)] += line[size_t(add)][size_t(c)];
                if (drop >= 0)
                    sum[size_t(c)] -= line[size_t(drop)][size_t(c)];
            }
        }
    }
}

} // namespace

void Shapes::blur(QImage &image, double sigma)
{
    if (sigma <= 0 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    for (int size : boxSizes(sigma)) {
        const int radius = (size - 1) / 2;
        boxPass(image, radius, true);
        boxPass(image, radius, false);
    }
}

void Shapes::paintShadow(QPainter *painter, const QPainterPath &path, const QColor &color, double radius, QPointF offset)
{
    if (color.alpha() == 0 || path.isEmpty())
        return;
    const QTransform t = painter->transform();
    const double pixelScale = painter->device()->devicePixelRatioF() * std::sqrt(std::abs(t.determinant()));
    const double sigma = std::max(radius, 0.0) / 2;
    const double spread = std::ceil(3 * sigma) + 1;
    const QRectF area = path.boundingRect().translated(offset).adjusted(-spread, -spread, spread, spread);
    QImage img(QSize(int(std::ceil(area.width() * pixelScale)), int(std::ceil(area.height() * pixelScale))),
               QImage::Format_ARGB32_Premultiplied);
    if (img.isNull())
        return;
    img.fill(Qt::transparent);
    {
        QPainter ip(&img);
        ip.setRenderHint(QPainter::Antialiasing);
        ip.scale(pixelScale, pixelScale);
        ip.translate(-area.topLeft() + offset);
        ip.fillPath(path, color);
    }
    blur(img, sigma * pixelScale);
    img.setDevicePixelRatio(pixelScale);
    painter->drawImage(area.topLeft(), img);
}
