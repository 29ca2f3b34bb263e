#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The arithmetic of the panel editor: the card page draws on a 1280×720 frame
// and the preview pane shows that frame scaled to its width, so one page point is
// paneWidth ÷ 1280 pane points on both axes. Every value here is in pane points
// unless it says otherwise.
class PanelEditorGeometry : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    static constexpr double pageWidth = 1280;
    // A resize never shrinks the panel below this share of its base size.
    static constexpr double minimumFactor = 0.35;
    // An arrow key's move or resize, in page points: an eightieth of the frame's width,
    // fine enough to place the panel by eye and the same on camera at any preview size,
    // and a held key still crosses the picture in about three seconds.
    static constexpr double keyStep = 16;

    // The panel as the page last reported it (page points), in the pane.
    Q_INVOKABLE static QRectF base(const QRectF &pagePanel, const QSizeF &paneSize);
    // How much a resize drag of `grow` extra points scales the base.
    Q_INVOKABLE static double factor(const QRectF &base, double grow);
    // Where the box is drawn: the last commit while it is pending (a QRectF, or
    // null/undefined for none), else the base moved by the drag's offset and
    // scaled from its top-left corner.
    Q_INVOKABLE static QRectF shown(const QRectF &base, const QPointF &offset, double grow, const QVariant &pending);
    // The extra width of a knob drag: a downward drag counts as much as a
    // rightward one of the same size at the panel's aspect ratio.
    Q_INVOKABLE static double knobGrowth(const QPointF &translation, const QRectF &base);
    // An arrow key's step in the pane.
    Q_INVOKABLE static double keyStepIn(const QSizeF &paneSize);
    // The knob's square, its centre on the box's bottom-right corner.
    Q_INVOKABLE static QRectF knobRect(const QRectF &shown, double knob);
    // What a commit tells the page: the centre as a share of the pane, and the
    // page's scale multiplied by the resize factor.
    Q_INVOKABLE static QPointF commitCentre(const QRectF &shown, const QSizeF &paneSize);
    Q_INVOKABLE static double commitScale(const QRectF &shown, const QRectF &base, double pageScale);

    // The box's dashed border and fill, by whether it is being edited or hovered.
    Q_INVOKABLE static bool editing(const QPointF &offset, double grow, bool pending);
    Q_INVOKABLE static double borderOpacity(bool editing, bool hovering);
    Q_INVOKABLE static double fillOpacity(bool editing);
};
