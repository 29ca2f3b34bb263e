#include "camera/Glass.h"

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

void frost(QImage &picture, const Mask &mask, const QRectF &frame)
{
    if (mask.bounds.isEmpty() || mask.image.size() != picture.size())
        return;
    const double sigma = blurSigma * frame.width() / 1280.0;
    // The blur is worked out on a copy reduced by a whole factor (8 at 1280
    // wide: a sigma of about 3 pixels there) and scaled back up: the reduction
    // averages boxes of factor × factor pixels and the scaling interpolates
    // linearly, which together blur by a variance of factor² ÷ 4 already, so the
    // small blur makes up only the rest. A tenth of the work of a quarter-size
    // copy, and it looks the same.
    const int factor = std::max(1, int(std::lround(sigma / 3.25)));
    const double rest = std::max(0.25, sigma * sigma - factor * factor / 4.0);
    const double smallSigma = std::sqrt(rest) / factor;
    // The blur reaches about three sigmas; beyond that margin nothing under the
    // panels depends on the picture.
    const int margin = int(std::ceil(sigma * 3));
    QRect area = mask.bounds.adjusted(-margin, -margin, margin, margin).intersected(picture.rect());
    // Whole boxes of the factor take the reduction's fast path: the area grows
    // to a multiple of it where the picture has room, and shrinks where not.
    const auto fit = [factor](int start, int length, int limit) {
        const int wanted = (length + factor - 1) / factor * factor;
        int end = std::min(limit, start + wanted);
        start = std::max(0, end - wanted);
        end = start + (end - start) / factor * factor;
        return std::pair(start, end - start);
    };
    const auto [x, width] = fit(area.x(), area.width(), picture.width());
    const auto [y, height] = fit(area.y(), area.height(), picture.height());
    if (QRect(x, y, width, height).contains(mask.bounds))
        area = QRect(x, y, width, height);

    cv::Mat whole(picture.height(), picture.width(), CV_8UC4, picture.bits(), picture.bytesPerLine());
    const cv::Mat source = whole(cv::Rect(area.x(), area.y(), area.width(), area.height()));

    // Saturation is linear per pixel, so it is applied at the small size too,
    // before scaling back.
    const cv::Size small(std::max(1, (area.width() + factor - 1) / factor),
                         std::max(1, (area.height() + factor - 1) / factor));
    // Scratch kept from frame to frame, so that the render thread does not fault
    // in fresh pages each time.
    thread_local cv::Mat halves[4];
    thread_local cv::Mat reduced;
    if (area.width() % factor == 0 && area.height() % factor == 0) {
        // Halving takes OpenCV's vectorised path for boxes of 2 × 2, four times
        // faster than one reduction by the whole factor; the average is the
        // same but for rounding.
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
    } else {
        cv::resize(source, reduced, small, 0, 0, cv::INTER_AREA);
    }
    // OpenCV's GaussianBlur works its kernel out afresh on every call, in exact
    // software arithmetic, which takes longer than the blur of the small copy
    // itself; the same kernel (as long, for 8-bit pictures) is made once here.
    thread_local double kernelSigma = 0;
    thread_local cv::Mat kernel;
    if (kernelSigma != smallSigma) {
        kernelSigma = smallSigma;
        kernel = cv::getGaussianKernel(int(std::lround(smallSigma * 6 + 1)) | 1, smallSigma, CV_32F);
    }
    thread_local cv::Mat blurred;
    cv::sepFilter2D(reduced, blurred, -1, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    std::swap(reduced, blurred);
    // Each colour channel c becomes luma + saturation × (c − luma), with Rec. 709
    // luma, in BGRA order; alpha stays. The camera picture is opaque, so clamping
    // to 0..255 keeps the colours within alpha.
    const double k = 1 - saturation;
    const cv::Matx44f saturate(float(saturation + k * 0.0722), float(k * 0.7152), float(k * 0.2126), 0,
                               float(k * 0.0722), float(saturation + k * 0.7152), float(k * 0.2126), 0,
                               float(k * 0.0722), float(k * 0.7152), float(saturation + k * 0.2126), 0, 0, 0, 0, 1);
    cv::transform(reduced, reduced, saturate);
    // Kept from frame to frame, so that the render thread does not map and
    // fault in fresh pages for it each time.
    thread_local cv::Mat frosted;
    // The mask's box within the area.
    const int offsetX = mask.bounds.x() - area.x();
    const int offsetY = mask.bounds.y() - area.y();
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
        const auto [column, columns] = span(offsetX, mask.bounds.width(), reduced.cols);
        const auto [row, rows] = span(offsetY, mask.bounds.height(), reduced.rows);
        needed = cv::Rect(column, row, columns, rows);
    }
    const cv::Size upTo = needed.size() == reduced.size() ? source.size()
                                                          : cv::Size(needed.width * factor, needed.height * factor);
    cv::resize(reduced(needed), frosted, upTo, 0, 0, cv::INTER_LINEAR);
    const int frostedX = offsetX - (upTo == source.size() ? 0 : needed.x * factor);
    const int frostedY = offsetY - (upTo == source.size() ? 0 : needed.y * factor);

    // Blend the frosted picture in by the mask; where the mask is 0 the picture
    // keeps its exact pixels.
    const int boxWidth = mask.bounds.width();
    for (int y = 0; y < mask.bounds.height(); ++y) {
        const uchar *m = mask.image.constScanLine(mask.bounds.y() + y) + mask.bounds.x();
        auto *out = reinterpret_cast<quint32 *>(picture.scanLine(mask.bounds.y() + y)) + mask.bounds.x();
        const auto *frost = reinterpret_cast<const quint32 *>(frosted.ptr<uchar>(frostedY + y)) + frostedX;
        for (int x = 0; x < boxWidth; ++x) {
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
}

} // namespace Glass
