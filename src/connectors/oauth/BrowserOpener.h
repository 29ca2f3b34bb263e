#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Opens a web address in the presenter's default browser. Injected into the
// sign-ins so tests can play the browser.
class BrowserOpener
{
public:
    // Runs when the desktop answers that the address could not be opened; never
    // once it was, and never within open() itself.
    using NotOpened = std::function<void()>;

    virtual ~BrowserOpener() = default;
    virtual void open(const QUrl &url, NotOpened notOpened = {}) = 0;
};

// The desktop's opener of web addresses, xdg-open. Its exit status is its answer:
// 0 once the browser has the address, anything else (no browser to be found, one
// that failed) or an opener that can't be started is "not opened". A browser that
// xdg-open runs in the foreground keeps it running; that counts as opened until
// it says otherwise.
class DesktopBrowserOpener final : public BrowserOpener
{
public:
    explicit DesktopBrowserOpener(QString program = QStringLiteral("xdg-open")) : m_program(std::move(program)) {}

    void open(const QUrl &url, NotOpened notOpened = {}) override;

private:
    QString m_program;
};
