/*
 * Works out where a tooltip bubble sits beside its control and where its notch points. A caller
 * first gets the limiting rectangle from areaFor, which takes it from the enclosing bounds, the
 * window or an unlimited fallback, and then hands it to place. The TooltipLayout methods translate
 * between Qt Quick types and the TooltipGeometry functions, which keep no state between calls.
 */
#include "design/TooltipLayout.h"

#include "design/Tokens.h"

#include <QQuickWindow>

#include <algorithm>
#include <limits>

double TooltipGeometry::radius()
{
    return Tokens::scaled(6);
}
double TooltipGeometry::notchWidth()
{
    return Tokens::scaled(10);
}
double TooltipGeometry::notchHeight()
{
    return Tokens::scaled(5);
}
double TooltipGeometry::notchInset()
{
    // Half the notch is added because the inset is measured to its apex: the notch's base then
    // stays a full corner radius from the bubble's end.
    return radius() + notchWidth() / 2;
}
double TooltipGeometry::edgeGap()
{
    return Tokens::scaled(6);
}

QRectF TooltipGeometry::area(std::optional<QRectF> bounds, std::optional<QSizeF> window)
{
    if (bounds)
        return *bounds;
    if (window)
        return QRectF(QPointF(0, 0), *window);
    const double far = std::numeric_limits<double>::max();
    return QRectF(0, 0, far, far);
}

TooltipGeometry::Placement TooltipGeometry::place(const QRectF &control, const QSizeF &bubble, const QRectF &area,
                                                  Alignment alignment)
{
    const double gap = edgeGap();
    // Below is preferred; above only when below would cross the area and above fits.
    const double bottomIfBelow = control.bottom() + 1 + bubble.height();
    const double topIfAbove = control.top() - 1 - bubble.height();
    // When neither side fits, the bubble goes below.
    const bool above = bottomIfBelow > area.bottom() - gap && topIfAbove >= area.top() + gap;

    double offset = (control.width() - bubble.width()) / 2;
    if (alignment == Alignment::Leading)
        offset = 0;
    else if (alignment == Alignment::Trailing)
        offset = control.width() - bubble.width();

    // With a gap of 6, an area from 0 to 200, a bubble 80 wide and a centred control at 180 to
    // 200, wanted is 150 and high is 114, so x becomes 114.
    const double wanted = control.left() + offset;
    const double low = area.left() + gap;
    const double high = area.right() - gap - bubble.width();
    // When the area is too narrow for the bubble, its leading edge wins.
    const double x = std::min(std::max(high, low), std::max(wanted, low));

    const double inset = notchInset();
    // Follows the control's centre after the clamp: centre 190 less x 114 gives 76, which an inset
    // of 11 limits to 69. A bubble narrower than two insets gets the inset itself.
    const double notchX = std::min(std::max(bubble.width() - inset, inset), std::max(control.center().x() - x, inset));

    Placement p;
    p.above = above;
    p.origin = QPointF(x, above ? topIfAbove : control.bottom() + 1);
    p.notchX = notchX;
    return p;
}

TooltipBounds::TooltipBounds(QQuickItem *parent) : QQuickItem(parent) {}

QRectF TooltipLayout::areaFor(QQuickItem *control) const
{
    std::optional<QRectF> bounds;
    // Starts at the parent, so a control that is itself a TooltipBounds is not held to its own
    // rectangle.
    for (QQuickItem *item = control ? control->parentItem() : nullptr; item; item = item->parentItem()) {
        if (auto *b = qobject_cast<TooltipBounds *>(item)) {
            bounds = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
            break;
        }
    }
    std::optional<QSizeF> window;
    // The control's own window stands in for the key window: it is the one the bubble
    // draws in, and so the one that clips it.
    if (control && control->window())
        window = QSizeF(control->window()->size());
    return TooltipGeometry::area(bounds, window);
}

QVariantMap TooltipLayout::place(const QRectF &control, const QSizeF &bubble, const QRectF &area, int alignment) const
{
    using TooltipGeometry::Alignment;
    Alignment a = Alignment::Center;
    if (alignment & (Qt::AlignLeft | Qt::AlignLeading))
        a = Alignment::Leading;
    else if (alignment & (Qt::AlignRight | Qt::AlignTrailing))
        a = Alignment::Trailing;
    const auto p = TooltipGeometry::place(control, bubble, area, a);
    return {{QStringLiteral("x"), p.origin.x()},
            {QStringLiteral("y"), p.origin.y()},
            {QStringLiteral("above"), p.above},
            {QStringLiteral("notchX"), p.notchX}};
}

#include "moc_TooltipLayout.cpp"
