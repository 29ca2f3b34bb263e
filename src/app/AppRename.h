#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Preferences;

// The self-rename's controller in the app: at launch it reads the helper's
// result; at the first idle tick of a run it hands a copy at an older path to the
// rename helper and quits; and it tells the launch whether to show the window.
class AppRename
{
public:
    struct Environment
    {
        Preferences *prefs = nullptr;
        QString bundlePath; // the running bundle, canonical
        std::optional<QString> bundleID;
        QString build; // "CFBundleVersion", "?" when the bundle names none
        QString applicationsRoot;
        std::function<bool()> windowOnScreen;
        // Starts a program detached with no arguments; false when it didn't start,
        // with the reason in `error`.
        std::function<bool(const QString &program, QString *error)> startDetached;
        std::function<void()> quit;
    };

    // The app's own: its bundle, Info.plist, root and QProcess::startDetached; the
    // window test and the quit are the caller's.
    static Environment system(Preferences &prefs, std::function<bool()> windowOnScreen, std::function<void()> quit);

    explicit AppRename(Environment env);

    // Reads "-renameResult <value>" from the launch arguments; a failed move
    // records the build under "renameFailedBuild".
    static void noteLaunch(Preferences &prefs, const QStringList &arguments, const QString &build);
    // Acts once per run, at the first idle tick.
    void consider(bool idle);
    // True unless a hand-over stored false; a stored answer is read once.
    static bool takeRelaunchWithWindow(Preferences &prefs);

    bool tried() const { return m_tried; }

private:
    Environment m_env;
    bool m_tried = false;
};
