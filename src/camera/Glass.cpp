#include "camera/Glass.h"

#include "camera/Bilinear.h"

#include <QPainter>
#include <QPainterPath>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Glass {

PageShape inFrame(const PageShape &shape, const QRectF &frame)
{
    const double s = frame.width() / 1280.0;
    const double minX = std::floor(shape.rect.x() * s);
    const double minY = std::floor(frame.height() - (shape.rect.y() + shape.rect.height()) * s);
    const double maxX = std::ceil((shape.rect.x() + shape.rect.width()) * s);
    const double maxY = std::ceil(frame.height() - shape.rect.y() * s);
    const double width = maxX - minX;
    const double height = maxY - minY;
    const double radius = std::max(0.0, std::min({shape.radius * s, width * 0.5, height * 0.5}));
    return {QRectF(minX, minY, width, height), radius};
}

std::optional<Mask> mask(const PageShapes &shapes, const QRectF &frame)
{
    const QSize size(int(frame.width()), int(frame.height()));
    QList<PageShape> kept;
    for (const PageShape &shape : shapes) {
        const PageShape converted = inFrame(shape, frame);
        const QRectF &r = converted.rect;
        const bool touches = r.x() < frame.width() && r.x() + r.width() > 0 && r.y() < frame.height() &&
                             r.y() + r.height() > 0;
        if (r.width() > 1 && r.height() > 1 && touches)
            kept.append(converted);
    }
    if (kept.isEmpty() || size.isEmpty())
        return std::nullopt;

    Mask result;
    result.image = QImage(size, QImage::Format_Grayscale8);
    result.image.fill(0);
    QPainter painter(&result.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const QRectF canvas(0, 0, size.width(), size.height());
    const double margin = std::max(canvas.width(), canvas.height());
    const QRectF reach = canvas.adjusted(-margin, -margin, margin, margin);
    QRectF bounds;
    for (const PageShape &shape : kept) {
        // Clipped to the frame and a wide margin only now, so what is painted has
        // sane numbers while a panel that merely runs past the edge keeps its
        // corners; the flip to QImage's top-left origin happens here once.
        const QRectF flipped(shape.rect.x(), frame.height() - shape.rect.y() - shape.rect.height(), shape.rect.width(),
                             shape.rect.height());
        const QRectF clipped = flipped.intersected(reach);
        const double radius = std::min({shape.radius, clipped.width() * 0.5, clipped.height() * 0.5});
        if (radius > 0)
            painter.drawRoundedRect(clipped, radius, radius);
        else
            painter.drawRect(clipped);
        bounds |= clipped.intersected(canvas);
    }
    painter.end();
    result.bounds = bounds.toAlignedRect().intersected(result.image.rect());
    return result;
}

struct Frost::Scratch
{
    cv::Mat halves[4];
    cv::Mat reduced;
    cv::Mat blurred;
    cv::Mat frosted;
    double kernelSigma = 0;
    cv::Mat kernel;
    // The panels' area read from the source at half the frame's resolution.
    QImage half;
};

Frost::Frost() : m_scratch(std::make_unique<Scratch>()) {}

Frost::~Frost() = default;

Frost::Plan Frost::plan(const QSize &picture, const Mask &mask, const QRectF &frame)
{
    Plan plan;
    const double sigma = blurSigma * frame.width() / 1280.0;
    // The blur is worked out on a copy reduced by a whole factor (8 at 1280
    // wide: a sigma of about 3 pixels there) and scaled back up: the reduction
    // averages boxes of factor × factor pixels and the scaling interpolates
    // linearly, which together blur by a variance of factor² ÷ 4 already, so the
    // small blur makes up only the rest. A tenth of the work of a quarter-size
    // copy, and it looks the same.
    plan.factor = std::max(1, int(std::lround(sigma / 3.25)));
    const int factor = plan.factor;
    const double rest = std::max(0.25, sigma * sigma - factor * factor / 4.0);
    plan.smallSigma = std::sqrt(rest) / factor;
    // The blur reaches about three sigmas; beyond that margin nothing under the
    // panels depends on the picture.
    const int margin = int(std::ceil(sigma * 3));
    const QRect whole(QPoint(0, 0), picture);
    plan.area = mask.bounds.adjusted(-margin, -margin, margin, margin).intersected(whole);
    // Whole boxes of the factor take the reduction's fast path: the area grows
    // to a multiple of it where the picture has room, and shrinks where not.
    const auto fit = [factor](int start, int length, int limit) {
        const int wanted = (length + factor - 1) / factor * factor;
        int end = std::min(limit, start + wanted);
        start = std::max(0, end - wanted);
        end = start + (end - start) / factor * factor;
        return std::pair(start, end - start);
    };
    const auto [x, width] = fit(plan.area.x(), plan.area.width(), picture.width());
    const auto [y, height] = fit(plan.area.y(), plan.area.height(), picture.height());
    if (QRect(x, y, width, height).contains(mask.bounds))
        plan.area = QRect(x, y, width, height);
    plan.wholeBoxes = plan.area.width() % factor == 0 && plan.area.height() % factor == 0;
    return plan;
}

namespace {

// Reduces the picture by `factor` into `reduced` (`small` its size), by
// halvings where the picture is whole boxes of the factor: they take OpenCV's
// vectorised path for boxes of 2 × 2, four times faster than one reduction by
// the whole factor, and the average is the same but for rounding.
void reduce(const cv::Mat &source, int factor, bool wholeBoxes, cv::Size small, cv::Mat (&halves)[4], cv::Mat &reduced)
{
    if (!wholeBoxes) {
        cv::resize(source, reduced, small, 0, 0, cv::INTER_AREA);
        return;
    }
    cv::Mat step = source;
    int left = factor;
    for (cv::Mat &half : halves) {
        if (left % 2 != 0)
            break;
        cv::resize(step, half, cv::Size(step.cols / 2, step.rows / 2), 0, 0, cv::INTER_AREA);
        step = half;
        left /= 2;
    }
    cv::resize(step, reduced, small, 0, 0, cv::INTER_AREA);
}

cv::Size smallSize(const QRect &area, int factor)
{
    return cv::Size(std::max(1, (area.width() + factor - 1) / factor), std::max(1, (area.height() + factor - 1) / factor));
}

} // namespace

void Frost::fromFrame(const QImage &picture, const Mask &mask, const QRectF &frame)
{
    m_mask = {};
    if (mask.bounds.isEmpty() || mask.image.size() != picture.size())
        return;
    const Plan p = plan(picture.size(), mask, frame);
    const cv::Mat whole(picture.height(), picture.width(), CV_8UC4, const_cast<uchar *>(picture.constBits()),
                        picture.bytesPerLine());
    const cv::Mat source = whole(cv::Rect(p.area.x(), p.area.y(), p.area.width(), p.area.height()));
    reduce(source, p.factor, p.wholeBoxes, smallSize(p.area, p.factor), m_scratch->halves, m_scratch->reduced);
    m_mask = mask;
    finish(p);
}

bool Frost::fromSource(const QImage &source, Bilinear::Axis x, Bilinear::Axis y, const Mask &mask, const QRectF &frame)
{
    m_mask = {};
    const QSize size(int(frame.width()), int(frame.height()));
    if (mask.bounds.isEmpty() || mask.image.size() != size || source.isNull())
        return false;
    const Plan p = plan(size, mask, frame);
    if (!p.wholeBoxes || p.factor % 2 != 0)
        return false;
    // Each pixel of the half-size copy is the source at the middle of the 2 × 2
    // frame pixels it stands for, sampled as the frame would sample it there:
    // half a pixel on from the first of them, along each axis.
    QImage &half = m_scratch->half;
    const QSize halfSize(p.area.width() / 2, p.area.height() / 2);
    if (half.size() != halfSize)
        half = QImage(halfSize, QImage::Format_ARGB32_Premultiplied);
    Bilinear::scale(source, half, half.rect(), {2 * x.scale, x.scale * (p.area.x() + 0.5) + x.offset},
                    {2 * y.scale, y.scale * (p.area.y() + 0.5) + y.offset});
    const cv::Mat halfMat(half.height(), half.width(), CV_8UC4, half.bits(), half.bytesPerLine());
    reduce(halfMat, p.factor / 2, true, smallSize(p.area, p.factor), m_scratch->halves, m_scratch->reduced);
    m_mask = mask;
    finish(p);
    // The frame's pixels where the mask is full are not seen: found once per mask.
    if (m_coveredKey != mask.image.cacheKey()) {
        m_coveredKey = mask.image.cacheKey();
        m_covered.assign(size_t(mask.image.height()), {0, 0});
        for (int row = mask.bounds.top(); row <= mask.bounds.bottom(); ++row) {
            const uchar *m = mask.image.constScanLine(row);
            std::pair<int, int> longest{0, 0};
            for (int x = mask.bounds.left(); x <= mask.bounds.right(); ++x) {
                if (m[x] != 255)
                    continue;
                int end = x + 1;
                while (end <= mask.bounds.right() && m[end] == 255)
                    ++end;
                if (end - x > longest.second - longest.first)
                    longest = {x, end};
                x = end;
            }
            m_covered[size_t(row)] = longest;
        }
    }
    return true;
}

void Frost::finish(const Plan &plan)
{
    Scratch &scratch = *m_scratch;
    cv::Mat &reduced = scratch.reduced;
    const int factor = plan.factor;
    const QRect &area = plan.area;
    // OpenCV's GaussianBlur works its kernel out afresh on every call, in exact
    // software arithmetic, which takes longer than the blur of the small copy
    // itself; the same kernel (as long, for 8-bit pictures) is made once here.
    if (scratch.kernelSigma != plan.smallSigma) {
        scratch.kernelSigma = plan.smallSigma;
        scratch.kernel = cv::getGaussianKernel(int(std::lround(plan.smallSigma * 6 + 1)) | 1, plan.smallSigma, CV_32F);
    }
    cv::sepFilter2D(reduced, scratch.blurred, -1, scratch.kernel, scratch.kernel, cv::Point(-1, -1), 0,
                    cv::BORDER_REPLICATE);
    std::swap(reduced, scratch.blurred);
    // Saturation is linear per pixel, so it is applied at the small size.
    // Each colour channel c becomes luma + saturation × (c − luma), with Rec. 709
    // luma, in BGRA order; alpha stays. The camera picture is opaque, so clamping
    // to 0..255 keeps the colours within alpha.
    const double k = 1 - saturation;
    const cv::Matx44f saturate(float(saturation + k * 0.0722), float(k * 0.7152), float(k * 0.2126), 0,
                               float(k * 0.0722), float(saturation + k * 0.7152), float(k * 0.2126), 0,
                               float(k * 0.0722), float(k * 0.7152), float(saturation + k * 0.2126), 0, 0, 0, 0, 1);
    cv::transform(reduced, reduced, saturate);
    // The mask's box within the area.
    const int offsetX = m_mask.bounds.x() - area.x();
    const int offsetY = m_mask.bounds.y() - area.y();
    // Scaled back up is only what the mask's box needs. When the area is whole
    // boxes of the factor, that is the small picture's columns and rows from
    // one before the box to one after it, scaled by the same factor: every
    // pixel of the box is then interpolated from the same two neighbours with
    // the same weights as in the whole, so it comes out the same.
    cv::Rect needed(0, 0, reduced.cols, reduced.rows);
    if (reduced.cols * factor == area.width() && reduced.rows * factor == area.height()) {
        const auto span = [factor](int start, int length, int limit) {
            const int first = std::max(0, start / factor - 1);
            const int end = std::min(limit, (start + length + factor - 1) / factor + 1);
            return std::pair(first, end - first);
        };
        const auto [column, columns] = span(offsetX, m_mask.bounds.width(), reduced.cols);
        const auto [row, rows] = span(offsetY, m_mask.bounds.height(), reduced.rows);
        needed = cv::Rect(column, row, columns, rows);
    }
    const cv::Size areaSize(area.width(), area.height());
    const cv::Size upTo = needed.size() == reduced.size() ? areaSize
                                                          : cv::Size(needed.width * factor, needed.height * factor);
    const cv::Mat small = reduced(needed);
    scratch.frosted.create(upTo, CV_8UC4);
    QImage large(scratch.frosted.data, upTo.width, upTo.height, int(scratch.frosted.step),
                 QImage::Format_ARGB32_Premultiplied);
    enlarge(QImage(small.data, small.cols, small.rows, int(small.step), QImage::Format_ARGB32_Premultiplied), large);
    m_frostedX = offsetX - (upTo == areaSize ? 0 : needed.x * factor);
    m_frostedY = offsetY - (upTo == areaSize ? 0 : needed.y * factor);
}

void enlarge(const QImage &small, QImage &large)
{
    const double x = double(small.width()) / large.width();
    const double y = double(small.height()) / large.height();
    Bilinear::scale(small, large, large.rect(), {x, x / 2 - 0.5}, {y, y / 2 - 0.5});
}

std::pair<int, int> Frost::covered(int y) const
{
    if (m_mask.bounds.isEmpty() || m_coveredKey != m_mask.image.cacheKey() || y < 0 || y >= int(m_covered.size()))
        return {0, 0};
    return m_covered[size_t(y)];
}

void Frost::blendRow(int y, quint32 *row) const
{
    const QRect &bounds = m_mask.bounds;
    if (bounds.isEmpty() || y < bounds.y() || y > bounds.bottom())
        return;
    // Blend the frosted picture in by the mask; where the mask is 0 the picture
    // keeps its exact pixels.
    const int boxWidth = bounds.width();
    const uchar *m = m_mask.image.constScanLine(y) + bounds.x();
    quint32 *out = row + bounds.x();
    const auto *frost = reinterpret_cast<const quint32 *>(m_scratch->frosted.ptr<uchar>(m_frostedY + y - bounds.y())) +
                        m_frostedX;
    // The row's longest run of full weights, where known, is frosted through
    // without reading the mask there; the rest is read byte by byte.
    const auto [fullFrom, fullTo] = covered(y);
    int x = 0;
    if (fullFrom < fullTo) {
        const int from = fullFrom - bounds.x();
        blendSpan(m, frost, out, 0, from);
        std::memcpy(out + from, frost + from, sizeof(quint32) * size_t(fullTo - fullFrom));
        x = fullTo - bounds.x();
    }
    blendSpan(m, frost, out, x, boxWidth);
}

void Frost::blendSpan(const uchar *m, const quint32 *frost, quint32 *out, int from, int to)
{
    const int boxWidth = to;
    for (int x = from; x < boxWidth; ++x) {
        const quint32 weight = m[x];
        if (weight == 0)
            continue;
        if (weight == 255) {
            // Inside a panel whole runs are frosted through.
            int end = x + 1;
            while (end < boxWidth && m[end] == 255)
                ++end;
            std::memcpy(out + x, frost + x, sizeof(quint32) * size_t(end - x));
            x = end - 1;
            continue;
        }
        // Two channels at a time, 8 bits apart: (f × w + p × (255 − w)) ÷ 255.
        const auto mix = [weight](quint32 f, quint32 p) {
            quint32 t = f * weight + p * (255 - weight) + 0x00800080;
            return ((t + ((t >> 8) & 0x00ff00ff)) >> 8) & 0x00ff00ff;
        };
        const quint32 f = frost[x];
        const quint32 p = out[x];
        out[x] = mix(f & 0x00ff00ff, p & 0x00ff00ff) | (mix((f >> 8) & 0x00ff00ff, (p >> 8) & 0x00ff00ff) << 8);
    }
}

void frost(QImage &picture, const Mask &mask, const QRectF &frame)
{
    if (mask.bounds.isEmpty() || mask.image.size() != picture.size())
        return;
    // Kept from frame to frame, so that the thread does not map and fault in
    // fresh pages for its scratch each time.
    thread_local Frost frost;
    frost.fromFrame(picture, mask, frame);
    for (int y = mask.bounds.top(); y <= mask.bounds.bottom(); ++y)
        frost.blendRow(y, reinterpret_cast<quint32 *>(picture.scanLine(y)));
}

} // namespace Glass
