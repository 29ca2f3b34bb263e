/*
 * Builds one menu from the commands and hangs it on a tray icon if the desktop has a tray. The
 * menu is built first and exists either way, so menu() works without an icon. Each action follows
 * its command's title and enabled state, and triggering the action triggers the command.
 */
#include "app/AppTray.h"

#include "app/AppCommands.h"
#include "app/AppLog.h"
#include "design/ThemeIcon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
// Keeps a menu action in step with its command.
void mirror(QAction *action, AppCommand *command)
{
    const auto update = [action, command] {
        action->setText(command->title());
        action->setEnabled(command->enabled());
    };
    // The signal reports later changes, so the first state is copied by hand.
    update();
    // With the action as context, the connection ends when the action is deleted, and a command
    // that outlives the menu never updates a dead action.
    QObject::connect(command, &AppCommand::changed, action, update);
    QObject::connect(action, &QAction::triggered, command, &AppCommand::trigger);
}
} // namespace

AppTray::AppTray(AppCommands &commands, std::function<void()> showMainWindow, QObject *parent)
    : QObject(parent), m_menu(std::make_unique<QMenu>())
{
    build(commands);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcApp, "no tray on this desktop: opening Quillo again shows its window");
        return;
    }
    m_icon = std::make_unique<QSystemTrayIcon>(ThemeIcon::appIcon());
    m_icon->setToolTip(QStringLiteral("Quillo"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [showMainWindow = std::move(showMainWindow)](QSystemTrayIcon::ActivationReason reason) {
                // Other activations, such as the request for the context menu, leave the window
                // alone.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    showMainWindow();
            });
    m_icon->show();
}

AppTray::~AppTray()
{
    // The icon leaves the tray before its menu goes.
    m_icon.reset();
}

bool AppTray::isShown() const
{
    return m_icon && m_icon->isVisible();
}

void AppTray::build(AppCommands &commands)
{
    AppCommand *quit = commands.command(QStringLiteral("quit"));
    // One divider between menus and none at either end; "Quit Quillo" goes last.
    bool dividerDue = false;
    for (const QString &title : commands.menus()) {
        for (AppCommand *command : commands.commandsIn(title)) {
            // Left out here wherever it is listed, because it is added after the loop.
            if (command == quit)
                continue;
            if (command->divider()) {
                // A divider is noted here and drawn when another action follows. A, divider,
                // divider, B gives A, one line, B; a divider before the first action gives none,
                // as the menu is still empty.
                dividerDue = !m_menu->actions().isEmpty();
                continue;
            }
            if (dividerDue)
                m_menu->addSeparator();
            dividerDue = false;
            QAction *action = m_menu->addAction(command->title());
            action->setObjectName(command->id());
            if (!command->key().isEmpty())
                action->setShortcut(QKeySequence(command->key(), QKeySequence::PortableText));
            mirror(action, command);
        }
        dividerDue = !m_menu->actions().isEmpty();
    }
    if (quit) {
        m_menu->addSeparator();
        QAction *action = m_menu->addAction(quit->title());
        action->setObjectName(quit->id());
        action->setShortcut(QKeySequence(quit->key(), QKeySequence::PortableText));
        mirror(action, quit);
    }
}

#include "moc_AppTray.cpp"
