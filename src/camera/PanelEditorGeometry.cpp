/*
 * Maps the panel's page rectangle into the pane, applies a move or resize to it, and turns the
 * result back into a relative centre and a scale. Nothing is stored here: the caller passes
 * offset, growth and pending rectangle on each call. The result of base() is meant for factor(),
 * knobGrowth() and shown(), and that of shown() for the knob and the commit values.
 */
#include "camera/PanelEditorGeometry.h"

#include <algorithm>

QRectF PanelEditorGeometry::base(const QRectF &pagePanel, const QSizeF &paneSize)
{
    const double s = paneSize.width() / pageWidth;
    return {pagePanel.x() * s, pagePanel.y() * s, pagePanel.width() * s, pagePanel.height() * s};
}

// With a base 200 wide, a growth of 50 gives 1.25, while -180 would give 0.1 and is held at 0.35.
double PanelEditorGeometry::factor(const QRectF &base, double grow)
{
    // A panel a point wide or less divides by 1, so a sliver never explodes the factor.
    return std::max(minimumFactor, (base.width() + grow) / std::max(base.width(), 1.0));
}

QRectF PanelEditorGeometry::shown(const QRectF &base, const QPointF &offset, double grow, const QVariant &pending)
{
    // The exact type test matters because canConvert also accepts other types, such as QRect;
    // anything but a QRectF falls through to the live drag.
    if (pending.canConvert<QRectF>() && pending.metaType() == QMetaType::fromType<QRectF>())
        return pending.toRectF();
    const double f = factor(base, grow);
    return {base.x() + offset.x(), base.y() + offset.y(), base.width() * f, base.height() * f};
}

double PanelEditorGeometry::knobGrowth(const QPointF &translation, const QRectF &base)
{
    // On a 400×200 base, a drag of (10, 20) gives max(10, 20 × 2) = 40.
    return std::max(translation.x(), translation.y() * base.width() / std::max(base.height(), 1.0));
}

double PanelEditorGeometry::keyStepIn(const QSizeF &paneSize)
{
    return keyStep * paneSize.width() / pageWidth;
}

QRectF PanelEditorGeometry::knobRect(const QRectF &shown, double knob)
{
    return {shown.right() - knob / 2, shown.bottom() - knob / 2, knob, knob};
}

QPointF PanelEditorGeometry::commitCentre(const QRectF &shown, const QSizeF &paneSize)
{
    return {shown.center().x() / paneSize.width(), shown.center().y() / paneSize.height()};
}

double PanelEditorGeometry::commitScale(const QRectF &shown, const QRectF &base, double pageScale)
{
    // A base 400 wide shown at 500 with page scale 1.2 commits 1.5.
    return shown.width() / std::max(1.0, base.width()) * pageScale;
}

bool PanelEditorGeometry::editing(const QPointF &offset, double grow, bool pending)
{
    return !offset.isNull() || grow != 0 || pending;
}

double PanelEditorGeometry::borderOpacity(bool editing, bool hovering)
{
    return editing ? 0.95 : hovering ? 0.6 : 0.0;
}

double PanelEditorGeometry::fillOpacity(bool editing)
{
    // Never quite 0: the box must still take the pointer.
    return editing ? 0.08 : 0.001;
}

#include "moc_PanelEditorGeometry.cpp"
