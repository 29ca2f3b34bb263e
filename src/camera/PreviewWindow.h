#pragma once

#include "camera/PreviewNotice.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class Preferences;
class QJSEngine;
class QQmlEngine;
class QQuickWindow;
class QTimer;

// The preview window: what the call sees, at any width, with at most one notice
// under it. One window, made at the first show and kept; closing only hides it.
// It keeps the picture at 16:9 while the presenter resizes it (the height
// follows every width change), fits its height to the content when that
// changes, remembers its geometry under "Kestro preview window 3", and says
// whether the preview is open through onOpenChanged.
//
// Qt can't veto a resize, so the height is set after each size change; a live
// resize counts as ended after 200 ms without a size change.
// Main thread only.
class PreviewWindow : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // What the window shows; the root object sets them.
    Q_PROPERTY(QObject *compositor READ compositor NOTIFY sourcesChanged)
    Q_PROPERTY(QObject *overlay READ overlay NOTIFY sourcesChanged)
    Q_PROPERTY(bool meetingOpen READ meetingOpen WRITE setMeetingOpen NOTIFY meetingOpenChanged)
    Q_PROPERTY(bool practice READ practice WRITE setPractice NOTIFY practiceChanged)
    // A PreviewNotice::Module: what the camera's module needs before call apps can list it.
    Q_PROPERTY(int cameraModule READ cameraModule NOTIFY cameraModuleChanged)

public:
    static constexpr const char *frameKey = "Kestro preview window 3";
    static constexpr int liveResizeQuiet = 200; // ms

    explicit PreviewWindow(Preferences &prefs, QObject *parent = nullptr);
    ~PreviewWindow() override;

    // The one instance the app made; QML's PreviewWindow singleton is this object.
    static PreviewWindow *shared();
    static PreviewWindow *create(QQmlEngine *, QJSEngine *);

    void setSources(QObject *compositor, QObject *overlay);
    QObject *compositor() const { return m_compositor; }
    QObject *overlay() const { return m_overlay; }
    bool meetingOpen() const { return m_meetingOpen; }
    void setMeetingOpen(bool open);
    bool practice() const { return m_practice; }
    void setPractice(bool practice);
    int cameraModule() const { return int(m_cameraModule); }
    void setCameraModule(PreviewNotice::Module module);

    // Called, queued, each time the preview opens or closes.
    std::function<void(bool open)> onOpenChanged;

    // Builds the window if needed, brings it back when minimised, raises and
    // activates it (a Wayland compositor may refuse the focus), and marks the
    // preview open.
    Q_INVOKABLE void show();
    // The content's laid-out height and width, from the view.
    Q_INVOKABLE void layoutChanged(double height, double width);
    // Fits the window's height to the laid-out content, keeping its top edge.
    void fitHeight();

    QQuickWindow *window() const { return m_window; }
    double below() const { return m_below; }
    bool inLiveResize() const;

signals:
    void sourcesChanged();
    void meetingOpenChanged();
    void practiceChanged();
    void cameraModuleChanged();

private:
    bool makeWindow();
    void placeWindow();
    void sizeChanged();
    void followWidth();
    void saveFrame();
    void visibilityChanged(QWindow::Visibility visibility);
    void tellOpen(bool open);

    Preferences &m_prefs;
    QPointer<QObject> m_compositor;
    QPointer<QObject> m_overlay;
    bool m_meetingOpen = false;
    bool m_practice = false;
    PreviewNotice::Module m_cameraModule = PreviewNotice::Module::noNeed;

    std::unique_ptr<QQmlEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QTimer *m_liveResize = nullptr;
    QWindow::Visibility m_visibility = QWindow::Hidden;
    double m_below = 0;
    double m_laidOut = 0;
    bool m_adjusting = false;
};
