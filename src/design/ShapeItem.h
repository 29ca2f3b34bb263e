// Drawn surfaces of the kit: a fill, a border drawn inside the edge, and a soft shadow.
// Qt Quick's Rectangle has circular corners, no dashes and no shadow, and shader effects
// do not run under the software renderer the offscreen tests use; painting covers all three.
#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class ShapeItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY appearanceChanged)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth NOTIFY appearanceChanged)
    // On and off lengths in points, from phase 0; empty draws a solid border.
    Q_PROPERTY(QList<qreal> dashPattern READ dashPattern WRITE setDashPattern NOTIFY appearanceChanged)
    Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor NOTIFY shadowChanged)
    Q_PROPERTY(double shadowRadius READ shadowRadius WRITE setShadowRadius NOTIFY shadowChanged)
    Q_PROPERTY(double shadowOffsetX READ shadowOffsetX WRITE setShadowOffsetX NOTIFY shadowChanged)
    Q_PROPERTY(double shadowOffsetY READ shadowOffsetY WRITE setShadowOffsetY NOTIFY shadowChanged)
    // The margin around the shape that the shadow needs; the shape is drawn that far inside
    // the item's bounds, so place the item with `anchors.margins: -bleed`.
    Q_PROPERTY(double bleed READ bleed NOTIFY shadowChanged)
public:
    explicit ShapeItem(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &c);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &c);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double w);
    QList<qreal> dashPattern() const { return m_dash; }
    void setDashPattern(const QList<qreal> &dash);
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor &c);
    double shadowRadius() const { return m_shadowRadius; }
    void setShadowRadius(double r);
    double shadowOffsetX() const { return m_shadowOffset.x(); }
    void setShadowOffsetX(double x);
    double shadowOffsetY() const { return m_shadowOffset.y(); }
    void setShadowOffsetY(double y);
    double bleed() const;

    void paint(QPainter *painter) override;
    // Clicks land only inside the drawn outline, not in the rounded-off corners.
    bool contains(const QPointF &point) const override;

    // The rectangle the shape occupies: the bounds less the shadow's bleed.
    QRectF shapeRect() const;
    // Whether any of the fill, the border and the shadow shows.
    bool drawsAnything() const;

signals:
    void appearanceChanged();
    void shadowChanged();

protected:
    virtual QPainterPath fillPath(const QRectF &rect) const = 0;
    // The border's centre line for a border of width 2 × inset.
    virtual QPainterPath borderPath(const QRectF &rect, double inset) const = 0;

private:
    void refresh();

    QColor m_color = Qt::transparent;
    QColor m_borderColor = Qt::transparent;
    double m_borderWidth = 0;
    QList<qreal> m_dash;
    QColor m_shadowColor = Qt::transparent;
    double m_shadowRadius = 0;
    QPointF m_shadowOffset;
};

// A rounded rectangle with continuous corners.
class ContinuousRect : public ShapeItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    explicit ContinuousRect(QQuickItem *parent = nullptr);
    double radius() const { return m_radius; }
    void setRadius(double r);

signals:
    void radiusChanged();

protected:
    QPainterPath fillPath(const QRectF &rect) const override;
    QPainterPath borderPath(const QRectF &rect, double inset) const override;

private:
    double m_radius = 0;
};
