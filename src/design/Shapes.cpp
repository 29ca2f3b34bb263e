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

// One pass of a box blur of the given radius along rows or columns of a picture
// of `w` × `h` pixels of `C` bytes each: each byte becomes the rounded mean of
// the `2 * radius + 1` bytes of its channel around it on its line, those beyond
// the picture counting as zero. A column pass runs down all columns at once, a
// row at a time, as the picture lies in memory.
template <int C>
void boxPass(uchar *bits, int w, int h, qsizetype stride, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    const int window = 2 * radius + 1;
    // The rounded means of every sum a window can hold.
    std::vector<uchar> mean(size_t(255 * window + 1));
    for (size_t sum = 0; sum < mean.size(); ++sum)
        mean[sum] = uchar((int(sum) + window / 2) / window);
    if (horizontal) {
        const size_t length = size_t(w) * C;
        std::vector<uchar> line(length);
        for (int y = 0; y < h; ++y) {
            uchar *row = bits + y * stride;
            std::copy(row, row + length, line.begin());
            std::array<int, C> sum{};
            for (int x = 0; x <= radius && x < w; ++x)
                for (int c = 0; c < C; ++c)
                    sum[size_t(c)] += line[size_t(x) * C + size_t(c)];
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < C; ++c)
                    row[x * C + c] = mean[size_t(sum[size_t(c)])];
                const int add = x + radius + 1, drop = x - radius;
                if (add < w)
                    for (int c = 0; c < C; ++c)
                        sum[size_t(c)] += line[size_t(add) * C + size_t(c)];
                if (drop >= 0)
                    for (int c = 0; c < C; ++c)
                        sum[size_t(c)] -= line[size_t(drop) * C + size_t(c)];
            }
        }
        return;
    }
    const size_t length = size_t(w) * C;
    std::vector<uchar> source(length * size_t(h));
    for (int y = 0; y < h; ++y)
        std::copy(bits + y * stride, bits + y * stride + qsizetype(length), source.begin() + qsizetype(length) * y);
    std::vector<int> sum(length, 0);
    for (int y = 0; y <= radius && y < h; ++y) {
        const uchar *from = source.data() + length * size_t(y);
        for (size_t i = 0; i < length; ++i)
            sum[i] += from[i];
    }
    for (int y = 0; y < h; ++y) {
        uchar *row = bits + y * stride;
        for (size_t i = 0; i < length; ++i)
            row[i] = mean[size_t(sum[i])];
        const int add = y + radius + 1, drop = y - radius;
        if (add < h) {
            const uchar *from = source.data() + length * size_t(add);
            for (size_t i = 0; i < length; ++i)
                sum[i] += from[i];
        }
        if (drop >= 0) {
            const uchar *from = source.data() + length * size_t(drop);
            for (size_t i = 0; i < length; ++i)
                sum[i] -= from[i];
        }
    }
}

template <int C>
void boxBlur(uchar *bits, int w, int h, qsizetype stride, double sigma)
{
    for (int size : boxSizes(sigma)) {
        const int radius = (size - 1) / 2;
        boxPass<C>(bits, w, h, stride, radius, true);
        boxPass<C>(bits, w, h, stride, radius, false);
    }
}

// The longest run of equal neighbours among `count` lines (columns or rows),
// as its first and last index; `same(i)` tells whether line i equals line i - 1.
template <typename Same>
std::pair<int, int> longestRun(int count, Same same)
{
    std::pair<int, int> best{0, 0};
    int start = 0;
    for (int i = 1; i <= count; ++i) {
        if (i < count && same(i))
            continue;
        if (i - 1 - start > best.second - best.first)
            best = {start, i - 1};
        start = i;
    }
    return best;
}

// Where a line of the full picture lies in a copy that keeps `keep` lines of the
// run from `first` to `last` (the middle of them standing for all the others).
struct Squeeze
{
    int first = 0;
    int removed = 0; // lines of the run the copy leaves out
    int reach = 0;

