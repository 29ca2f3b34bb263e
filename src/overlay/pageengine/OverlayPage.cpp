#include "overlay/pageengine/OverlayPage.h"

bool OverlayPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    // Frames (preview pages among them) get no bridge and no configuration, so
    // only the main frame is held to the page's origin.
    if (!isMainFrame)
        return true;
    return m_allowed && PageEngine::sameOrigin(url, *m_allowed);
}

void OverlayPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &)
{
    // Page text reaches the session log only through the page's "log" messages.
}

#include "moc_OverlayPage.cpp"
