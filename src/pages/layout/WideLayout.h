// The arithmetic of wide pages: a column centred in the page, and the columns of a card grid.
#pragma once

#include "pages/layout/MeetingColumn.h"

namespace WideLayout {

// The page's width less both margins, at most maxColumn and never negative, centred (rounded
// down to a whole point) but never left of the leading margin.
MeetingColumn::Frame column(double width, double maxColumn, double leading, double trailing);

// How many cards of the given width fit in a row with the gap between them: 2 to 4.
int columns(double width, double card, double gap);

} // namespace WideLayout
