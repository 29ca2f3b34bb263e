// QuilloRename: waits until every running copy of the app that carries it has
// quit, makes the self-rename's one move, and starts the app again with the
// outcome. Windowless; it runs with its launcher's rights and acts only on the
// bundle it lies in, under the applications root.
#include "core/AppRenamePlan.h"
#include "core/KestroIDs.h"
#include "platform/bundle/AppBundle.h"
#include "platform/bundle/BundleInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcRenameHelper, "ai.brightloom.kestro.rename", QtInfoMsg)

// How often a copy without a pidfd is looked at.
constexpr std::chrono::milliseconds pollInterval{200};

int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// Whether the process has ended: gone, or a zombie its parent hasn't reaped yet.
// A kill probe that fails for any reason but ESRCH (EPERM: someone else's
// process) leaves it alive.
bool hasEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
    // "pid (name) state ...": the name may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state == 'Z' || state == 'X';
}

// The processes whose executable lies in the bundle's Contents/MacOS.
QList<pid_t> runningCopies(const QString &app)
{
    const QString macOS = app + QStringLiteral("/Contents/MacOS");
    QList<pid_t> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid == ::getpid())
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (!exe.isEmpty() && QFileInfo(exe).absolutePath() == macOS)
            pids.append(pid);
    }
    return pids;
}

[[noreturn]] void relaunch(const QString &app, AppRenamePlan::Result result)
{
    const QString program = app + QStringLiteral("/Contents/MacOS/Quillo");
    QProcess process;
    process.setProgram(program);
    process.setArguments({QLatin1Char('-') + AppRenamePlan::resultKey(), AppRenamePlan::rawValue(result)});
    if (!process.startDetached()) {
        qCCritical(lcRenameHelper, "rename helper: couldn't open %s: %s", qUtf8Printable(app),
                   qUtf8Printable(process.errorString()));
        ::exit(1);
    }
    ::exit(0);
}

[[noreturn]] void renameNow(const QString &app, const QString &root)
{
    const std::optional<BundleInfo> info = BundleInfo::read(app);
    const std::optional<QString> id = info ? info->string(QStringLiteral("CFBundleIdentifier")) : std::nullopt;
    const AppRenamePlan::Step step = AppRenamePlan::plan(
        app, id, [](const QString &path) { return QFileInfo::exists(path); }, root);
    if (const auto *stay = std::get_if<AppRenamePlan::Stay>(&step)) {
        qCInfo(lcRenameHelper, "rename helper: nothing to rename (%s)", qUtf8Printable(stay->reason));
        const QString appPath = AppRenamePlan::underRoot(root, KestroIDs::appPath());
        const std::optional<BundleInfo> there = BundleInfo::read(appPath);
        const bool release = there && there->string(QStringLiteral("CFBundleIdentifier")) == KestroIDs::bundleID();
        relaunch(release ? appPath : app, AppRenamePlan::Result::NothingToDo);
    }
    const auto &rename = std::get<AppRenamePlan::Rename>(step);
    const std::optional<QString> error = AppRenamePlan::move(rename.from, rename.to);
    if (error) {
        qCCritical(lcRenameHelper, "rename helper: couldn't rename %s to %s: %s", qUtf8Printable(rename.from),
                   qUtf8Printable(rename.to), qUtf8Printable(*error));
        relaunch(rename.from, AppRenamePlan::Result::MoveFailed);
    }
    qCInfo(lcRenameHelper, "rename helper: renamed %s to %s", qUtf8Printable(rename.from), qUtf8Printable(rename.to));
    relaunch(rename.to, AppRenamePlan::Result::Moved);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Set-id would lend it rights its launcher doesn't have.
    if (::getuid() != ::geteuid() || ::getgid() != ::getegid()) {
        qCCritical(lcRenameHelper, "rename helper: refusing to run set-id");
        return 1;
    }
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString helper = QDir::cleanPath(QFileInfo(executable).absolutePath() + QStringLiteral("/../.."));
    const QString app = AppRenamePlan::enclosingApp(helper);
    const QString root = AppBundle::applicationsRoot();
    if (!AppBundle::isInApplications(app, root)) {
        qCCritical(lcRenameHelper, "rename helper: %s is not under the applications folder", qUtf8Printable(app));
        return 1;
    }

    const QList<pid_t> copies = runningCopies(app);
    qCInfo(lcRenameHelper, "rename helper: waiting for %lld copies in %s to quit", qlonglong(copies.size()),
           qUtf8Printable(app));
    QSet<pid_t> waiting(copies.cbegin(), copies.cend());
    const auto ended = [&](pid_t pid) {
        if (waiting.remove(pid) && waiting.isEmpty())
            renameNow(app, root);
    };
    // Copies that can't be watched through a pidfd (an older kernel, a sandbox
    // that refuses the call, no descriptor left) are looked at until they end.
    QSet<pid_t> polled;
    QTimer poll;
    poll.setInterval(pollInterval);
    QObject::connect(&poll, &QTimer::timeout, &application, [&] {
        for (const pid_t pid : QSet<pid_t>(polled)) {
            if (hasEnded(pid)) {
                polled.remove(pid);
                ended(pid);
            }
        }
    });
    for (const pid_t pid : copies) {
        const int fd = pidfdOpen(pid);
        if (fd < 0) {
            if (errno != ESRCH && !hasEnded(pid))
                polled.insert(pid);
            else
                waiting.remove(pid); // it has already ended
            continue;
        }
        auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [&ended, pid, fd, notifier] {
            notifier->setEnabled(false);
            ::close(fd);
            ended(pid);
        });
    }
    if (waiting.isEmpty())
        renameNow(app, root);
    if (!polled.isEmpty())
        poll.start();
    return application.exec();
}
