/*
 * Passes QML's reads and calls on to the layout namespaces, so both languages share one
 * arithmetic. Only the space above and below the reading column is set here.
 */
#include "PageLayoutQml.h"

#include "design/Tokens.h"
#include "pages/layout/ListGlyph.h"
#include "pages/layout/WideLayout.h"

double PageLayoutQml::readingWidth() const
{
    return MeetingColumn::readingWidth();
}
double PageLayoutQml::listGlyphWidth() const
{
    return ListGlyph::width();
}
double PageLayoutQml::listGlyphGap() const
{
    return ListGlyph::gap();
}

double PageLayoutQml::readingTop() const
{
    static const double top = Tokens::scaled(28);
    return top;
}

double PageLayoutQml::readingBottom() const
{
    static const double bottom = Tokens::scaled(24);
    return bottom;
}

MeetingColumn::Frame PageLayoutQml::column(double width, double maxColumn, double leading, double trailing) const
{
    // A width of 1000 with maxColumn 720 and margins of 40 gives width 720 at x 140.
    return WideLayout::column(width, maxColumn, leading, trailing);
}

int PageLayoutQml::columns(double width, double card, double gap) const
{
    return WideLayout::columns(width, card, gap);
}

#include "moc_PageLayoutQml.cpp"
