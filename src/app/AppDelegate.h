#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class AppCommands;
class AppModel;
class AppTray;
class MainWindow;
class NotesSharing;
class QQmlApplicationEngine;
class QQuickWindow;

// What the platform's application delegate does: the launch sequence, reopening
// the window, and opened links. It makes the one MainWindow (QML's MainWindow
// singleton) and gives it the window's QML to build from, the menu commands
// (QML's AppCommands singleton) and, at launch, the tray that carries them.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // The longest the start waits for the window's first frame.
    static constexpr std::chrono::milliseconds firstFrameWait{1000};

    explicit AppDelegate(AppModel &model, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Puts the icon in the tray, shows the main window, then starts the root
    // object on the window's first frame, so the window is on screen before the
    // card page's web engine and the rest of the start cost anything; or after
    // firstFrameWait without one.
    void didFinishLaunching();
    // A second launch without links (the desktop's "open the app again").
    void reopen();
    // Each opened link brings the window forward. An invite link waits for the
    // presenter's answer in the window (AppModel::askInvite), in the order
    // given; anything else is refused, with a log line that names no code.
    void openURLs(const QList<QUrl> &urls);

    // The meeting pages' share hooks, over the root object and its meeting backend.
    static void wireSharing(NotesSharing &sharing, AppModel &model);

    // MainWindow::show() without a page.
    void showMainWindow();
    QQuickWindow *mainWindow() const;
    MainWindow &windowOwner() const { return *m_owner; }
    AppCommands &commands() const { return *m_commands; }
    // Null before the launch.
    AppTray *tray() const { return m_tray.get(); }

private:
    void startOnFirstFrame();
    QQuickWindow *loadWindow();

    AppModel &m_model;
    std::unique_ptr<MainWindow> m_owner;
    std::unique_ptr<AppCommands> m_commands;
    // The window's QML reads the two above, so it goes first.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<AppTray> m_tray;
};
