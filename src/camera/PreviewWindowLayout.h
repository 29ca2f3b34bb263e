#pragma once

#include <QObject>
#include <QRect>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The preview window's sizes: the picture keeps 16:9 across the content width
// inside the side margins, under a fixed top inset, above the bottom margin and
// any notice. Design sizes go through Tokens::scaled; results are whole points.
class PreviewWindowLayout : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double sideMargin READ sideMargin CONSTANT)
    Q_PROPERTY(double bottomMargin READ bottomMargin CONSTANT)
    Q_PROPERTY(double topInset READ topInset CONSTANT)
    Q_PROPERTY(double contentSpacing READ contentSpacing CONSTANT)
    Q_PROPERTY(double minimumContentWidth READ minimumContentWidth CONSTANT)

public:
    using QObject::QObject;

    static double sideMargin();
    static double bottomMargin();
    // Not scaled: the sizes below rest on it.
    static double topInset() { return 36; }
    static double contentSpacing();
    static double minimumContentWidth();
    static double defaultContentWidth();

    // x to the nearest whole point, halves away from zero.
    static double nearest(double x);
    // The picture across `width` inside the side margins, the top inset and the bottom margin.
    Q_INVOKABLE static double standardHeight(double width);
    // The content width of a window without a saved frame, for the screen's
    // available size (none without a screen).
    static double defaultWidth(const std::optional<QSizeF> &visibleArea);
    // The size a resize to `proposed` ends at: the width as proposed (never
    // below the minimum), the height following it plus `below`. `chrome` is what
    // the window adds around its content.
    static QSizeF resized(const QSizeF &proposed, const QSizeF &chrome, double below);
    // How much taller the laid-out content is than the standard height for its width.
    static double below(double height, double width);
    // The window's new geometry (Qt's, top-left origin) when the laid-out
    // height differs from it by a point or more; the top edge stays put.
    static std::optional<QRect> fitHeight(const QRect &geometry, double laidOut);
};
