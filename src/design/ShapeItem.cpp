#include "design/ShapeItem.h"

#include "design/Shapes.h"

#include <QPainter>
#include <QPen>

ShapeItem::ShapeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Clear until given a colour.
    setFlag(ItemHasContents, false);
    connect(this, &ShapeItem::appearanceChanged, this, &ShapeItem::refresh);
    connect(this, &ShapeItem::shadowChanged, this, &ShapeItem::refresh);
    // Told as well when a hidden ancestor hides or shows it.
    connect(this, &QQuickItem::visibleChanged, this, &ShapeItem::refresh);
}

bool ShapeItem::drawsAnything() const
{
    return m_color.alpha() > 0 || (m_borderWidth > 0 && m_borderColor.alpha() > 0) || m_shadowColor.alpha() > 0;
}

void ShapeItem::refresh()
{
    // A shape with nothing to draw (the clear ground of each resting row of a
    // list) stays out of the scene instead of painting an empty picture of its
    // size, and so does a hidden one: the scene graph paints hidden items too,
    // and a hidden field's shadows cost as much as a shown one's.
    if (drawsAnything() && isVisible()) {
        setFlag(ItemHasContents, true);
        update();
    } else if (flags() & ItemHasContents) {
        // The scene drops what it drew before.
        update();
        setFlag(ItemHasContents, false);
    }
}

#define KESTRO_SET(member, value, signal)                                                                              \
    if (member == value)                                                                                               \
        return;                                                                                                        \
    member = value;                                                                                                    \
    emit signal();

void ShapeItem::setColor(const QColor &c)
{
    KESTRO_SET(m_color, c, appearanceChanged)
}
void ShapeItem::setBorderColor(const QColor &c)
{
    KESTRO_SET(m_borderColor, c, appearanceChanged)
}
void ShapeItem::setBorderWidth(double w)
{
    KESTRO_SET(m_borderWidth, w, appearanceChanged)
}
void ShapeItem::setDashPattern(const QList<qreal> &d)
{
    KESTRO_SET(m_dash, d, appearanceChanged)
}
void ShapeItem::setShadowColor(const QColor &c)
{
    KESTRO_SET(m_shadowColor, c, shadowChanged)
}
void ShapeItem::setShadowRadius(double r)
{
    KESTRO_SET(m_shadowRadius, r, shadowChanged)
}

void ShapeItem::setShadowOffsetX(double x)
{
    if (m_shadowOffset.x() == x)
        return;
    m_shadowOffset.setX(x);
    emit shadowChanged();
}

void ShapeItem::setShadowOffsetY(double y)
{
    if (m_shadowOffset.y() == y)
        return;
    m_shadowOffset.setY(y);
    emit shadowChanged();
}

double ShapeItem::bleed() const
{
    return Shapes::shadowReach(m_shadowRadius, m_shadowOffset);
}

QRectF ShapeItem::shapeRect() const
{
    const double b = bleed();
    return QRectF(0, 0, width(), height()).adjusted(b, b, -b, -b);
}

void ShapeItem::paint(QPainter *painter)
{
    const QRectF rect = shapeRect();
    if (rect.width() < 0 || rect.height() < 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    const QPainterPath fill = fillPath(rect);
    if (m_shadowColor.alpha() > 0)
        Shapes::paintShadow(painter, fill, m_shadowColor, m_shadowRadius, m_shadowOffset);
    if (m_color.alpha() > 0)
        painter->fillPath(fill, m_color);
    if (m_borderWidth > 0 && m_borderColor.alpha() > 0) {
        QPen pen(m_borderColor, m_borderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        if (!m_dash.isEmpty()) {
            // QPen measures dashes in pen widths.
            QList<qreal> pattern;
            for (qreal len : m_dash)
                pattern << len / m_borderWidth;
            pen.setDashPattern(pattern);
            pen.setDashOffset(0);
        }
        painter->strokePath(borderPath(rect, m_borderWidth / 2), pen);
    }
}

bool ShapeItem::contains(const QPointF &point) const
{
    return fillPath(shapeRect()).contains(point);
}

ContinuousRect::ContinuousRect(QQuickItem *parent) : ShapeItem(parent) {}

void ContinuousRect::setRadius(double r)
{
    if (m_radius == r)
        return;
    m_radius = r;
    emit radiusChanged();
    update();
}

QPainterPath ContinuousRect::fillPath(const QRectF &rect) const
{
    return Shapes::continuousRect(rect, m_radius);
}

QPainterPath ContinuousRect::borderPath(const QRectF &rect, double inset) const
{
    return Shapes::insetContinuousRect(rect, m_radius, inset);
}

#include "moc_ShapeItem.cpp"
