#include "pages/layout/WideLayout.h"

#include <cmath>

MeetingColumn::Frame WideLayout::column(double width, double maxColumn, double leading, double trailing)
{
    const double t = width - leading - trailing;
    // Only t < maxColumn picks t, so a width that is not a number gives maxColumn.
    double columnWidth = t < maxColumn ? t : maxColumn;
    if (!(columnWidth >= 0))
        columnWidth = 0;
    const double half = std::floor((width - columnWidth) * 0.5);
    return {leading <= half ? half : leading, columnWidth};
}

int WideLayout::columns(double width, double card, double gap)
{
    if (card + gap <= 0)
        return 2;
    const double n = std::floor((width + gap) / (card + gap));
    // Compared as a double, so a page width too large for an int still gives 4.
    if (!(n > 1))
        return 2;
    if (n >= 4)
        return 4;
    return int(n);
}
