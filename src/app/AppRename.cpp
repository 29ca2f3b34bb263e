/*
 * Decides once per object whether the running bundle should move to another path, and hands the
 * move to a helper program inside the bundle before quitting. Two preferences carry state from one
 * run to the next: the build whose move failed, which holds that build back, and whether the
 * window was on screen, which a later launch takes. noteLaunch has to run before consider for a
 * failure reported to this launch to count.
 */
#include "app/AppRename.h"

#include "core/AppRenamePlan.h"
#include "platform/base/Preferences.h"
#include "platform/bundle/AppBundle.h"
#include "platform/bundle/BundleInfo.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

namespace {
Q_LOGGING_CATEGORY(lcRename, "ai.brightloom.kestro.rename", QtInfoMsg)

const QString failedBuildKey = QLatin1String(Preferences::Key::renameFailedBuild);
const QString withWindowKey = QLatin1String(Preferences::Key::renameRelaunchWithWindow);
} // namespace

AppRename::Environment AppRename::system(Preferences &prefs, std::function<bool()> windowOnScreen, std::function<void()> quit)
{
    Environment env;
    env.prefs = &prefs;
    env.bundlePath = AppBundle::bundlePath();
    const std::optional<BundleInfo> info = BundleInfo::read(env.bundlePath);
    env.bundleID = info ? info->string(QStringLiteral("CFBundleIdentifier")) : std::nullopt;
    // A bundle that can't be read and one without a version both end up as "?", so the build is
    // never empty for want of a value.
    env.build = (info ? info->string(QStringLiteral("CFBundleVersion")) : std::nullopt).value_or(QStringLiteral("?"));
    env.applicationsRoot = AppBundle::applicationsRoot();
    env.windowOnScreen = std::move(windowOnScreen);
    env.startDetached = [](const QString &program, QString *error) {
        QProcess process;
        process.setProgram(program);
        const bool started = process.startDetached();
        if (!started && error)
            *error = process.errorString();
        return started;
    };
    env.quit = std::move(quit);
    return env;
}

AppRename::AppRename(Environment env) : m_env(std::move(env)) {}

void AppRename::noteLaunch(Preferences &prefs, const QStringList &arguments, const QString &build)
{
    const QString flag = QLatin1Char('-') + AppRenamePlan::resultKey();
    const qsizetype at = arguments.indexOf(flag);
    // A flag that comes last has no value after it and is ignored.
    if (at < 0 || at + 1 >= arguments.size())
        return;
    const QString raw = arguments.at(at + 1);
    const std::optional<AppRenamePlan::Result> result = AppRenamePlan::resultFrom(raw);
    if (!result)
        return;
    qCInfo(lcRename, "started by the rename helper: %s", qUtf8Printable(raw));
    // Other results are logged and leave the preferences as they are.
    if (*result == AppRenamePlan::Result::MoveFailed)
        prefs.setValue(failedBuildKey, build);
}

void AppRename::consider(bool idle)
{
    if (!idle || m_tried)
        return;
    // Set before planning, so staying put, a missing helper or a failed start also uses up the one
    // attempt.
    m_tried = true;
    const AppRenamePlan::Step step = AppRenamePlan::plan(
        m_env.bundlePath, m_env.bundleID, [](const QString &path) { return QFileInfo::exists(path); },
        m_env.applicationsRoot);
    if (const auto *stay = std::get_if<AppRenamePlan::Stay>(&step)) {
        qCInfo(lcRename, "app stays where it is: %s", qUtf8Printable(stay->reason));
        return;
    }
    const auto &rename = std::get<AppRenamePlan::Rename>(step);
    // The block holds for one build: after a failed move recorded for "41", build "41" stays where
    // it is, while "42" tries again.
    if (m_env.prefs->string(failedBuildKey) == m_env.build) {
        qCInfo(lcRename, "not renaming %s: the move failed for build %s", qUtf8Printable(rename.from),
               qUtf8Printable(m_env.build));
        return;
    }
    const QString helper = m_env.bundlePath + QStringLiteral("/Contents/Helpers/QuilloRename.app");
    if (!QFileInfo::exists(helper)) {
        qCCritical(lcRename, "not renaming %s: no rename helper in the app", qUtf8Printable(rename.from));
        return;
    }
    // Stored before the helper starts, because a successful start leads straight to the quit.
    // Without a window test the answer is false.
    m_env.prefs->setValue(withWindowKey, m_env.windowOnScreen && m_env.windowOnScreen());
    qCInfo(lcRename, "renaming %s to %s: starting the helper and quitting", qUtf8Printable(rename.from),
           qUtf8Printable(rename.to));
    QString error;
    if (m_env.startDetached(helper + QStringLiteral("/Contents/MacOS/QuilloRename"), &error)) {
        m_env.quit();
        return;
    }
    qCCritical(lcRename, "couldn't start the rename helper: %s", qUtf8Printable(error));
    // No hand-over took place, so the answer is dropped; left behind, it could make the next
    // ordinary launch come up without its window.
    m_env.prefs->remove(withWindowKey);
}

bool AppRename::takeRelaunchWithWindow(Preferences &prefs)
{
    if (!prefs.contains(withWindowKey))
        return true;
    // A stored value that doesn't read as a boolean counts as true, so in doubt the window shows.
    const bool withWindow = prefs.boolean(withWindowKey).value_or(true);
    prefs.remove(withWindowKey);
    return withWindow;
}
