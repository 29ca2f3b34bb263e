#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>

// A drawn face on a plain background (skin, hair, brows, eyes, nose, mouth),
// enough for a frontal-face cascade; the camera picture of tests without a camera.
QImage syntheticFace(QSize frame, QPointF centre, double faceWidth);
