/*
 * Scales the list glyph width and gap on first use and keeps them.
 */
#include "pages/layout/ListGlyph.h"

#include "design/Tokens.h"

double ListGlyph::width()
{
    static const double width = Tokens::scaled(18);
    return width;
}

double ListGlyph::gap()
{
    static const double gap = Tokens::scaled(8);
    return gap;
}
