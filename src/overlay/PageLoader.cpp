#include "overlay/PageLoader.h"

#include "overlay/BundleSchemeHandler.h"
#include "overlay/OverlayLog.h"
#include "overlay/OverlayPage.h"
#include "platform/base/Clock.h"

#include <QApplication>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>

PageLoader::PageLoader(BundleSchemeHandler &scheme, Clock &clock, QObject *parent)
    : QObject(parent), m_scheme(scheme), m_clock(clock)
{
}

PageLoader::~PageLoader()
{
    // The page goes before its profile, and both before the scheme handler.
    m_view.reset();
    m_page.reset();
    m_channel.reset();
    m_profile.reset();
}

bool PageLoader::build(QObject *bridge)
{
    if (m_view)
        return true;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcOverlay, "the card page needs a widget application; it stays unloaded");
        return false;
    }
    m_profile = std::make_unique<QWebEngineProfile>(); // no storage name: nothing outlives the process
    m_profile->installUrlSchemeHandler(BundleSchemeHandler::scheme, &m_scheme);

    m_page = std::make_unique<OverlayPage>(m_profile.get());
    m_page->setBackgroundColor(Qt::transparent);

    m_channel = std::make_unique<QWebChannel>();
    m_channel->registerObject(QStringLiteral("kestroBridge"), bridge);
    m_page->setWebChannel(m_channel.get(), QWebEngineScript::MainWorld);

    connect(m_page.get(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (!m_loading)
            return;
        // A load that a newer one (or the time-out) broke off reports itself as
        // stopped, possibly after the newer one began: only an end counts. The
        // engine may report the success under the address it ended up at.
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            answered();
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.url() == m_url) {
            m_loading = false;
            m_timeout->stop();
            emit loadFailed(info.errorString());
        }
    });
    connect(m_page.get(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) { emit rendererCrashed(); });

    m_timeout = m_clock.createTimer(this);
    m_timeout->setSingleShot(true);
    connect(m_timeout.get(), &Timer::timeout, this, &PageLoader::timedOut);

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
    // The engine adds its drawing widget to the view on the page's first load,
    // and a widget added to a view already shown maps the view's window (Qt
    // ignores WA_DontShowOnScreen there), where a window manager lists it and a
    // desktop may show it. Added while the view is hidden, it maps nothing.
    m_page->setUrl(QUrl(QStringLiteral("about:blank")));
    m_view->show();
    // A renderer that starts again brings a new drawing widget: take a window
    // that got mapped back off the screen.
    if (QWindow *window = m_view->windowHandle()) {
        connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible || !m_view)
                return;
            qCDebug(lcOverlay, "the card view's window was mapped; unmapping it");
            QMetaObject::invokeMethod(
                this, [this] { unmapView(); }, Qt::QueuedConnection);
        });
    }
    unmapView();
    return true;
}

void PageLoader::unmapView()
{
    if (!m_view || !m_view->windowHandle() || !m_view->windowHandle()->isVisible())
        return;
    // Hiding and showing again goes the way of WA_DontShowOnScreen: the widget
    // is visible (the page keeps painting) and its window is not.
    m_view->hide();
    m_view->show();
}

void PageLoader::load(const QUrl &url, const QList<Script> &scripts)
{
    if (!m_view)
        return;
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
    m_url = url;
    m_loading = true;
    m_page->setAllowedOrigin(url);
    m_page->load(url);
    m_timeout->start(loadTimeout);
}

void PageLoader::answered()
{
    m_loading = false;
    if (m_timeout)
        m_timeout->stop();
}

void PageLoader::timedOut()
{
    if (!m_loading)
        return;
    m_loading = false;
    // Stopping reports the load as stopped, which is not a failure of its own.
    m_page->triggerAction(QWebEnginePage::Stop);
    emit loadFailed(QStringLiteral("no answer within %1 s").arg(loadTimeout.count()));
}
