#pragma once

#include <QImage>
#include <QList>
#include <QRectF>

// Finds faces in a camera picture. Called on the vision queue, one call at a time.
class FaceDetector
{
public:
    virtual ~FaceDetector() = default;

    // The faces that lie within `area` of the picture, down to the same
    // smallest face as a pass over the whole picture finds, or down to
    // `smallest` (a width, as a share of the picture's width) where that is
    // larger: a search for a face already found need not look at the sizes far
    // below it, where most of the work lies. The area and each face's box are
    // unit rectangles of the whole picture, origin bottom-left, y up (as
    // Framing takes them). Nothing found, or a failure, gives an empty list.
    virtual QList<QRectF> detect(const QImage &picture, const QRectF &area, double smallest) = 0;
    QList<QRectF> detect(const QImage &picture, const QRectF &area) { return detect(picture, area, 0); }
    // The faces anywhere in the picture.
    QList<QRectF> detect(const QImage &picture) { return detect(picture, wholePicture, 0); }

    static constexpr QRectF wholePicture{0, 0, 1, 1};
};
