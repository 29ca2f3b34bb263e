// The reading column of the pages: where a page's content sits and how wide it may grow.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace MeetingColumn {

// x is the column's inset from the page's left edge, width its width, both in points.
struct Frame
{
    Q_GADGET
    // Known to QML's tools as the pages' column property type.
    QML_ANONYMOUS
    Q_PROPERTY(double x MEMBER x)
    Q_PROPERTY(double width MEMBER width)
public:
    double x = 0;
    double width = 0;

    bool operator==(const Frame &) const = default;
};

// The widest reading column, in points.
double readingWidth();

} // namespace MeetingColumn
