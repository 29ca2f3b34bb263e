#include "overlay/pageengine/WebPageEngine.h"

#include "overlay/pageengine/OverlayPage.h"

#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

// --- The scheme ---------------------------------------------------------------------

BundleSchemeJobs::BundleSchemeJobs(PageEngine::Serve serve, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent), m_serve(std::move(serve))
{
}

void BundleSchemeJobs::registerScheme()
{
    const QByteArray name(BundleSchemeHandler::scheme);
    if (QWebEngineUrlScheme::schemeByName(name).name() == name)
        return;
    QWebEngineUrlScheme kestro(name);
    // Host syntax gives kestro://bundle and kestro://preview origins of their own,
    // so a preview page can never script the card page.
    kestro.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    kestro.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // Secure, so the page is a secure context and may call the backend over https.
    kestro.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(kestro);
}

void BundleSchemeJobs::requestStarted(QWebEngineUrlRequestJob *job)
{
    const BundleSchemeHandler::Response response = m_serve(job->requestUrl());
    // This engine takes only a content type and a body, so the failures map to
    // its refusals and the other headers cannot be sent.
    if (response.status == 403) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (response.status != 200) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray contentType;
    for (const auto &header : response.headers) {
        if (header.first.compare("Content-Type", Qt::CaseInsensitive) == 0)
            contentType = header.second;
    }
    auto *body = new QBuffer(job);
    body->setData(response.body);
    body->open(QIODevice::ReadOnly);
    job->reply(contentType, body);
}

// --- The engine ---------------------------------------------------------------------

WebPageEngine::WebPageEngine(QObject *bridge, Serve serve, Hooks hooks) : m_hooks(std::move(hooks))
{
    m_jobs = std::make_unique<BundleSchemeJobs>(std::move(serve));
    m_profile = std::make_unique<QWebEngineProfile>(); // no storage name: nothing outlives the process
    m_profile->installUrlSchemeHandler(BundleSchemeHandler::scheme, m_jobs.get());

    m_page = std::make_unique<OverlayPage>(m_profile.get());
    m_page->setBackgroundColor(Qt::transparent);

    m_channel = std::make_unique<QWebChannel>();
    m_channel->registerObject(QStringLiteral("kestroBridge"), bridge);
    m_page->setWebChannel(m_channel.get(), QWebEngineScript::MainWorld);

    connect(m_page.get(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            if (m_hooks.loadSucceeded)
                m_hooks.loadSucceeded();
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            if (m_hooks.loadFailed)
                m_hooks.loadFailed(info.url(), info.errorString());
        }
    });
    connect(m_page.get(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                if (m_hooks.rendererCrashed)
                    m_hooks.rendererCrashed();
            });

    m_view = std::make_unique<QWebEngineView>();
    // Never on screen, but shown, so the page keeps painting; translucent, so a
    // snapshot keeps the page's alpha.
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    m_view->setAttribute(Qt::WA_TranslucentBackground);
    m_view->setAttribute(Qt::WA_ShowWithoutActivating);
    m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_view->setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    m_view->setPage(m_page.get());
    m_view->setFixedSize(pageWidth, pageHeight);
    m_view->move(-20000, -20000);
    // Nothing ever shows the view's window, so its widgets are never painted
    // into the window's picture: the page is read from its drawing widget.
    m_view->installEventFilter(this);
    // The engine adds its drawing widget to the view on the page's first load,
    // and a widget added to a view already shown maps the view's window (Qt
    // ignores WA_DontShowOnScreen there), where a window manager lists it and a
    // desktop may show it. Added while the view is hidden, it maps nothing.
    m_page->setUrl(QUrl(QStringLiteral("about:blank")));
    m_view->show();
}

WebPageEngine::~WebPageEngine()
{
    // The page goes before its profile, and both before the scheme handler.
    m_view.reset();
    m_page.reset();
    m_channel.reset();
    m_profile.reset();
    m_jobs.reset();
}

bool WebPageEngine::eventFilter(QObject *watched, QEvent *event)
{
    // The window's own painting, a whole page's worth for every frame the
    // engine draws, would fill a picture that no screen ever shows.
    if (watched == m_view.get() && event->type() == QEvent::UpdateRequest)
        return true;
    return QObject::eventFilter(watched, event);
}

QWidget *WebPageEngine::view() const
{
    return m_view.get();
}

void WebPageEngine::load(const QUrl &url, const QList<Script> &scripts)
{
    QWebEngineScriptCollection &collection = m_page->scripts();
    collection.clear();
    for (const Script &script : scripts) {
        QWebEngineScript injected;
        injected.setName(script.name);
        injected.setInjectionPoint(QWebEngineScript::DocumentCreation);
        injected.setWorldId(QWebEngineScript::MainWorld);
        injected.setRunsOnSubFrames(false);
        injected.setSourceCode(script.source);
        collection.insert(injected);
    }
    m_page->setAllowedOrigin(url);
    m_page->load(url);
}

void WebPageEngine::stop()
{
    m_page->triggerAction(QWebEnginePage::Stop);
}

bool WebPageEngine::showsAllowedOrigin() const
{
    return m_page->showsAllowedOrigin();
}

void WebPageEngine::runJavaScript(const QString &expression, std::function<void(const QVariant &)> result)
{
    if (result)
        m_page->runJavaScript(expression, std::move(result));
    else
        m_page->runJavaScript(expression);
}

QString WebPageEngine::channelScript() const
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// --- The module's object -----------------------------------------------------------------

std::unique_ptr<PageEngine> WebPageEngineFactory::create(QObject *bridge, PageEngine::Serve serve, PageEngine::Hooks hooks)
{
    BundleSchemeJobs::registerScheme();
    return std::make_unique<WebPageEngine>(bridge, std::move(serve), std::move(hooks));
}

#include "moc_WebPageEngine.cpp"
