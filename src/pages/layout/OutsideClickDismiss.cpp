/*
 * Keeps one event filter on the window the item is in, tests left and right presses against the
 * item's bounds, and queues the dismissal with the subject held at that moment.
 */
#include "pages/layout/OutsideClickDismiss.h"

#include <QMouseEvent>
#include <QQuickWindow>

OutsideClickDismiss::OutsideClickDismiss(QQuickItem *parent) : QQuickItem(parent)
{
    // The base constructor may already have put the item in its parent's window, and a scene
    // change sent from there can't reach this class's itemChange.
    watch(window());
}

OutsideClickDismiss::~OutsideClickDismiss()
{
    watch(nullptr);
}

void OutsideClickDismiss::setSubject(const QVariant &subject)
{
    if (subject == m_subject)
        return;
    m_subject = subject;
    emit subjectChanged();
}

void OutsideClickDismiss::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemSceneChange)
        watch(data.window);
    QQuickItem::itemChange(change, data);
}

void OutsideClickDismiss::watch(QQuickWindow *window)
{
    if (m_watched == window)
        return;
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = window;
    if (window)
        window->installEventFilter(this);
}

bool OutsideClickDismiss::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_watched || event->type() != QEvent::MouseButtonPress)
        return false;
    const auto *press = static_cast<QMouseEvent *>(event);
    if (press->button() != Qt::LeftButton && press->button() != Qt::RightButton)
        return false;
    QQuickItem *area = this;
    if ((width() <= 2 || height() <= 2) && parentItem())
        area = parentItem();
    const QPointF at = area->mapFromScene(press->scenePosition());
    // The edges count as inside: in an area of 100 by 40, a press at (100, 40) dismisses nothing.
    if (QRectF(0, 0, area->width(), area->height()).contains(at))
        return false;
    QPointer<OutsideClickDismiss> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, pressed = m_subject] {
            if (self)
                emit self->dismiss(pressed);
        },
        Qt::QueuedConnection);
    return false;
}

#include "moc_OutsideClickDismiss.cpp"
