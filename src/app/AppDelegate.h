#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <memory>

class AppModel;
class QQmlApplicationEngine;
class QQuickWindow;

// What the platform's application delegate does: the launch sequence, reopening
// the window, and opened links. Holds no state beyond the main window it shows.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(AppModel &model, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Starts the root object, then shows the main window.
    void didFinishLaunching();
    // A second launch without links (the desktop's "open the app again").
    void reopen();
    // Each link goes to the account, one after the other, in the order given.
    void openURLs(const QList<QUrl> &urls);

    void showMainWindow();
    QQuickWindow *mainWindow() const { return m_window; }

private:
    void confirmInviteReplace(std::function<void(bool)> answer);

    AppModel &m_model;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};
