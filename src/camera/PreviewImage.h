#pragma once

#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The compositor's preview picture, stretched over the item with linear
// filtering, its corners cut to `radius` (continuous, as the pane's). The
// texture is made again only when the picture, the size or the radius change.
//
// The corners are cut in the picture itself: the software renderer of the
// offscreen tests has no clip to a rounded shape and runs no shader.
class PreviewImage : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit PreviewImage(QQuickItem *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    bool hasImage() const { return !m_image.isNull(); }
    double radius() const { return m_radius; }
    void setRadius(double radius);

    // The picture as drawn into an item of `size`: its corners outside the
    // rounded outline made transparent.
    static QImage rounded(const QImage &image, QSizeF size, double radius);

signals:
    void imageChanged();
    void radiusChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QImage m_image;
    double m_radius = 0;
    bool m_dirty = false;
};
