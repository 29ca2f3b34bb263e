// QML's view of the page metrics: one singleton, so a page reads `PageLayout.readingWidth`
// and calls `PageLayout.column(...)` exactly as C++ calls WideLayout::column.
#pragma once

#include "MeetingColumn.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class PageLayoutQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(PageLayout)
    QML_SINGLETON
    Q_PROPERTY(double readingWidth READ readingWidth CONSTANT)
    Q_PROPERTY(double listGlyphWidth READ listGlyphWidth CONSTANT)
    Q_PROPERTY(double listGlyphGap READ listGlyphGap CONSTANT)
    // ReadingColumn's default space above and below its content; QML cannot hang a shared
    // constant on a component type, so it lives here.
    Q_PROPERTY(double readingTop READ readingTop CONSTANT)
    Q_PROPERTY(double readingBottom READ readingBottom CONSTANT)
public:
    using QObject::QObject;

    double readingWidth() const;
    double listGlyphWidth() const;
    double listGlyphGap() const;
    double readingTop() const;
    double readingBottom() const;

    // A frame with `x` and `width`, as WideLayout::column gives it.
    Q_INVOKABLE MeetingColumn::Frame column(double width, double maxColumn, double leading, double trailing) const;
    Q_INVOKABLE int columns(double width, double card, double gap) const;
};
