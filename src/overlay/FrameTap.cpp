#include "overlay/FrameTap.h"

#include "platform/base/Clock.h"

#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>

FrameTap::FrameTap(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

FrameTap::~FrameTap() = default;

void FrameTap::setView(QWidget *view)
{
    if (m_view != view) {
        if (m_view)
            m_view->removeEventFilter(this);
        // The engine adds a new drawing widget to the view when its renderer
        // starts again; ticks that rest must wake to follow it.
        if (view)
            view->installEventFilter(this);
    }
    m_view = view;
    m_rendered = true;
    updateTicking();
}

bool FrameTap::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::ChildAdded) {
        m_rendered = true;
        wake();
    }
    return QObject::eventFilter(watched, event);
}

void FrameTap::setConsumer(Consumer consumer)
{
    const bool had = bool(m_consumer);
    m_consumer = std::move(consumer);
    // A new consumer has seen nothing yet: it gets the page as it stands.
    if (m_consumer && !had)
        reset();
    updateTicking();
}

bool FrameTap::ticking() const
{
    return m_timer && (m_timer->isActive() || m_resting);
}

void FrameTap::updateTicking()
{
    const bool wanted = m_view && m_consumer;
    if (wanted == ticking()) {
        wake();
        return;
    }
    if (!wanted) {
        m_timer->stop();
        m_resting = false;
        return;
    }
    if (!m_timer) {
        m_timer = m_clock.createTimer(this);
        connect(m_timer.get(), &Timer::timeout, this, &FrameTap::tick);
    }
    m_beat = m_clock.uptime();
    m_resting = false;
    m_offBeat = false;
    m_timer->start(interval);
}

void FrameTap::wake()
{
    if (!m_resting || !m_rendered)
        return;
    m_resting = false;
    // The next tick of the beat the ticks kept before they rested: a page
    // read a moment after it renders, as when they never rest.
    const double step = std::chrono::duration<double>(interval).count();
    const double since = std::max(0.0, m_clock.uptime() - m_beat);
    const double until = step * (std::floor(since / step) + 1) - since;
    m_offBeat = true;
    m_timer->start(std::chrono::milliseconds(std::max<qint64>(1, qint64(std::ceil(until * 1000)))));
}

void FrameTap::reset()
{
    m_probe.reset();
    m_rendered = true;
    wake();
}

void FrameTap::blank()
{
    reset();
    if (m_consumer)
        m_consumer(std::nullopt);
}

QQuickWidget *FrameTap::quickWidget() const
{
    if (!m_view)
        return nullptr;
    // The web view draws the page through a Qt Quick widget; the engine makes a
    // new one when its renderer starts again.
    if (auto *quick = qobject_cast<QQuickWidget *>(m_view->focusProxy()))
        return quick;
    return m_view->findChild<QQuickWidget *>();
}

void FrameTap::follow(QQuickWidget *quick)
{
    if (quick == m_followed)
        return;
    if (m_followed)
        disconnect(m_followed->quickWindow(), nullptr, this, nullptr);
    m_followed = quick;
    m_rendered = true;
    m_everRendered = false;
    if (!quick)
        return;
    // The engine makes the widget's clear colour the background the page
    // reports, and does not always follow when the page changes it: a
    // translucent background would be laid under each later frame (a blue
    // page over the green it once had). The page's own pixels, alpha and
    // all, are what the camera shows, so the widget clears to nothing.
    QQuickWindow *window = quick->quickWindow();
    const auto clearToNothing = [window] {
        if (window->color().alpha() != 0)
            window->setColor(Qt::transparent);
    };
    clearToNothing();
    connect(window, &QQuickWindow::colorChanged, this, clearToNothing, Qt::DirectConnection);
    // The quick widget renders on this thread; the flag keeps the handler
    // right should the engine ever render elsewhere.
    connect(
        window, &QQuickWindow::afterRendering, this,
        [this] {
            m_everRendered = true;
            if (m_grabbing)
                return;
            m_rendered = true;
            if (QThread::currentThread() == thread())
                wake();
            else
                QMetaObject::invokeMethod(this, &FrameTap::wake, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

QImage FrameTap::grabPage()
{
    QQuickWidget *quick = quickWidget();
    follow(quick);
    if (!quick)
        return {};
    ++m_grabs;
    const qreal ratio = quick->devicePixelRatio();
    const QSize size = quick->size() * ratio;
    // Until the tap has seen the widget render, it may have no picture of
    // the page yet: the page is rendered for the read as anywhere else.
    if (quick->quickWindow()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software && !size.isEmpty() &&
        m_everRendered) {
        // In software the widget keeps the picture it rendered last and paints
        // it as it is. Painted over a clear picture, it is the same as the
        // framebuffer, without rendering the page once more into a fresh
        // picture that the system maps, faults in and frees on every read. A
        // picture is painted again only once nobody else holds it: the
        // compositor keeps the latest one and reads it on its own thread.
        QImage *picture = nullptr;
        for (QImage &kept : m_pictures) {
            if (kept.size() == size && kept.isDetached()) {
                // The render thread's last reads of it come before its
                // release of the picture, and so before this drawing.
                std::atomic_thread_fence(std::memory_order_acquire);
                picture = &kept;
                break;
            }
        }
        if (!picture) {
            m_pictures.append(QImage(size, QImage::Format_ARGB32_Premultiplied));
            // Beyond three the oldest is let go, to whoever still holds it.
            while (m_pictures.size() > 3)
                m_pictures.removeFirst();
            picture = &m_pictures.last();
        }
        picture->setDevicePixelRatio(ratio);
        // The widget's picture replaces what the kept one held, alpha and
        // all: the same pixels as laid over a clear one, without clearing
        // it first and weighing each pixel against what is under it.
        // Drawing changes its cache key, which tells the compositor that it
        // is another picture.
        QPainter painter(picture);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        m_grabbing = true;
        quick->render(&painter, QPoint(), QRegion(), {});
        m_grabbing = false;
        painter.end();
        return *picture;
    }
    m_grabbing = true;
    // The framebuffer keeps the page's alpha, which a widget grab would lose.
    QImage picture = quick->grabFramebuffer();
    m_grabbing = false;
    return picture;
}

void FrameTap::tick()
{
    if (m_offBeat) {
        // Back on the beat: the whole interval from here on.
        m_offBeat = false;
        if (m_timer && m_timer->isActive())
            m_timer->start(interval);
    }
    follow(quickWidget());
    if (!m_consumer || !m_rendered.exchange(false)) {
        // Nothing new to read: the ticks rest until the page renders again.
        if (m_consumer && m_view && m_timer && m_timer->isActive()) {
            m_timer->stop();
            m_resting = true;
        }
        return;
    }
    // One picture serves both the probe and, after a change, the frame.
    const QImage picture = grabPage();
    if (!m_probe.check(picture))
        return;
    const std::optional<QImage> frame = OverlayFrames::frame(picture);
    // A blank or missing picture is sent again after the page's next render.
    if (!frame)
        m_probe.reset();
    m_consumer(frame);
}

#include "moc_FrameTap.cpp"
