#pragma once

#include "overlay/PageEngine.h"

#include <QUrl>
#include <QWebEnginePage>

#include <optional>

// The card page's web page: it stays on the origin it was loaded from (the
// injected configuration carries the device token, so the main frame may not be
// navigated anywhere else), opens no windows, and keeps the page's console text
// out of the system log.
class OverlayPage : public QWebEnginePage
{
    Q_OBJECT

public:
    using QWebEnginePage::QWebEnginePage;

    // The origin the main frame may show; nothing refuses every navigation.
    void setAllowedOrigin(const std::optional<QUrl> &url) { m_allowed = url; }
    bool showsAllowedOrigin() const { return m_allowed && PageEngine::sameOrigin(url(), *m_allowed); }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

private:
    std::optional<QUrl> m_allowed;
};
