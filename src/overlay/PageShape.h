#pragma once

#include <QList>
#include <QMetaType>
#include <QRectF>

// One glass panel as the card page reports it: a rectangle in the page's own
// coordinates (1280×720 CSS pixels, origin top-left, y down) and a corner radius
// in the same units. The overlay passes these on; the compositor frosts the
// camera picture under them.
struct PageShape
{
    QRectF rect;
    double radius = 0;

    bool operator==(const PageShape &) const = default;
};

using PageShapes = QList<PageShape>;

Q_DECLARE_METATYPE(PageShape)
