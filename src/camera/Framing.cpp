#include "camera/Framing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

QRectF Framing::fitRect(double a, double b)
{
    // Written so that NaN fails the test too.
    if (!(a > 0) || !(b > 0))
        return {0, 0, 1, 1};
    double w = 1;
    double h = 1;
    if (a > b)
        w = b / a;
    else
        h = a / b;
    return {(1 - w) * 0.5, (1 - h) * 0.5, w, h};
}

std::optional<QRectF> Framing::largestFace(const QList<QRectF> &faces)
{
    if (faces.isEmpty())
        return std::nullopt;
    QRectF best = faces.first();
    for (qsizetype i = 1; i < faces.size(); ++i) {
        if (faces[i].width() * faces[i].height() > best.width() * best.height())
            best = faces[i];
    }
    return best;
}

QRectF Framing::targetCrop(const std::optional<QRectF> &face, double a, double b) const
{
    const QRectF fit = fitRect(a, b);
    if (!face || !(face->width() > 0) || !(face->height() > 0))
        return fit;
    const double mx = face->x() + face->width() * 0.5;
    const double my = face->y() + face->height() * 0.5;
    const double z1 = (1 - anchorX) * fit.width() / std::max(0.001, 1 - mx);
    const double z2 = fit.width() * maxFaceShare / face->width();
    const double zoom = std::min(maxZoom, std::max(1.0, std::min(z1, z2)));
    const double w = fit.width() / zoom;
    const double h = fit.height() / zoom;
    const double x = 1 - w < 0 ? 0 : std::min(1 - w, std::max(0.0, mx - anchorX * w));
    const double y = 1 - h < 0 ? 0 : std::min(1 - h, std::max(0.0, my - anchorY * h));
    return {x, y, w, h};
}

bool Framing::outsideDeadZone(const QRectF &current, const QRectF &candidate) const
{
    const double top = current.y() + current.height();
    const double candidateTop = candidate.y() + candidate.height();
    return std::abs(candidate.x() - current.x()) > deadZone ||
           std::abs(candidate.x() + candidate.width() - (current.x() + current.width())) > deadZone ||
           std::abs(candidate.y() - current.y()) > deadZone || std::abs(candidateTop - top) > deadZone;
}

QRectF Framing::step(const QRectF &current, const QRectF &target, double share)
{
    const double dx = target.x() - current.x();
    const double dy = target.y() - current.y();
    const double dw = target.width() - current.width();
    const double dh = target.height() - current.height();
    constexpr double settle = 0.0005;
    if (std::abs(dx) < settle && std::abs(dy) < settle && std::abs(dw) < settle && std::abs(dh) < settle)
        return target;
    return {current.x() + share * dx, current.y() + share * dy, current.width() + share * dw,
            current.height() + share * dh};
}

std::optional<QRectF> Framing::sourcePixels(const QSize &picture, const QRectF &crop)
{
    const double width = crop.width() * picture.width();
    const double height = crop.height() * picture.height();
    if (!(width > 0) || !(height > 0))
        return std::nullopt;
    // The crop's top edge, counted down from the picture's top.
    const double top = picture.height() * (1 - crop.y() - crop.height());
    return QRectF(picture.width() * crop.x(), top, width, height);
}

