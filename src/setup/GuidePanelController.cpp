/*
 * Builds a floating guide window from QML, places it on the primary screen and relays its button
 * signals to actions given by the caller. show() stores the actions and the window together, and
 * close() drops them together, so at most one panel exists at a time. The window pointer doubles
 * as the shown state, so it changes before shownChanged is emitted.
 */
#include "setup/GuidePanelController.h"

#include "setup/SetupLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>

namespace {
const QUrl panelSource(QStringLiteral("qrc:/qt/qml/Kestro/Setup/GuidePanel.qml"));
}

GuidePanelController::GuidePanelController(QObject *parent) : QObject(parent) {}

GuidePanelController::~GuidePanelController()
{
    // The panel is deleted directly, without close() or a signal; a null pointer is harmless here.
    delete m_panel.data();
}

QQmlEngine *GuidePanelController::engine() const
{
    // An engine set from C++ wins; qmlEngine() finds one only if this object was made in QML.
    if (m_engine)
        return m_engine;
    return qmlEngine(this);
}

QPoint GuidePanelController::placement(const QRect &available, const QSize &panelSize)
{
    // On a free area at (0, 30) and 1920 wide, a panel 300 wide goes to x = 1920 - 300 - 4 = 1616,
    // y = 30.
    return {available.x() + available.width() - panelSize.width() - rightGap, available.y()};
}

void GuidePanelController::show(std::function<void()> onReopen, std::function<void()> onClose)
{
    if (m_panel)
        return;
    QQmlEngine *qml = engine();
    if (!qml) {
        qCWarning(lcExtension) << "The guide panel has no QML engine to build it";
        return;
    }
    QQmlComponent component(qml, panelSource);
    QObject *made = component.beginCreate(qml->rootContext());
    if (made) {
        // Set between beginCreate() and completeCreate(), so the panel's bindings and completion
        // handlers already see the controller.
        made->setProperty("controller", QVariant::fromValue<QObject *>(this));
        component.completeCreate();
    }
    auto *window = qobject_cast<QQuickWindow *>(made);
    if (!window) {
        qCWarning(lcExtension) << "The guide panel didn't build:" << component.errorString();
        delete made;
        return;
    }
    // Stored only once the window exists, so a failed build leaves no actions behind.
    m_onReopen = std::move(onReopen);
    m_onClose = std::move(onClose);
    window->setFlags(panelFlags);
    // Qt's X11 window asks the window manager not to focus it as it maps.
    window->setProperty("_q_showWithoutActivating", true);
    // The panel's buttons: its signals carry no arguments, and the actions are C++.
    connect(window, SIGNAL(reopenClicked()), this, SLOT(reopenRequested()));
    // Connected by name because the signals are declared in QML and have no C++ member to point
    // to.
    connect(window, SIGNAL(hideClicked()), this, SLOT(hideRequested()));
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->setPosition(placement(screen->availableGeometry(), window->size()));
    m_panel = window;
    window->show();
    emit shownChanged();
}

void GuidePanelController::show(const QJSValue &onReopen, const QJSValue &onClose)
{
    show([onReopen]() mutable { onReopen.call(); }, [onClose]() mutable { onClose.call(); });
}

void GuidePanelController::close()
{
    if (!m_panel)
        return;
    QQuickWindow *window = m_panel;
    // Forgotten before the window closes, so a nested call to close() returns at once.
    m_panel = nullptr;
    m_onReopen = {};
    m_onClose = {};
    window->close();
    // The close may come from the panel's own button, inside its signal.
    window->deleteLater();
    emit shownChanged();
}

void GuidePanelController::reopenRequested()
{
    if (m_onReopen)
        m_onReopen();
}

void GuidePanelController::hideRequested()
{
    // The action may close the panel, which drops the stored action: run a copy.
    if (auto action = m_onClose)
        action();
}

void GuidePanelController::copyText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

#include "moc_GuidePanelController.cpp"
