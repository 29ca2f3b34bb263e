/*
 * Turns detected faces into a crop of the camera picture and draws that crop onto the output
 * frame. The largest face gives a target crop, which the dead zone test and step() let a caller
 * follow calmly; the crop shown so far is the caller's to keep, as nothing here is remembered
 * between calls. Drawing flips both rectangles to a top-left origin, then scales bilinearly,
 * resizes or copies whole pixels, or copies the picture unscaled.
 */
#include "camera/Framing.h"

#include "camera/Bilinear.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

QRectF Framing::fitRect(double a, double b)
{
    // Written so that NaN fails the test too.
    if (!(a > 0) || !(b > 0))
        return {0, 0, 1, 1};
    // Only one side shrinks, so the crop is as large as the aspect allows: a 16:9 picture for a
    // 4:3 output gives w = 0.75 and x = 0.125.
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
    // At z1 the crop, with the face on its anchor, ends exactly at the picture's right edge; at z2
    // the face takes its largest share. With a full fit, default settings, mx = 0.4 and a face 0.2
    // wide, z1 = 0.75 / 0.6 = 1.25 and z2 = 1.5, so w = 0.8 and x = 0.2.
    const double z1 = (1 - anchorX) * fit.width() / std::max(0.001, 1 - mx);
    const double z2 = fit.width() * maxFaceShare / face->width();
    const double zoom = std::min(maxZoom, std::max(1.0, std::min(z1, z2)));
    const double w = fit.width() / zoom;
    const double h = fit.height() / zoom;
    // Staying inside the picture wins over the anchor, so a face near the left edge sits left of
    // it.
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
    // A share of the way never quite arrives (at 0.1, a gap of 0.1 becomes 0.09, then 0.081), so
    // the last bit is jumped.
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

std::optional<Framing::Scaling> Framing::bilinearScaling(const QSize &picture, const QRectF &crop, const QRectF &frame,
                                                         const QSize &output)
{
    const auto source = sourcePixels(picture, crop);
    if (!source)
        return std::nullopt;
    const QRectF target(frame.x(), output.height() - frame.y() - frame.height(), frame.width(), frame.height());
    const QRect clipped = target.toAlignedRect().intersected(QRect(QPoint(0, 0), output));
    if (clipped.isEmpty())
        return std::nullopt;
    const QRect whole = source->toRect();
    // apply() cuts its plain copy or resize out of both images on the strength of this test, so it
    // must also keep the crop within the picture.
    const bool aligned = target == QRectF(clipped) && QRectF(whole) == *source && whole.x() >= 0 && whole.y() >= 0 &&
                         whole.right() < picture.width() && whole.bottom() < picture.height();
    if (aligned)
        return std::nullopt;
    // Maps pixel centres onto pixel centres, the picture's edge pixels
    // repeating beyond it.
    const double sx = target.width() / source->width();
    const double sy = target.height() / source->height();
    // The offsets start from target, not clipped, so a frame cut off by the output keeps its scale
    // and place. Enlarging 640 columns to 1280 from 0 gives scale 0.5 and offset -0.25: output
    // pixel 1 reads at 0.25.
    return Scaling{clipped,
                   {1 / sx, (0.5 - target.x()) / sx + source->x() - 0.5},
                   {1 / sy, (0.5 - target.y()) / sy + source->y() - 0.5}};
}

void Framing::apply(const QImage &picture, const QRectF &crop, const QRectF &frame, QImage &output)
{
    // This runs on every frame: Qt's smooth drawing of the same mapping takes
    // a third longer, and OpenCV's warp several times as long.
    if (const auto scaling = bilinearScaling(picture.size(), crop, frame, output.size())) {
        Bilinear::scale(picture, output, scaling->area, scaling->x, scaling->y);
        return;
    }
    cv::Mat out(output.height(), output.width(), CV_8UC4, output.bits(), output.bytesPerLine());
    const cv::Mat in(picture.height(), picture.width(), CV_8UC4, const_cast<uchar *>(picture.constBits()),
                     picture.bytesPerLine());
    // No scaling can mean a crop without area, a frame outside the output or whole pixels, so the
    // cases are told apart again here.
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
    // Whole pixels inside the picture: a plain resize, several times cheaper.
    cv::Mat region = out(cv::Rect(clipped.x(), clipped.y(), clipped.width(), clipped.height()));
    const QRect whole = source->toRect();
    const cv::Mat part = in(cv::Rect(whole.x(), whole.y(), whole.width(), whole.height()));
    // The region shares the output's memory and already has the right size and type, so both
    // branches write straight into the output.
    if (part.size() == region.size())
        part.copyTo(region);
    else
        cv::resize(part, region, region.size(), 0, 0, cv::INTER_LINEAR);
}
