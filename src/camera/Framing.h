#pragma once

#include "camera/Bilinear.h"

#include <QImage>
#include <QList>
#include <QRectF>

#include <optional>

// The arithmetic that keeps the presenter's face on the left of the outgoing
// picture: which face, which crop, when to move, how far per frame, and drawing
// the crop onto the frame.
//
// Every rectangle here, except the frame rectangle of apply(), is a unit
// rectangle of the camera picture with its origin at the picture's bottom-left
// corner and y growing upward: x() and y() are the minimum corner, so the top
// edge is y() + height(). The picture is never mirrored.
struct Framing
{
    double anchorX = 0.25;     // face centre, as a share of the crop's width from its left edge
    double anchorY = 0.6;      // face centre, as a share of the crop's height from its bottom edge
    double maxZoom = 1.5;      // largest zoom relative to the fit
    double maxFaceShare = 0.3; // largest share of the crop's width the face may take
    double deadZone = 0.04;    // how far an edge must move before the target follows

    // The share of the remaining way the shown crop moves per rendered frame.
    static constexpr double easing = 0.1;

    // The centred crop with the output's aspect; (0, 0, 1, 1) for an aspect that
    // is not a positive number.
    static QRectF fitRect(double inputAspect, double outputAspect);
    // The face of largest area; the earlier one on a tie.
    static std::optional<QRectF> largestFace(const QList<QRectF> &faces);
    static QRectF step(const QRectF &current, const QRectF &target, double share);

    QRectF targetCrop(const std::optional<QRectF> &face, double inputAspect, double outputAspect) const;
    bool outsideDeadZone(const QRectF &current, const QRectF &candidate) const;

    // The crop in the picture's pixels, top-left origin as QImage counts them;
    // nothing when the crop has no area.
    static std::optional<QRectF> sourcePixels(const QSize &picture, const QRectF &crop);
    // Draws the crop of the picture scaled to fill the frame rectangle (pixels of
    // the output, bottom-left origin) of the output image, edge pixels repeating
    // where the crop runs past the picture. A crop without area draws the picture
    // as it is at the output's bottom-left corner. Both images are
    // Format_ARGB32_Premultiplied.
    static void apply(const QImage &picture, const QRectF &crop, const QRectF &frame, QImage &output);

    // How apply() maps the picture onto the output where it scales it
    // bilinearly: the part of the output it fills and each axis's mapping.
    // Nothing where it draws the picture otherwise (as it is, or a crop of
    // whole pixels inside it).
    struct Scaling
    {
        QRect area;
        Bilinear::Axis x;
        Bilinear::Axis y;
    };
    static std::optional<Scaling> bilinearScaling(const QSize &picture, const QRectF &crop, const QRectF &frame,
                                                  const QSize &output);
};
