// The surface of a tooltip bubble: the rounded body and its notch as one silhouette, so the
// shadow falls from both, with the faint rim on the body alone.
#pragma once

#include "design/ShapeItem.h"

class TooltipBubbleShape : public ShapeItem
{
    Q_OBJECT
    QML_ELEMENT
    // The apex, from the shape's leading edge; negative centres it.
    Q_PROPERTY(double notchX READ notchX WRITE setNotchX NOTIFY notchChanged)
    Q_PROPERTY(bool pointsUp READ pointsUp WRITE setPointsUp NOTIFY notchChanged)
public:
    explicit TooltipBubbleShape(QQuickItem *parent = nullptr);

    double notchX() const { return m_notchX; }
    void setNotchX(double x);
    bool pointsUp() const { return m_pointsUp; }
    void setPointsUp(bool up);

    // The notch's rectangle within a shape rectangle; the body is the rest.
    QRectF notchRect(const QRectF &rect) const;
    QRectF bodyRect(const QRectF &rect) const;

signals:
    void notchChanged();

protected:
    QPainterPath fillPath(const QRectF &rect) const override;
    QPainterPath borderPath(const QRectF &rect, double inset) const override;

private:
    double m_notchX = -1;
    bool m_pointsUp = true;
};
