// Where a tooltip bubble goes: the side of its control, the clamp into the visible area,
// and where its notch stands. Pure geometry, so tests and the QML layer share one rule.
#pragma once

#include <QObject>
#include <QPointF>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace TooltipGeometry {

enum class Alignment { Leading, Center, Trailing };

double radius();     // corner radius of the bubble
double notchWidth(); // width of the notch
double notchHeight();
double notchInset(); // closest the notch's centre comes to either end of the bubble
double edgeGap();    // distance kept from the edges of the area

struct Placement
{
    QPointF origin; // the bubble's top-left corner, in the control's window coordinates
    bool above = false;
    double notchX = 0; // the notch's apex, from the bubble's leading edge, on either side
};

// The rectangle tooltips must stay inside: the published bounds when there are some, else
// the window's content, else an area without limits to the right and below.
QRectF area(std::optional<QRectF> bounds, std::optional<QSizeF> window);

Placement place(const QRectF &control, const QSizeF &bubble, const QRectF &area, Alignment alignment);

} // namespace TooltipGeometry

// Marks its own rectangle as the area inside which the tooltips of its content stay.
// The main window's root view wraps its content in one.
class TooltipBounds : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit TooltipBounds(QQuickItem *parent = nullptr);
};

class TooltipLayout : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double radius READ radius CONSTANT)
    Q_PROPERTY(double notchWidth READ notchWidth CONSTANT)
    Q_PROPERTY(double notchHeight READ notchHeight CONSTANT)
    Q_PROPERTY(double notchInset READ notchInset CONSTANT)
    Q_PROPERTY(double edgeGap READ edgeGap CONSTANT)
public:
    using QObject::QObject;
    double radius() const { return TooltipGeometry::radius(); }
    double notchWidth() const { return TooltipGeometry::notchWidth(); }
    double notchHeight() const { return TooltipGeometry::notchHeight(); }
    double notchInset() const { return TooltipGeometry::notchInset(); }
    double edgeGap() const { return TooltipGeometry::edgeGap(); }

    // The area for a control: its nearest TooltipBounds ancestor, else its window.
    Q_INVOKABLE QRectF areaFor(QQuickItem *control) const;
    // `alignment` takes Qt.AlignLeft (leading), Qt.AlignRight (trailing) or anything else
    // (centred). Answers { x, y, above, notchX } in window coordinates.
    Q_INVOKABLE QVariantMap place(const QRectF &control, const QSizeF &bubble, const QRectF &area, int alignment) const;
};