    int operator()(int line) const { return line - std::clamp(line - (first + reach), 0, removed); }
};

Squeeze squeezeFor(std::pair<int, int> run, int reach)
{
    const int length = run.second - run.first + 1;
    // Each box pass mixes a line with `reach` lines on either side at most, so
    // lines of the run further than that from both its ends all come out alike.
    const int keep = 2 * reach + 1;
    // Not worth a copy for a few lines.
    if (length < keep + 16)
        return {};
    return {run.first, length - keep, reach};
}

} // namespace

void Shapes::blur(QImage &image, double sigma)
{
    if (sigma <= 0 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    // A channel that is zero throughout stays zero, so a black shadow's picture
    // blurs as its alpha alone.
    quint32 colours = 0;
    for (int y = 0; y < h && colours == 0; ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            colours |= row[x];
        colours &= 0x00ffffff;
    }
    if (colours != 0) {
        boxBlur<4>(image.bits(), w, h, image.bytesPerLine(), sigma);
        return;
    }
    std::vector<uchar> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * size_t(w) + size_t(x)] = uchar(qAlpha(row[x]));
    }
    boxBlur<1>(alpha.data(), w, h, w, sigma);
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = quint32(alpha[size_t(y) * size_t(w) + size_t(x)]) << 24;
    }
}

QSize Shapes::blurSilhouette(QImage &image, double sigma)
{
    if (sigma <= 0 || image.isNull())
        return {};
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    int reach = 0;
    for (int size : boxSizes(sigma))
        reach += (size - 1) / 2;

    const auto *bits = image.constBits();
    const qsizetype stride = image.bytesPerLine();
    const auto line = [&](int y) { return reinterpret_cast<const quint32 *>(bits + y * stride); };
    // Which columns equal the one before them, over every row.
    std::vector<uchar> sameColumn(size_t(w), 1);
    for (int y = 0; y < h; ++y) {
        const quint32 *row = line(y);
        for (int x = 1; x < w; ++x)
            sameColumn[size_t(x)] &= uchar(row[x] == row[x - 1]);
    }
    const Squeeze columns = squeezeFor(longestRun(w, [&](int x) { return sameColumn[size_t(x)] != 0; }), reach);
    const Squeeze rows = squeezeFor(longestRun(h, [&](int y) { return std::equal(line(y), line(y) + w, line(y - 1)); }),
                                    reach);
    if (columns.removed == 0 && rows.removed == 0) {
        blur(image, sigma);
        return image.size();
    }

    // Each line of the copy is the start of a line of the picture up to the
    // run's kept middle, then its end.
    const int head = columns.removed ? columns.first + columns.reach + 1 : w;
    QImage narrow(w - columns.removed, h - rows.removed, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < narrow.height(); ++y) {
        // The row of the full picture this one copies: any of those it stands for.
        const quint32 *from = line(y <= rows.first + rows.reach ? y : y + rows.removed);
        auto *to = reinterpret_cast<quint32 *>(narrow.scanLine(y));
        std::copy(from, from + head, to);
        std::copy(from + head + columns.removed, from + w, to + head);
    }
    blur(narrow, sigma);
    for (int y = 0; y < h; ++y) {
        const auto *from = reinterpret_cast<const quint32 *>(narrow.constScanLine(rows(y)));
        auto *to = reinterpret_cast<quint32 *>(image.scanLine(y));
        std::copy(from, from + head, to);
        // The kept middle of the run stands for every column left out.
        std::fill(to + head, to + head + columns.removed, from[head - 1]);
        std::copy(from + head, from + narrow.width(), to + head + columns.removed);
    }
    return narrow.size();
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
    blurSilhouette(img, sigma * pixelScale);
    img.setDevicePixelRatio(pixelScale);
    painter->drawImage(area.topLeft(), img);
}
