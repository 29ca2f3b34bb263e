#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class AppModel;
class MainWindow;
class QQmlApplicationEngine;
class QQuickWindow;

// What the platform's application delegate does: the launch sequence, reopening
// the window, and opened links. It makes the one MainWindow (QML's MainWindow
// singleton) and gives it the window's QML to build from.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(AppModel &model, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Shows the main window, then starts the root object on the window's first
    // frame, so the window is on screen before the card page's web engine and
    // the rest of the start cost anything.
    void didFinishLaunching();
    // A second launch without links (the desktop's "open the app again").
    void reopen();
    // Each opened link brings the window forward. An invite link waits for the
    // presenter's answer in the window (AppModel::askInvite), in the order
    // given; anything else is refused, with a log line that names no code.
    void openURLs(const QList<QUrl> &urls);

    // MainWindow::show() without a page.
    void showMainWindow();
    QQuickWindow *mainWindow() const;
    MainWindow &windowOwner() const { return *m_owner; }

private:
    void startOnFirstFrame();
    QQuickWindow *loadWindow();

    AppModel &m_model;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<MainWindow> m_owner;
};
