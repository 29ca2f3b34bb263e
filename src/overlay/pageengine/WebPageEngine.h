#pragma once

#include "overlay/PageEngine.h"

#include <QObject>
#include <QWebEngineUrlSchemeHandler>

#include <memory>

class OverlayPage;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

// Hands the engine's "kestro" requests to the bundle server and turns its
// answers into the engine's replies.
class BundleSchemeJobs : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    explicit BundleSchemeJobs(PageEngine::Serve serve, QObject *parent = nullptr);

    // Registers the scheme with the engine's URL parser and security model; the
    // engine takes schemes only before it makes its first profile.
    static void registerScheme();

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    PageEngine::Serve m_serve;
};

// The card page on Qt WebEngine: an off-the-record profile, the page, the web
// channel and a 1280×720 view that is shown but never on screen.
class WebPageEngine : public QObject, public PageEngine
{
    Q_OBJECT

public:
    WebPageEngine(QObject *bridge, Serve serve, Hooks hooks);
    ~WebPageEngine() override;

    QWidget *view() const override;
    void load(const QUrl &url, const QList<Script> &scripts) override;
    void stop() override;
    bool showsAllowedOrigin() const override;
    void runJavaScript(const QString &expression, std::function<void(const QVariant &)> result) override;
    QString channelScript() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Hooks m_hooks;
    std::unique_ptr<BundleSchemeJobs> m_jobs;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<OverlayPage> m_page;
    std::unique_ptr<QWebEngineView> m_view;
    std::unique_ptr<QWebChannel> m_channel;
};

// The module's exported object, found by its interface.
class WebPageEngineFactory : public QObject, public PageEngineFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KestroPageEngineFactory_iid)
    Q_INTERFACES(PageEngineFactory)

public:
    std::unique_ptr<PageEngine> create(QObject *bridge, PageEngine::Serve serve, PageEngine::Hooks hooks) override;
};
