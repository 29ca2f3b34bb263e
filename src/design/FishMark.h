// The logo mark: a fish drawn as one open stroke, so it scales and takes any colour.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

namespace FishMark {

// The mark in a 24 × 24 grid centred in `rect`, sized by its shorter side.
QPainterPath path(const QRectF &rect);

// FishLogo's frame side and line width for a design size.
double frame(double designSize);
double lineWidth(double designSize);

} // namespace FishMark

// Strokes the mark across the item. FishLogo wraps it at a design size.
class FishMarkItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(FishMark)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY changed)
public:
    explicit FishMarkItem(QQuickItem *parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor &c);
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double w);
    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    QColor m_color = Qt::white;
    double m_lineWidth = 1.2;
};

class FishMarkMetrics : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE double frame(double designSize) const { return FishMark::frame(designSize); }
    Q_INVOKABLE double lineWidth(double designSize) const { return FishMark::lineWidth(designSize); }
};
