#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QQuickWindow>

namespace TestSupport {

// A windowing system that maps the app's windows but never lets them draw, as a
// Wayland compositor does for a window on another workspace: no expose, and no
// go-ahead for a frame. For as long as it lives.
class NeverDrawn : public QObject
{
public:
    NeverDrawn() { QCoreApplication::instance()->installEventFilter(this); }
    ~NeverDrawn() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return qobject_cast<QQuickWindow *>(watched) &&
               (event->type() == QEvent::Expose || event->type() == QEvent::UpdateRequest);
    }
};

} // namespace TestSupport