namespace {

// Where a resize of whole pixels lands along one axis: the span of the picture
// [first, first + count) scaled to `scaled` pixels, of which the output takes
// `length` from `offset` on.
struct Axis
{
    int first;
    int count;
    int scaled;
    int offset;
};

// The crop [start, start + length) of a picture `size` pixels long drawn over
// `output` pixels at `scale` output pixels per picture pixel, as a resize of the
// whole pixels around it. Nothing when the crop runs past the picture.
std::optional<Axis> resizeAxis(double start, double length, int size, double scale, int output)
{
    if (!(start >= 0) || !(start + length <= size) || !(scale > 0))
        return std::nullopt;
    // A neighbour on each side, so the crop's edge pixels interpolate as inside.
    const int first = std::max(0, int(std::floor(start)) - 1);
    const int end = std::min(size, int(std::ceil(start + length)) + 1);
    const int count = end - first;
    int scaled = int(std::lround(count * scale));
    const int offset = int(std::lround((start - first) * scaled / count));
    scaled = std::max(scaled, offset + output);
    if (count <= 0 || offset < 0)
        return std::nullopt;
    return Axis{first, count, scaled, offset};
}

// Fills `region` with the crop `source` (picture pixels, top-left origin) of
// `in`, scaled by sx and sy, through a plain resize of the whole pixels around it
// and a copy of the region's window out of that: within about a pixel of the
// exact mapping, at a third of the cost of a general warp. False when the crop
// runs past the picture.
bool scaleWithin(const cv::Mat &in, const QRectF &source, double sx, double sy, cv::Mat &region)
{
    const auto x = resizeAxis(source.x(), source.width(), in.cols, sx, region.cols);
    const auto y = resizeAxis(source.y(), source.height(), in.rows, sy, region.rows);
    if (!x || !y)
        return false;
    // Kept from frame to frame: the render thread does not fault in new pages
    // for it each time.
    thread_local cv::Mat scaled;
    cv::resize(in(cv::Rect(x->first, y->first, x->count, y->count)), scaled, cv::Size(x->scaled, y->scaled), 0, 0,
               cv::INTER_LINEAR);
    scaled(cv::Rect(x->offset, y->offset, region.cols, region.rows)).copyTo(region);
    return true;
}

} // namespace

void Framing::apply(const QImage &picture, const QRectF &crop, const QRectF &frame, QImage &output)
{
    cv::Mat out(output.height(), output.width(), CV_8UC4, output.bits(), output.bytesPerLine());
    const cv::Mat in(picture.height(), picture.width(), CV_8UC4, const_cast<uchar *>(picture.constBits()),
                     picture.bytesPerLine());
    const auto source = sourcePixels(picture.size(), crop);
    if (!source) {
        const int rows = std::min(picture.height(), output.height());
        const int cols = std::min(picture.width(), output.width());
        in(cv::Rect(0, 0, cols, rows)).copyTo(out(cv::Rect(0, output.height() - rows, cols, rows)));
        return;
    }
    const QRectF target(frame.x(), output.height() - frame.y() - frame.height(), frame.width(), frame.height());
    const QRect clipped = target.toAlignedRect().intersected(output.rect());
    if (clipped.isEmpty())
        return;
    const double sx = target.width() / source->width();
    const double sy = target.height() / source->height();
    cv::Mat region = out(cv::Rect(clipped.x(), clipped.y(), clipped.width(), clipped.height()));
    const QRect whole = source->toRect();
    const bool aligned = target == QRectF(clipped) && QRectF(whole) == *source && whole.x() >= 0 && whole.y() >= 0 &&
                         whole.right() < picture.width() && whole.bottom() < picture.height();
    if (aligned) {
        // Whole pixels inside the picture: a plain resize, several times cheaper.
        const cv::Mat part = in(cv::Rect(whole.x(), whole.y(), whole.width(), whole.height()));
        if (part.size() == region.size())
            part.copyTo(region);
        else
            cv::resize(part, region, region.size(), 0, 0, cv::INTER_LINEAR);
        return;
    }
    if (target == QRectF(clipped) && scaleWithin(in, *source, sx, sy, region))
        return;
    // Maps pixel centres onto pixel centres, into the clipped part of the output.
    const double ox = target.x() + (0.5 - source->x()) * sx - 0.5 - clipped.x();
    const double oy = target.y() + (0.5 - source->y()) * sy - 0.5 - clipped.y();
    const cv::Matx23d transform(sx, 0, ox, 0, sy, oy);
    cv::warpAffine(in, region, transform, region.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}
