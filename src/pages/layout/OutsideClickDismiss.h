#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// Lies behind an inline name field or the dock's ask area and says `dismiss` after a
// left or right press in the same window outside its bounds. The press decides, where
// it lands: it watches its window's events without taking any, so the press still does
// what it would do anyway (open another row, show a menu), and the dismissal runs after
// it, from the event loop. By then the release may have opened something new (a button
// acts on its release, and a click whose press and release arrive together is handled
// whole before the dismissal runs), so `dismiss` hands back the `subject` as it was at
// the press: the handler closes what the press found open, never what the click opened.
// A release never dismisses anything. An item 2 points or less on a side stands for its
// parent's bounds.
class OutsideClickDismiss : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    // What is open while the area shows, as the handler knows it (an id, an object).
    Q_PROPERTY(QVariant subject READ subject WRITE setSubject NOTIFY subjectChanged)

public:
    explicit OutsideClickDismiss(QQuickItem *parent = nullptr);
    ~OutsideClickDismiss() override;

    QVariant subject() const { return m_subject; }
    void setSubject(const QVariant &subject);

signals:
    // `subject` is the one the press found.
    void dismiss(const QVariant &subject);
    void subjectChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QQuickWindow *window);

    QPointer<QQuickWindow> m_watched;
    QVariant m_subject;
};
