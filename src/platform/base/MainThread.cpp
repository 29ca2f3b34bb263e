/*
 * Hands work to the application object's thread as a queued call, with that object as its context.
 */
#include "platform/base/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace MainThread {

void post(std::function<void()> work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace MainThread
