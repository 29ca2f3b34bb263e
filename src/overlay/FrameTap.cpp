#include "overlay/FrameTap.h"

#include "platform/base/Clock.h"

#include <QQuickWidget>
#include <QQuickWindow>
#include <QWidget>

FrameTap::FrameTap(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

FrameTap::~FrameTap() = default;

void FrameTap::setView(QWidget *view)
{
    m_view = view;
    m_rendered = true;
    updateTicking();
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
    return m_timer && m_timer->isActive();
}

void FrameTap::updateTicking()
{
    const bool wanted = m_view && m_consumer;
    if (wanted == ticking())
        return;
    if (!wanted) {
        m_timer->stop();
        return;
    }
    if (!m_timer) {
        m_timer = m_clock.createTimer(this);
        connect(m_timer.get(), &Timer::timeout, this, &FrameTap::tick);
    }
    m_timer->start(interval);
}

void FrameTap::reset()
{
    m_probe.reset();
    m_rendered = true;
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
    if (!quick)
        return;
    // The quick widget renders on this thread; the flag keeps the handler
    // right should the engine ever render elsewhere.
    connect(
        quick->quickWindow(), &QQuickWindow::afterRendering, this,
        [this] {
            if (!m_grabbing)
                m_rendered = true;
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
    m_grabbing = true;
    // The framebuffer keeps the page's alpha, which a widget grab would lose.
    QImage picture = quick->grabFramebuffer();
    m_grabbing = false;
    return picture;
}

void FrameTap::tick()
{
    follow(quickWidget());
    if (!m_consumer || !m_rendered.exchange(false))
        return;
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
