#pragma once

#include "app/AppCommand.h"

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <functional>

class AppModel;
class AppUpdates;
class MainWindow;

// Every menu command of the app, in its menus' order: "Quillo" (the app's
// updates, settings and quit), "File" (a new meeting) and "Camera". The window's
// menu bar and the tray both read them here, so titles, keys and enabled states
// come from one place. Keys use Ctrl where a Mac uses Command.
// QML's AppCommands singleton is the one the app's entry made. Main thread only.
class AppCommands : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList menus READ menus CONSTANT)

public:
    // The menus' titles, in order.
    static constexpr const char *appMenu = "Quillo";
    static constexpr const char *fileMenu = "File";
    static constexpr const char *cameraMenu = "Camera";

    AppCommands(AppModel &model, MainWindow &window, QObject *parent = nullptr);
    // With the app's updates given apart (tests make one on a bundle of their own).
    AppCommands(AppModel &model, MainWindow &window, AppUpdates &updates, QObject *parent = nullptr);
    ~AppCommands() override;

    static AppCommands *shared();
    static AppCommands *create(QQmlEngine *, QJSEngine *);

    QStringList menus() const;
    QList<AppCommand *> commands() const { return m_commands; }
    // One menu's commands and dividers, in order.
    QList<AppCommand *> commandsIn(const QString &menu) const;
    // The same for QML, which takes them as objects.
    Q_INVOKABLE QList<QObject *> inMenu(const QString &menu) const;
    // The command with the id, or null.
    AppCommand *command(const QString &id) const;

    // What "Quit Quillo" does: the root object's quit, whose sent actions come back
    // before the event loop ends, so everything that runs at quit still runs.
    std::function<void()> quit;

private:
    AppCommand *add(AppCommand::Spec spec);

    QList<AppCommand *> m_commands; // children
};
