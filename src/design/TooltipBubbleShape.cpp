#include "design/TooltipBubbleShape.h"

#include "design/Shapes.h"
#include "design/TooltipLayout.h"

TooltipBubbleShape::TooltipBubbleShape(QQuickItem *parent) : ShapeItem(parent)
{
    connect(this, &TooltipBubbleShape::notchChanged, this, [this] { update(); });
}

void TooltipBubbleShape::setNotchX(double x)
{
    if (m_notchX == x)
        return;
    m_notchX = x;
    emit notchChanged();
}

void TooltipBubbleShape::setPointsUp(bool up)
{
    if (m_pointsUp == up)
        return;
    m_pointsUp = up;
    emit notchChanged();
}

QRectF TooltipBubbleShape::notchRect(const QRectF &rect) const
{
    const double w = TooltipGeometry::notchWidth();
    const double h = TooltipGeometry::notchHeight();
    // The apex stands at notchX on both sides, so a clamped bubble points at its control
    // whether it hangs below or above it.
    const double apex = m_notchX < 0 ? rect.width() / 2 : m_notchX;
    const double left = rect.left() + apex - w / 2;
    return QRectF(left, m_pointsUp ? rect.top() : rect.bottom() - h, w, h);
}

QRectF TooltipBubbleShape::bodyRect(const QRectF &rect) const
{
    const double h = TooltipGeometry::notchHeight();
    return m_pointsUp ? rect.adjusted(0, h, 0, 0) : rect.adjusted(0, 0, 0, -h);
}

QPainterPath TooltipBubbleShape::fillPath(const QRectF &rect) const
{
    QPainterPath body = Shapes::continuousRect(bodyRect(rect), TooltipGeometry::radius());
    // Overlap the body by a hair so no seam shows between notch and body.
    QRectF notch = notchRect(rect);
    notch = m_pointsUp ? notch.adjusted(0, 0, 0, 0.5) : notch.adjusted(0, -0.5, 0, 0);
    return body.united(Shapes::triangle(notch, m_pointsUp));
}

QPainterPath TooltipBubbleShape::borderPath(const QRectF &rect, double inset) const
{
    return Shapes::insetContinuousRect(bodyRect(rect), TooltipGeometry::radius(), inset);
}

#include "moc_TooltipBubbleShape.cpp"
