#pragma once

#include <QObject>

#include <functional>
#include <memory>

class AppCommands;
class QMenu;
class QSystemTrayIcon;

// The app's icon in the desktop's tray: what stays of the menus when the main
// window is closed. A StatusNotifierItem where the desktop hosts one, the X11
// tray otherwise, and nothing where there is neither (the app is still reached
// by opening it again). Its menu holds the commands menu by menu, with a divider
// between, and "Quit Quillo" last; a click on the icon shows the main window.
class AppTray : public QObject
{
    Q_OBJECT

public:
    AppTray(AppCommands &commands, std::function<void()> showMainWindow, QObject *parent = nullptr);
    ~AppTray() override;

    // Whether the desktop has a tray the icon went into.
    bool isShown() const;
    QMenu *menu() const { return m_menu.get(); }

private:
    void build(AppCommands &commands);

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
