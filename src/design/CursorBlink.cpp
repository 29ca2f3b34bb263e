#include "CursorBlink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CursorBlink::CursorBlink(std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    if (m_flashTime <= 0)
        return;
    m_timer.setSingleShot(true);
    m_timer.setInterval(timeout);
    connect(&m_timer, &QTimer::timeout, this, &CursorBlink::settle);
    // A field that takes the focus, by a click or by the page that shows it,
    // blinks again.
    connect(qGuiApp, &QGuiApplication::focusObjectChanged, this, &CursorBlink::wake);
    qGuiApp->installEventFilter(this);
    m_timer.start();
}

CursorBlink::~CursorBlink()
{
    if (m_flashTime > 0)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CursorBlink::isBlinking() const
{
    return QGuiApplication::styleHints()->cursorFlashTime() > 0;
}

bool CursorBlink::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
        wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CursorBlink::wake()
{
    // One event reaches the filter once per object it passes through: only a
    // still cursor needs the style hint written.
    if (!isBlinking())
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    m_timer.start();
}

void CursorBlink::settle()
{
    // A flash time of 0 shows the cursor steadily.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

#include "moc_CursorBlink.cpp"
