/*
 * Runs the preview's window from its first show to the end of the app. show() builds it from QML,
 * after which the window's own signals drive the rest: size changes save the frame, restart the
 * quiet timer and queue followWidth, while the view reports its layout through layoutChanged,
 * which queues fitHeight. m_adjusting marks the window's own corrections so that they don't count
 * as the presenter's resizing. Visibility changes save the frame on hiding and feed onOpenChanged.
 */
#include "camera/PreviewWindow.h"

#include "camera/CameraLog.h"
#include "camera/PreviewWindowLayout.h"
#include "platform/base/Preferences.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

namespace {
PreviewWindow *g_shared = nullptr;

// Maximised and full screen count as open too, so moving between those and a normal window is no
// opening or closing.
bool isOpen(QWindow::Visibility visibility)
{
    return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
}
} // namespace

PreviewWindow::PreviewWindow(Preferences &prefs, QObject *parent) : QObject(parent), m_prefs(prefs)
{
    // The first instance built becomes the shared one; a later one neither replaces it nor clears
    // it when destroyed.
    if (!g_shared)
        g_shared = this;
}

PreviewWindow::~PreviewWindow()
{
    if (g_shared == this)
        g_shared = nullptr;
    // Deleted here, in the destructor's body, because m_engine is destroyed only after it, and the
    // window's QML objects must go before their engine.
    delete m_window;
}

PreviewWindow *PreviewWindow::shared()
{
    return g_shared;
}

// QML calls this to get the singleton, so the app must have built its PreviewWindow before any QML
// uses it.
PreviewWindow *PreviewWindow::create(QQmlEngine *, QJSEngine *)
{
    PreviewWindow *window = shared();
    Q_ASSERT(window);
    // Without this the QML engine would take ownership of the singleton and delete an object that
    // belongs to the app.
    QJSEngine::setObjectOwnership(window, QJSEngine::CppOwnership);
    return window;
}

void PreviewWindow::setSources(QObject *compositor, QObject *overlay)
{
    // Both are held as QPointer, so they read as null once the objects are destroyed elsewhere.
    m_compositor = compositor;
    m_overlay = overlay;
    emit sourcesChanged();
}

void PreviewWindow::setMeetingOpen(bool open)
{
    if (open == m_meetingOpen)
        return;
    m_meetingOpen = open;
    emit meetingOpenChanged();
}

void PreviewWindow::setPractice(bool practice)
{
    if (practice == m_practice)
        return;
    m_practice = practice;
    emit practiceChanged();
}

void PreviewWindow::setCameraModule(PreviewNotice::Module module)
{
    if (module == m_cameraModule)
        return;
    m_cameraModule = module;
    emit cameraModuleChanged();
}

void PreviewWindow::show()
{
    if (!m_window && !makeWindow())
        return;
    if (m_window->visibility() == QWindow::Minimized)
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    // A Wayland compositor may keep the focus where it is; the window is up either way.
    m_window->requestActivate();
    // A window going from hidden to shown is reported here and not by visibilityChanged, which
    // reports only a return from minimised.
    tellOpen(true);
}

// Leaves m_window and m_engine null on failure, so the next show() tries again from the start.
bool PreviewWindow::makeWindow()
{
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Kestro/Camera/PreviewWindowView.qml")));
    // The controller is passed as an initial property so that it is already there when the view's
    // bindings are first evaluated.
    QObject *object = component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(this)}});
    m_window = qobject_cast<QQuickWindow *>(object);
    if (!m_window) {
        qCCritical(lcPreview, "preview window: %s", qUtf8Printable(component.errorString()));
        // The root may exist and yet not be a QQuickWindow; it is deleted before the engine that
        // made it.
        delete object;
        m_engine.reset();
        return false;
    }
    const double minimumWidth = PreviewWindowLayout::minimumContentWidth();
    m_window->setMinimumSize(QSize(int(minimumWidth), int(PreviewWindowLayout::standardHeight(minimumWidth))));
    // Placed before the signals are connected, so the initial geometry is neither written back to
    // the preferences nor taken for a resize by the presenter.
    placeWindow();

    m_liveResize = new QTimer(this);
    m_liveResize->setSingleShot(true);
    m_liveResize->setInterval(liveResizeQuiet);
    // Content changes that arrive during a live resize are skipped by fitHeight; the timer's end
    // makes up for them.
    connect(m_liveResize, &QTimer::timeout, this, &PreviewWindow::fitHeight);
    for (auto signal : {&QWindow::widthChanged, &QWindow::heightChanged})
        connect(m_window, signal, this, &PreviewWindow::sizeChanged);
    for (auto signal : {&QWindow::xChanged, &QWindow::yChanged})
        connect(m_window, signal, this, &PreviewWindow::saveFrame);
    connect(m_window, &QWindow::visibilityChanged, this, &PreviewWindow::visibilityChanged);
    return true;
}

