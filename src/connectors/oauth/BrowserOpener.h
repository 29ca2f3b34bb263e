#pragma once

#include <QUrl>

// Opens a web address in the presenter's default browser. Injected into the
// sign-ins so tests can play the browser.
class BrowserOpener
{
public:
    virtual ~BrowserOpener() = default;
    // False when the desktop reports that nothing opened it.
    virtual bool open(const QUrl &url) = 0;
};

// The desktop's default handler for web addresses (QDesktopServices::openUrl).
class DesktopBrowserOpener final : public BrowserOpener
{
public:
    bool open(const QUrl &url) override;
};
