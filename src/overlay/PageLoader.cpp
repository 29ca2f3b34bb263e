#include "overlay/PageLoader.h"

#include "overlay/BundleSchemeHandler.h"
#include "overlay/OverlayLog.h"
#include "platform/base/Modules.h"
#include "platform/base/Clock.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QPointer>
#include <QWidget>
#include <QWindow>

// Qt's own (exported, without a public header): the context every GL context
// made after it shares its textures with.
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

// The web engine hands its frames to Qt through a GL context shared with Qt's:
// made here, just before the module opens (whose libraries look for it as they
// load), and not by the application object at start, where it would load the
// GL driver before the window. It lives as long as the process, like the module.
void ensureSharedGLContext()
{
    if (qt_gl_global_share_context())
        return;
    auto *context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create())
        qCWarning(lcOverlay, "no shared OpenGL context: the card page draws without the GPU");
    qt_gl_set_global_share_context(context);
    // The engine draws through GL only when the attribute is set as well; set
    // now, Qt warns that it belongs before the application object, which holds
    // for the context the attribute makes there, not for this one.
    static QtMessageHandler forward = nullptr;
    forward = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &where, const QString &message) {
        if (forward && !message.contains(QLatin1String("AA_ShareOpenGLContexts")))
            forward(type, where, message);
    });
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(forward);
}

// The module stays loaded for the rest of the process once opened: the engine
// keeps threads and handlers of its own that an unload would pull from under it.
PageEngineFactory *engineFactory()
{
    static PageEngineFactory *factory = [] {
        ensureSharedGLContext();
        QString why;
        auto *found = Modules::open<PageEngineFactory>(PageLoader::moduleCandidates(), why);
        if (!found)
            qCCritical(lcOverlay, "the card page's web engine module did not load: %s", qUtf8Printable(why));
        return found;
    }();
    return factory;
}

} // namespace

QStringList PageLoader::moduleCandidates()
{
    return Modules::candidates(QStringLiteral(KESTRO_PAGE_ENGINE_FILE), QStringLiteral(KESTRO_BUILD_DIR),
                               QStringLiteral(KESTRO_PAGE_ENGINE_BUILD_DIR));
}

PageLoader::PageLoader(BundleSchemeHandler &scheme, Clock &clock, QObject *parent)
    : QObject(parent), m_scheme(scheme), m_clock(clock)
{
}

PageLoader::~PageLoader()
{
    // The engine (page, profile and all) goes before the scheme handler.
    m_engine.reset();
}

QWidget *PageLoader::view() const
{
    return m_engine ? m_engine->view() : nullptr;
}

bool PageLoader::build(QObject *bridge)
{
    if (m_engine)
        return true;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcOverlay, "the card page needs a widget application; it stays unloaded");
        return false;
    }
    PageEngineFactory *factory = engineFactory();
    if (!factory)
        return false;

    QPointer<PageLoader> self(this);
    PageEngine::Hooks hooks;
    hooks.loadSucceeded = [self] {
        // A load that a newer one (or the time-out) broke off reports itself as
        // stopped, possibly after the newer one began: only an end counts. The
        // engine may report the success under the address it ended up at.
        if (self && self->m_loading)
            self->answered();
    };
    hooks.loadFailed = [self](const QUrl &url, const QString &error) {
        if (self)
            self->failed(url, error);
    };
    hooks.rendererCrashed = [self] {
        if (self)
            emit self->rendererCrashed();
    };
    BundleSchemeHandler *scheme = &m_scheme;
    m_engine = factory->create(
        bridge, [scheme](const QUrl &url) { return scheme->serve(url); }, std::move(hooks));

    m_timeout = m_clock.createTimer(this);
    m_timeout->setSingleShot(true);
    connect(m_timeout.get(), &Timer::timeout, this, &PageLoader::timedOut);

    // A renderer that starts again brings a new drawing widget: take a window
    // that got mapped back off the screen.
    if (QWindow *window = view()->windowHandle()) {
        connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible || !m_engine)
                return;
            qCDebug(lcOverlay, "the card view's window was mapped; unmapping it");
            QMetaObject::invokeMethod(
                this, [this] { unmapView(); }, Qt::QueuedConnection);
        });
    }
    unmapView();
    return true;
}

void PageLoader::unbuild()
{
    if (!m_engine)
        return;
    m_loading = false;
    m_timeout.reset();
    m_engine.reset();
}

void PageLoader::unmapView()
{
    QWidget *widget = view();
    if (!widget || !widget->windowHandle() || !widget->windowHandle()->isVisible())
        return;
    // Hiding and showing again goes the way of WA_DontShowOnScreen: the widget
    // is visible (the page keeps painting) and its window is not.
    widget->hide();
    widget->show();
}

void PageLoader::load(const QUrl &url, const QList<Script> &scripts)
{
    if (!m_engine)
        return;
    m_url = url;
    m_loading = true;
    m_engine->load(url, scripts);
    m_timeout->start(loadTimeout);
}

void PageLoader::answered()
{
    m_loading = false;
    if (m_timeout)
        m_timeout->stop();
}

void PageLoader::failed(const QUrl &url, const QString &error)
{
    if (!m_loading || url != m_url)
        return;
    m_loading = false;
    m_timeout->stop();
    emit loadFailed(error);
}

void PageLoader::timedOut()
{
    if (!m_loading)
        return;
    m_loading = false;
    // Stopping reports the load as stopped, which is not a failure of its own.
    m_engine->stop();
    emit loadFailed(QStringLiteral("no answer within %1 s").arg(loadTimeout.count()));
}

#include "moc_PageLoader.cpp"
