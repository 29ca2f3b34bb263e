#pragma once

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRect>

#include <functional>

// The small floating window that shows the two steps that turn the Quillo
// camera on, while the installer is guiding. It floats above ordinary windows
// and doesn't take the focus as it appears, so the terminal the presenter types
// the steps into keeps it; a click on the panel gives it the keyboard, and Tab
// then reaches its buttons. The platform can't pin it to every workspace, and on
// Wayland the compositor decides where it goes; elsewhere it sits at the top
// right of the primary screen. Main thread only.
class GuidePanelController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    static constexpr Qt::WindowFlags panelFlags = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint;
    // The gap between the panel and the right edge of the screen's free area.
    static constexpr int rightGap = 4;

    explicit GuidePanelController(QObject *parent = nullptr);
    ~GuidePanelController() override;

    // The engine that builds the panel; the controller's own when made in QML.
    void setEngine(QQmlEngine *engine) { m_engine = engine; }

    // Shows the panel when none is shown; an existing one keeps its actions.
    void show(std::function<void()> onReopen, std::function<void()> onClose);
    Q_INVOKABLE void show(const QJSValue &onReopen, const QJSValue &onClose);
    // Closes the panel, if any, and forgets it.
    Q_INVOKABLE void close();

    // The panel's Copy buttons.
    Q_INVOKABLE void copyText(const QString &text);

    bool shown() const { return m_panel != nullptr; }
    QQuickWindow *panel() const { return m_panel; }

    // Top right of the free area, rightGap in from its right edge, flush with its top.
    static QPoint placement(const QRect &available, const QSize &panelSize);

signals:
    void shownChanged();

private slots:
    void reopenRequested();
    void hideRequested();

private:
    QQmlEngine *engine() const;

    QPointer<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_panel;
    std::function<void()> m_onReopen;
    std::function<void()> m_onClose;
};
