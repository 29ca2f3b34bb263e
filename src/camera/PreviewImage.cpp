/*
 * Paints a picture into the scene graph as a texture whose corners have been erased. The setters
 * and geometryChange only record the change, set m_dirty and ask for an update; updatePaintNode
 * later does the costly work, calling rounded and uploading its result once for however many
 * changes came in between. A null picture or an empty item leaves no node at all.
 */
#include "camera/PreviewImage.h"

#include "design/Shapes.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

PreviewImage::PreviewImage(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void PreviewImage::setImage(const QImage &image)
{
    // Copies of a QImage share a cache key until one is modified, so this is a cheap identity
    // test; equal pixels in a separately made image still count as new.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    m_dirty = true;
    emit imageChanged();
    update();
}

void PreviewImage::setRadius(double radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    m_dirty = true;
    emit radiusChanged();
    update();
}

void PreviewImage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        m_dirty = true;
        update();
    }
}

QImage PreviewImage::rounded(const QImage &image, QSizeF size, double radius)
{
    if (radius <= 0 || image.isNull() || size.isEmpty())
        return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainterPath outside;
    outside.addRect(QRectF(QPointF(0, 0), size));
    outside = outside.subtracted(Shapes::continuousRect(QRectF(QPointF(0, 0), size), radius));
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is in item units, the picture in pixels: a 1280x720 picture in a 640x360 item
    // scales by 2, so a radius of 12 cuts 24 pixels.
    painter.scale(out.width() / size.width(), out.height() / size.height());
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(outside, Qt::transparent);
    return out;
}

QSGNode *PreviewImage::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // The node deletes the old texture when a new one is set, and the last one with itself.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture yet, even if nothing changed since the last one was deleted.
        m_dirty = true;
    }
    if (m_dirty) {
        m_dirty = false;
        node->setTexture(window()->createTextureFromImage(rounded(m_image, size(), m_radius)));
    }
    node->setRect(boundingRect());
    return node;
}

#include "moc_PreviewImage.cpp"