// The saved geometry as it stands; without one, the default size for the
// primary screen, centred on it.
void PreviewWindow::placeWindow()
{
    const QVariant saved = m_prefs.value(QLatin1String(frameKey));
    // A missing value, one of another type or an empty rectangle all fall through to the default
    // size.
    if (saved.metaType() == QMetaType::fromType<QRect>() && saved.toRect().isValid()) {
        m_window->setGeometry(saved.toRect());
        return;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    const std::optional<QSizeF> visible = screen ? std::optional<QSizeF>(screen->availableGeometry().size()) : std::nullopt;
    const double width = PreviewWindowLayout::defaultWidth(visible);
    QRect frame(0, 0, int(width), int(PreviewWindowLayout::standardHeight(width)));
    if (screen)
        frame.moveCenter(screen->availableGeometry().center());
    m_window->setGeometry(frame);
}

bool PreviewWindow::inLiveResize() const
{
    return m_liveResize && m_liveResize->isActive();
}

// The presenter resized the window: the height follows the width, whatever
// height the resize proposed. The size is corrected once the resize has landed.
void PreviewWindow::sizeChanged()
{
    saveFrame();
    // The frame is saved even for the window's own corrections, but those start no timer and queue
    // no further correction.
    if (m_adjusting)
        return;
    m_liveResize->start();
    // Queued because width and height signal separately: a resize that changes both is corrected
    // after the two have been set, not halfway between them.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<PreviewWindow>(this)] {
            if (self)
                self->followWidth();
        },
        Qt::QueuedConnection);
}

void PreviewWindow::followWidth()
{
    // The chrome is zero because QWindow's size already leaves out the window frame. m_below keeps
    // room for a notice, so a resize doesn't cut it off.
    const QSizeF size = PreviewWindowLayout::resized(m_window->size(), QSizeF(0, 0), m_below);
    if (size.toSize() != m_window->size()) {
        m_adjusting = true;
        m_window->resize(size.toSize());
        m_adjusting = false;
    }
}

// Records both what the notice adds beyond the standard height, for later resizes, and the full
// height, for fitHeight. The fit is queued so that the window isn't resized while the view is
// still reporting its layout.
void PreviewWindow::layoutChanged(double height, double width)
{
    m_below = PreviewWindowLayout::below(height, width);
    m_laidOut = height;
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<PreviewWindow>(this)] {
            if (self)
                self->fitHeight();
        },
        Qt::QueuedConnection);
}

void PreviewWindow::fitHeight()
{
    // Fitting during a live resize would work against the drag.
    if (!m_window || inLiveResize())
        return;
    if (const auto fitted = PreviewWindowLayout::fitHeight(m_window->geometry(), m_laidOut)) {
        m_adjusting = true;
        m_window->setGeometry(*fitted);
        m_adjusting = false;
    }
}

// On every move and resize, and when the window closes.
void PreviewWindow::saveFrame()
{
    // A minimised window's geometry is left out, so the last usable one stays saved.
    if (m_window && m_window->visibility() != QWindow::Minimized)
        m_prefs.setValue(QLatin1String(frameKey), m_window->geometry());
}

void PreviewWindow::visibilityChanged(QWindow::Visibility visibility)
{
    const QWindow::Visibility before = m_visibility;
    m_visibility = visibility;
    if (visibility == QWindow::Hidden)
        saveFrame();
    if (isOpen(before) && !isOpen(visibility))
        tellOpen(false);
    else if (before == QWindow::Minimized && isOpen(visibility))
        tellOpen(true);
}

// The callback runs from the event loop, after show() or the visibility handler has returned. It
// is looked up only then, so one set in the meantime is called, and an empty one is skipped.
void PreviewWindow::tellOpen(bool open)
{
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<PreviewWindow>(this), open] {
            if (self && self->onOpenChanged)
                self->onOpenChanged(open);
        },
        Qt::QueuedConnection);
}

#include "moc_PreviewWindow.cpp"
