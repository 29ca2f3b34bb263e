/*
 * Paints a face from ellipses and rounded rectangles, back to front, with positions and sizes
 * taken from the centre and the face width w.
 */
#include "SyntheticFace.h"

#include <QPainter>

QImage syntheticFace(QSize frame, QPointF centre, double w)
{
    QImage image(frame, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(70, 80, 95));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // For w = 100 the face is 130 high, with the eyes 10.4 above the centre and 20 to either side.
    const double h = w * 1.3;
    const double cx = centre.x();
    const double cy = centre.y();

    // Hair behind and above the head, then the face.
    p.setBrush(QColor(45, 30, 20));
    // drawEllipse takes radii here. The hair reaches 0.68 h above the centre and the face only 0.5
    // h, so painting the face second leaves hair showing at the top and sides.
    p.drawEllipse(QPointF(cx, cy - h * 0.12), w * 0.56, h * 0.56);
    p.setBrush(QColor(224, 180, 150));
    p.drawEllipse(QPointF(cx, cy), w * 0.5, h * 0.5);

    const double eyeY = cy - h * 0.08;
    const double eyeDX = w * 0.2;
    p.setBrush(QColor(60, 40, 30));
    for (int side : {-1, 1})
        p.drawRoundedRect(QRectF(cx + side * eyeDX - w * 0.12, eyeY - h * 0.12, w * 0.24, h * 0.035), 3, 3);
    for (int side : {-1, 1}) {
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(cx + side * eyeDX, eyeY), w * 0.09, h * 0.035);
        p.setBrush(QColor(40, 30, 25));
        p.drawEllipse(QPointF(cx + side * eyeDX, eyeY), w * 0.045, h * 0.03);
    }

    // Nose shadow and mouth.
    p.setBrush(QColor(190, 145, 120));
    p.drawRoundedRect(QRectF(cx - w * 0.05, cy - h * 0.02, w * 0.1, h * 0.18), 4, 4);
    p.setBrush(QColor(150, 70, 70));
    p.drawEllipse(QPointF(cx, cy + h * 0.25), w * 0.17, h * 0.045);
    return image;
}
