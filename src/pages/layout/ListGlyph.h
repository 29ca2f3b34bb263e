// The glyph column of list items (bullets, numbers, checkboxes, status marks) and the gap
// after it; together one list level of the notes editor.
#pragma once

namespace ListGlyph {

double width();
double gap();

} // namespace ListGlyph
