#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class AppModel;
class QEvent;
class QQuickWindow;

// The main window's clicks and keys while the app doesn't yet know whether setup
// is done (AppModel::knowsSetup: the token not yet read back from the secret
// store, the camera extension not yet checked). They are held, in order, and
// delivered once it knows, as if they came then: a click on "Start a meeting"
// as the window shows starts the meeting a moment later instead of meeting the
// setup alert, and nothing the presenter did is lost. Hover passes at once.
// The menu's keys don't reach the window; the commands that need the state wait
// for it themselves (AppCommands).
class HeldInput : public QObject
{
public:
    HeldInput(QQuickWindow &window, AppModel &model);
    ~HeldInput() override;

    // How many events wait.
    int waiting() const { return int(m_held.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void deliver();

    QPointer<QQuickWindow> m_window;
    AppModel &m_model;
    // Each held event, made again as it is sent.
    std::vector<std::function<std::unique_ptr<QEvent>()>> m_held;
    bool m_delivering = false;
};
