#include "connectors/oauth/BrowserOpener.h"

#include <QDesktopServices>

bool DesktopBrowserOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
