/*
 * Turns widths into heights and back for the preview window, with no state of its own.
 * standardHeight is the base: defaultWidth inverts it to find a width from the screen's height,
 * below measures what the content adds to it, and resized puts that addition back. fitHeight works
 * from the laid-out height alone.
 */
#include "camera/PreviewWindowLayout.h"

#include "design/Tokens.h"

#include <algorithm>
#include <cmath>

double PreviewWindowLayout::sideMargin()
{
    return Tokens::scaled(20);
}

double PreviewWindowLayout::bottomMargin()
{
    return Tokens::scaled(18);
}

double PreviewWindowLayout::contentSpacing()
{
    return Tokens::scaled(14);
}

double PreviewWindowLayout::minimumContentWidth()
{
    return Tokens::scaled(520);
}

double PreviewWindowLayout::defaultContentWidth()
{
    return Tokens::scaled(760);
}

double PreviewWindowLayout::nearest(double x)
{
    return std::round(x); // halves away from zero
}

// If scaling leaves the margins at 20 and 18, a width of 760 gives a picture 720 wide and 405
// high, and 405 + 36 + 18 = 459.
double PreviewWindowLayout::standardHeight(double width)
{
    return nearest((width - 2 * sideMargin()) * 9 / 16 + topInset() + bottomMargin());
}

double PreviewWindowLayout::defaultWidth(const std::optional<QSizeF> &visibleArea)
{
    double width = defaultContentWidth();
    if (visibleArea) {
        // The picture fills 80 % of the visible height, but the window takes at
        // most 70 % of the visible width.
        const double fillsHeight = (0.8 * visibleArea->height() - topInset() - bottomMargin()) * 16 / 9 + 2 * sideMargin();
        // On a 1920x1080 area with unscaled margins the height allows 1480 and the width 1344, so
        // 1344 wins. The default width is the floor, even where it exceeds 70 % of a small screen.
        width = nearest(std::max(std::min(fillsHeight, 0.7 * visibleArea->width()), width));
    }
    return width;
}

QSizeF PreviewWindowLayout::resized(const QSizeF &proposed, const QSizeF &chrome, double below)
{
    double width = proposed.width() - chrome.width();
    if (width <= minimumContentWidth())
        width = minimumContentWidth();
    const double height = nearest(standardHeight(width) + below);
    return {width + chrome.width(), height + chrome.height()};
}

double PreviewWindowLayout::below(double height, double width)
{
    return std::max(0.0, height - standardHeight(width));
}

std::optional<QRect> PreviewWindowLayout::fitHeight(const QRect &geometry, double laidOut)
{
    if (laidOut <= 0)
        return std::nullopt;
    const double d = nearest(laidOut) - geometry.height();
    if (std::abs(d) < 1)
        return std::nullopt;
    QRect fitted = geometry;
    // QRect::setHeight moves the bottom edge only.
    fitted.setHeight(geometry.height() + int(d));
    return fitted;
}

#include "moc_PreviewWindowLayout.cpp"
