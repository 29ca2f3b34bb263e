/*
 * Computes the logo's outline and strokes it in a Quick item. Setting a new colour or line width
 * emits changed, which schedules a repaint, and paint then builds the path afresh from the item's
 * current size.
 */
#include "design/FishMark.h"

#include "design/Tokens.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

QPainterPath FishMark::path(const QRectF &rect)
{
    // For a rect of 48 × 24 at (0, 0), u is 1 and the origin is (12, 0), so the square grid sits
    // in the middle.
    const double u = std::min(rect.width(), rect.height()) / 24;
    const QPointF origin(rect.center().x() - 12 * u, rect.center().y() - 12 * u);
    const auto at = [&](double x, double y) { return origin + QPointF(x * u, y * u); };
    QPainterPath p;
    // Two mirrored curves meet at the nose and cross near the tail, which stays open.
    p.moveTo(at(2, 16));
    p.cubicTo(at(2, 16), at(11, 1), at(22, 12));
    p.cubicTo(at(11, 23), at(2, 8), at(2, 8));
    return p;
}

double FishMark::frame(double designSize)
{
    return Tokens::scaled(designSize);
}

double FishMark::lineWidth(double designSize)
{
    // At a scale of 1, a size of 22 gives a width of 2, and sizes below 13.2 stay at 1.2.
    return std::max(Tokens::scaled(designSize) / 11, 1.2);
}

FishMarkItem::FishMarkItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &FishMarkItem::changed, this, [this] { update(); });
}

void FishMarkItem::setColor(const QColor &c)
{
    if (m_color == c)
        return;
    m_color = c;
    emit changed();
}

void FishMarkItem::setLineWidth(double w)
{
    if (m_lineWidth == w)
        return;
    m_lineWidth = w;
    emit changed();
}

void FishMarkItem::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter->strokePath(FishMark::path(QRectF(0, 0, width(), height())), pen);
}

#include "moc_FishMark.cpp"
