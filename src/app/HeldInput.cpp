/*
 * Holds back the window's input while the model doesn't yet know its setup, then sends it on in
 * the order it came. The first held event asks the model for a call to deliver; later ones queue
 * behind it. The queue keeps functions that make the events, and each is called just before its
 * event is sent.
 */
#include "app/HeldInput.h"

#include "app/AppModel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QQuickWindow>

namespace {

// What acts: presses, releases, the wheel and keys. A move acts only as part
// of a press held before it.
bool acts(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

// The same event, made when it is sent. A pointer event's point is shared with
// its device's, whose state moves on with each event the window system
// delivers: made now, a press would read as released by the time it is sent.
std::function<std::unique_ptr<QEvent>()> later(const QEvent &event)
{
    if (event.type() == QEvent::Wheel) {
        const auto &wheel = static_cast<const QWheelEvent &>(event);
        return [position = wheel.position(), global = wheel.globalPosition(), pixels = wheel.pixelDelta(),
                angle = wheel.angleDelta(), buttons = wheel.buttons(), modifiers = wheel.modifiers(),
                phase = wheel.phase(), inverted = wheel.inverted(), source = wheel.source(),
                device = wheel.pointingDevice(), timestamp = wheel.timestamp()] {
            auto made = std::make_unique<QWheelEvent>(position, global, pixels, angle, buttons, modifiers, phase,
                                                      inverted, source, device);
            // The constructor takes no timestamp, so the original is set afterwards; the event
            // keeps the time of the input, not of its delivery.
            made->setTimestamp(timestamp);
            return std::unique_ptr<QEvent>(std::move(made));
        };
    }
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        const auto &mouse = static_cast<const QMouseEvent &>(event);
        return [type = mouse.type(), position = mouse.position(), scene = mouse.scenePosition(),
                global = mouse.globalPosition(), button = mouse.button(), buttons = mouse.buttons(),
                modifiers = mouse.modifiers(), device = mouse.pointingDevice(), timestamp = mouse.timestamp()] {
            auto made = std::make_unique<QMouseEvent>(type, position, scene, global, button, buttons, modifiers, device);
            made->setTimestamp(timestamp);
            return std::unique_ptr<QEvent>(std::move(made));
        };
    }
    default:
        // std::function needs a callable that can be copied, which a captured unique_ptr would
        // prevent, so the clone is shared and cloned again for sending.
        return [copy = std::shared_ptr<QEvent>(event.clone())] { return std::unique_ptr<QEvent>(copy->clone()); };
    }
}

} // namespace

HeldInput::HeldInput(QQuickWindow &window, AppModel &model) : m_window(&window), m_model(model)
{
    window.installEventFilter(this);
}

HeldInput::~HeldInput()
{
    // The window may have been destroyed first.
    if (m_window)
        m_window->removeEventFilter(this);
}

bool HeldInput::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || m_delivering)
        return false;
    // With setup unknown, move, press, move, release lets the first move through and holds the
    // other three.
    const bool held = acts(event->type()) || (event->type() == QEvent::MouseMove && !m_held.empty());
    // Once something is queued, new input joins it even if setup has become known meanwhile;
    // otherwise it would overtake the older events.
    if (!held || (m_held.empty() && m_model.knowsSetup()))
        return false;
    // An empty queue marks the start of a batch, so this test comes before the push and deliver is
    // asked for once per batch.
    if (m_held.empty())
        m_model.whenSetupKnown(this, [this] { deliver(); });
    m_held.push_back(later(*event));
    event->accept();
    return true;
}

void HeldInput::deliver()
{
    // Emptied before sending, so the loop walks a list that nothing else can change.
    std::vector<std::function<std::unique_ptr<QEvent>()>> held = std::exchange(m_held, {});
    // sendEvent runs the window's event filters, this one included; the flag lets the replayed
    // events pass.
    m_delivering = true;
    for (const auto &make : held) {
        // Tested before each event, as handling the previous one may have destroyed the window.
        if (!m_window)
            break;
        const std::unique_ptr<QEvent> event = make();
        QCoreApplication::sendEvent(m_window, event.get());
    }
    m_delivering = false;
}
