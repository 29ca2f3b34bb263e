/*
 * Gives the widest reading column, scaled on first use and kept.
 */
#include "pages/layout/MeetingColumn.h"

#include "design/Tokens.h"

double MeetingColumn::readingWidth()
{
    static const double width = Tokens::scaled(720);
    return width;
}

#include "moc_MeetingColumn.cpp"
