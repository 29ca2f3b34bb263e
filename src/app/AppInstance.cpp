/*
 * Names the application, builds the services, model and delegate on one another, and launches
 * them, passing links on only when there are some.
 */
#include "app/AppInstance.h"

#include <QApplication>

void AppInstance::nameApplication()
{
    QApplication::setOrganizationName(QStringLiteral("brightloom"));
    QApplication::setApplicationName(QStringLiteral("kestro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillo"));
    QApplication::setDesktopFileName(QStringLiteral("ai.brightloom.kestro"));
    // Closing the last window never quits the app; "Quit Quillo" does.
    QApplication::setQuitOnLastWindowClosed(false);
}

// The model refers to the services member, so it is given that and not the moved-from parameter.
AppInstance::AppInstance(AppServices services_)
    : services(std::move(services_)), model(services), delegate(model), quitOnSignals([this] { model.quit(); })
{
}

void AppInstance::launch(const QList<QUrl> &urls)
{
    delegate.didFinishLaunching();
    if (!urls.isEmpty())
        delegate.openURLs(urls);
}
