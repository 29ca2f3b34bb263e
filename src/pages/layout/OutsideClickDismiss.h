#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Lies behind an inline name field and says `dismiss` after a left or right press
// in the same window outside its bounds. It watches its window's events without
// taking any: the press still does what it would do anyway (open another row,
// show a menu), and the dismissal runs after it, from the event loop. An item 2
// points or less on a side stands for its parent's bounds.
class OutsideClickDismiss : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit OutsideClickDismiss(QQuickItem *parent = nullptr);
    ~OutsideClickDismiss() override;

signals:
    void dismiss();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QQuickWindow *window);

    QPointer<QQuickWindow> m_watched;
};
