#pragma once

#include <QImage>
#include <QList>
#include <QRectF>

// Finds faces in a camera picture. Called on the vision queue, one call at a time.
class FaceDetector
{
public:
    virtual ~FaceDetector() = default;

    // The faces anywhere in the picture, each box a unit rectangle of the
    // picture, origin bottom-left, y up (as Framing takes them). Nothing
    // found, or a failure, gives an empty list.
    virtual QList<QRectF> detect(const QImage &picture) = 0;
};
