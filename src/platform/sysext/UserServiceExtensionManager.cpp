#include "platform/sysext/UserServiceExtensionManager.h"

#include "platform/base/AppPaths.h"
#include "platform/base/Detached.h"
#include "platform/base/NextSignal.h"
#include "platform/base/RemoveTree.h"
#include "platform/bundle/BundleInfo.h"
#include "platform/sysext/SysextLog.h"
#include "platform/virtualcam/VirtualCamLink.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>

#include <QCoroDBus>
#include <QCoroTimer>

namespace {

constexpr const char *managerService = "org.freedesktop.systemd1";
constexpr const char *managerPath = "/org/freedesktop/systemd1";
constexpr const char *managerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char *versionKey = "X-Kestro-Bundle-Version=";
// A job that the service manager hasn't removed by then has hung.
constexpr auto jobLimit = std::chrono::seconds(90);
// How long an answer about the extension waits for a camera that was started,
// or whose service runs, to answer on its socket; the app asks again later.
constexpr auto answerLimit = std::chrono::seconds(5);
// How long an activation waits for the camera it started to answer, however
// loaded the machine; silent by then, it didn't start.
constexpr auto activationAnswerLimit = std::chrono::seconds(90);
constexpr auto socketPoll = std::chrono::milliseconds(100);

SystemExtensionError sysextError(int code, const QString &description, const QString &underlying = {})
{
    return {QString::fromLatin1(SystemExtensionError::domain), code, description, underlying};
}

SystemExtensionError didNotStart(const QString &result, const QString &underlying = {})
{
    return sysextError(SystemExtensionError::unknown, QStringLiteral("The Quillo camera didn't start (%1)").arg(result),
                       underlying);
}

// Copies a folder tree, keeping the files' permissions (the executable bit).
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!copyTree(entry.absoluteFilePath(), target))
                return false;
        } else if (!QFile::copy(entry.absoluteFilePath(), target)) {
            return false;
        }
    }
    return true;
}

} // namespace

UserServiceExtensionManager::Options UserServiceExtensionManager::Options::system(const QString &embedded,
                                                                                  const QString &applicationsRoot,
                                                                                  const QSet<QString> &cameraNames,
                                                                                  const QString &socketPath)
{
    Options options;
    options.embedded = embedded;
    options.applicationsRoot = applicationsRoot;
    options.dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    options.configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString v4l2 = qEnvironmentVariable("KESTRO_VIDEO4LINUX_DIR");
    if (!v4l2.isEmpty())
        options.video4linuxDir = v4l2;
    options.cameraNames = cameraNames;
    options.socketPath = socketPath;
    options.bus = QDBusConnection::sessionBus();
    return options;
}

UserServiceExtensionManager::UserServiceExtensionManager(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
}

UserServiceExtensionManager::~UserServiceExtensionManager() = default;

QString UserServiceExtensionManager::executableName() const
{
    QString name = QFileInfo(m_options.embedded).fileName();
    name.chop(int(qstrlen(".systemextension")));
    return name;
}

QString UserServiceExtensionManager::unitName() const
{
    return executableName() + QStringLiteral(".service");
}

QString UserServiceExtensionManager::unitPath() const
{
    return m_options.configHome + QStringLiteral("/systemd/user/") + unitName();
}

QString UserServiceExtensionManager::versionsFolder() const
{
    return m_options.dataHome + QStringLiteral("/Kestro/SystemExtensions");
}

QString UserServiceExtensionManager::copyFolder(qint64 version) const
{
    return versionsFolder() + QLatin1Char('/') + QString::number(version);
}

QString UserServiceExtensionManager::quoteArgument(const QString &argument)
{
    // Inside double quotes systemd reads C escapes; "%" starts a specifier and "$"
    // a variable, so both are doubled. A control character is written as an
    // escape, so no line break can end the setting.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            quoted += QStringLiteral("\\\"");
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%");
        else if (c == QLatin1Char('$'))
            quoted += QStringLiteral("$$");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            quoted += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QString UserServiceExtensionManager::unitText(const QString &copy, const QString &executableName,
                                              const QString &applicationsRoot, qint64 version)
{
    const QString executable = copy + QStringLiteral("/Contents/MacOS/") + executableName;
    return QStringLiteral("[Unit]\n"
                          "Description=Quillo camera\n"
                          "%1%2\n"
                          "\n"
                          "[Service]\n"
                          "ExecStart=%3 --applications-root %4\n"
                          "Restart=on-failure\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=default.target\n")
        .arg(QLatin1String(versionKey), QString::number(version), quoteArgument(executable),
             quoteArgument(applicationsRoot));
}

std::optional<qint64> UserServiceExtensionManager::embeddedVersion() const
{
    const std::optional<BundleInfo> info = BundleInfo::read(m_options.embedded);
    if (!info)
        return std::nullopt;
    const std::optional<QString> text = info->string(QStringLiteral("CFBundleVersion"));
    return text ? BundleInfo::parseVersion(*text) : std::nullopt;
}

std::optional<qint64> UserServiceExtensionManager::installedVersion() const
{
    QFile unit(unitPath());
    if (!unit.open(QIODevice::ReadOnly))
        return std::nullopt;
    while (!unit.atEnd()) {
        const QString line = QString::fromUtf8(unit.readLine()).trimmed();
        if (line.startsWith(QLatin1String(versionKey)))
            return BundleInfo::parseVersion(line.mid(int(qstrlen(versionKey))));
    }
    return std::nullopt;
}

bool UserServiceExtensionManager::unitMasked() const
{
    const QFileInfo unit(unitPath());
    return unit.isSymLink() && unit.symLinkTarget() == QLatin1String("/dev/null");
}

QString UserServiceExtensionManager::cameraLoopbackState() const
{
    // The camera's line beside its socket: its state, then the node.
    QFile file(QFileInfo(m_options.socketPath).absolutePath() + QStringLiteral("/loopback"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine()).trimmed().section(QLatin1Char(' '), 0, 0);
}

bool UserServiceExtensionManager::cameraDevicePresent() const
{
    // Only a camera that answers is asked: its line is in place before its
    // socket answers, and a line of a camera that ended says nothing.
    if (!socketAnswers() || !deviceNamed())
        return false;
    // A camera that keeps no such line (an older copy) is taken at the device's word.
    const QString state = cameraLoopbackState();
    return state.isEmpty() || state == QLatin1String("writing");
}

bool UserServiceExtensionManager::cameraDeviceStuck() const
{
    return cameraLoopbackState() == QLatin1String("stuck");
}

bool UserServiceExtensionManager::deviceNamed() const
{
    const QDir dir(m_options.video4linuxDir);
    for (const QString &device : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        QFile name(dir.filePath(device + QStringLiteral("/name")));
        if (name.open(QIODevice::ReadOnly) && m_options.cameraNames.contains(QString::fromUtf8(name.readAll()).trimmed()))
            return true;
    }
    // Device folders under /sys are links, which entryList lists as files.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        QFile name(entry.filePath() + QStringLiteral("/name"));
        if (entry.isSymLink() && name.open(QIODevice::ReadOnly) &&
            m_options.cameraNames.contains(QString::fromUtf8(name.readAll()).trimmed()))
            return true;
    }
    return false;
}

bool UserServiceExtensionManager::socketAnswers() const
{
    // Asked on the window's thread, so it never waits: a camera whose backlog
    // is full runs, only it takes no connection for now (stopped, or stuck in
    // its driver), and waiting on it would hold the window up for as long.
    int error = 0;
    return VirtualCamLink::connectTo(m_options.socketPath, &error, 0).valid() || error == ETIMEDOUT;
}

QCoro::Task<bool> UserServiceExtensionManager::socketAnswersWithin(std::chrono::milliseconds limit)
{
    QPointer self(this);
    QElapsedTimer waited;
    waited.start();
    while (!socketAnswers()) {
        if (waited.hasExpired(limit.count()))
            co_return false;
        co_await QCoro::sleepFor(socketPoll);
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> UserServiceExtensionManager::hasServiceManager()
{
    if (!m_options.bus.isConnected())
        co_return false;
    // Asked without waiting: the bus answers when it gets to it.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call.setArguments({QString::fromLatin1(managerService)});
    const QDBusPendingCall pending = m_options.bus.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    const bool owned = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    co_return owned;
}

bool UserServiceExtensionManager::startDirectly(qint64 version) const
{
    const QString executable = copyFolder(version) + QStringLiteral("/Contents/MacOS/") + executableName();
    return QProcess::startDetached(executable, {QStringLiteral("--applications-root"), m_options.applicationsRoot});
}

bool UserServiceExtensionManager::copyEmbedded(qint64 version) const
{
    if (!AppPaths::makePrivateDir(versionsFolder()))
        return false;
    // Copied beside its place, then renamed into it, so a copy is whole or absent.
    const QString target = copyFolder(version);
    const QString partial = target + QStringLiteral(".partial");
    removeTree(partial);
    if (!copyTree(m_options.embedded, partial)) {
        removeTree(partial);
        return false;
    }
    QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A running camera keeps its open executable when the folder it came from goes.
    removeTree(target);
    if (!QDir().rename(partial, target)) {
        removeTree(partial);
        return false;
    }
    return true;
}

void UserServiceExtensionManager::removeOlderCopies(qint64 keep) const
{
    const QDir dir(versionsFolder());
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::optional<qint64> version = BundleInfo::parseVersion(name);
        if (version && *version != keep)
            removeTree(dir.filePath(name));
    }
}

void UserServiceExtensionManager::submitActivation(const QString &identifier, SystemExtensionDelegate *delegate)
{
    const SystemExtensionRequest request{SystemExtensionRequest::Kind::activation, identifier};
    // Answers come later, never inside the submit.
    QTimer::singleShot(0, this, [this, request, delegate] { detached(activate(request, delegate), lcSysext()); });
}

void UserServiceExtensionManager::submitProperties(const QString &identifier, SystemExtensionDelegate *delegate)
{
    const SystemExtensionRequest request{SystemExtensionRequest::Kind::properties, identifier};
    QTimer::singleShot(0, this, [this, request, delegate] { detached(properties(request, delegate), lcSysext()); });
}

QCoro::Task<QDBusMessage> UserServiceExtensionManager::callManager(const QString &method, const QList<QVariant> &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(managerService),
                                                       QString::fromLatin1(managerPath),
                                                       QString::fromLatin1(managerInterface), method);
    call.setArguments(arguments);
    const QDBusPendingCall pending = m_options.bus.asyncCall(call);
    co_return co_await pending;
}

QCoro::Task<> UserServiceExtensionManager::activate(SystemExtensionRequest request, SystemExtensionDelegate *delegate)
{
    QPointer self(this);
    if (request.identifier != executableName()) {
        delegate->requestDidFail(
            request, sysextError(SystemExtensionError::extensionNotFound,
                                 QStringLiteral("The app carries no extension named %1").arg(request.identifier)));
        co_return;
    }
    const std::optional<qint64> version = embeddedVersion();
    if (!version) {
        delegate->requestDidFail(request, sysextError(SystemExtensionError::extensionNotFound,
                                                      QStringLiteral("The app carries no usable Quillo camera")));
        co_return;
    }
    // Another version installed: the delegate decides whether it goes.
    const std::optional<qint64> installed = installedVersion();
    if (installed && *installed != *version &&
        delegate->actionForReplacing(request, QString::number(*installed), QString::number(*version)) ==
            SystemExtensionDelegate::ReplacementAction::cancel) {
        delegate->requestDidFail(request, sysextError(SystemExtensionError::requestCanceled,
                                                      QStringLiteral("The Quillo camera was not replaced")));
        co_return;
    }
    if (!copyEmbedded(*version)) {
        delegate->requestDidFail(
            request, sysextError(SystemExtensionError::unknown,
                                 QStringLiteral("The Quillo camera couldn't be copied to %1").arg(versionsFolder())));
        co_return;
    }
    QSaveFile unit(unitPath());
    QDir().mkpath(QFileInfo(unitPath()).path());
    if (!unit.open(QIODevice::WriteOnly) ||
        unit.write(unitText(copyFolder(*version), executableName(), m_options.applicationsRoot, *version).toUtf8()) < 0 ||
        !unit.commit()) {
        delegate->requestDidFail(request, sysextError(SystemExtensionError::unknown,
                                                      QStringLiteral("The Quillo camera's service couldn't be written"),
                                                      unit.errorString()));
        co_return;
    }

    const bool direct = !co_await hasServiceManager();
    if (!self)
        co_return;
    if (!direct) {
        try {
            co_await startWithSystemd();
        } catch (const Failure &failure) {
            if (self)
                delegate->requestDidFail(request, failure.error);
            co_return;
        }
        if (!self)
            co_return;
    } else {
        // No service manager: the copy runs on its own. A camera that already
        // answers keeps running, as its lock lets only one run per user.
        qCInfo(lcSysext, "no user service manager: the camera starts directly");
        if (!socketAnswers() && m_directStartsAwaited == 0 && !startDirectly(*version)) {
            delegate->requestDidFail(request, didNotStart(QStringLiteral("not started")));
            co_return;
        }
    }

    // How the camera stands with its device is known once it answers, which a
    // loaded machine may take long to. Answers asked for meanwhile wait for the
    // same start.
    m_directStartsAwaited += direct ? 1 : 0;
    const bool answered = co_await socketAnswersWithin(activationAnswerLimit);
    if (!self)
        co_return;
    m_directStartsAwaited -= direct ? 1 : 0;
    if (!answered) {
        delegate->requestDidFail(request, didNotStart(QStringLiteral("no answer")));
        co_return;
    }
    if (cameraDevicePresent()) {
        removeOlderCopies(*version);
        delegate->requestDidFinish(request, SystemExtensionDelegate::completed);
        co_return;
    }
    // Running, but call apps can't see it yet: held until its device shows.
    m_held = Held{request, delegate, *version};
    delegate->requestNeedsUserApproval(request);
}

QCoro::Task<> UserServiceExtensionManager::startWithSystemd()
{
    QPointer self(this);
    if (!m_subscribed) {
        // The slot's argument types must be known before QtDBus can match the signal to it.
        qRegisterMetaType<QDBusObjectPath>();
        m_subscribed = m_options.bus.connect(QString::fromLatin1(managerService), QString::fromLatin1(managerPath),
                                             QString::fromLatin1(managerInterface), QStringLiteral("JobRemoved"), this,
                                             SLOT(jobRemoved(uint, QDBusObjectPath, QString, QString)));
        if (!m_subscribed)
            throw Failure{didNotStart(QStringLiteral("no job signals"))};
    }
    const auto check = [](const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            throw Failure{didNotStart(reply.errorName(), reply.errorMessage())};
    };
    // Subscribe asks the manager to send its job signals at all.
    const QList<QVariant> none;
    QDBusMessage reply = co_await callManager(QStringLiteral("Subscribe"), none);
    if (!self)
        co_return;
    check(reply);
    reply = co_await callManager(QStringLiteral("Reload"), none);
    if (!self)
        co_return;
    check(reply);
    const QList<QVariant> enable{QStringList{unitName()}, false, true};
    reply = co_await callManager(QStringLiteral("EnableUnitFiles"), enable);
    if (!self)
        co_return;
    check(reply);
    const QList<QVariant> restart{unitName(), QStringLiteral("replace")};
    reply = co_await callManager(QStringLiteral("RestartUnit"), restart);
    if (!self)
        co_return;
    check(reply);
    const QString job = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // The job's removal may have been heard before the answer naming it.
    while (!m_jobResults.contains(job)) {
        const auto heard = co_await Signals::next(this, &UserServiceExtensionManager::jobHeard, jobLimit);
        if (!self)
            co_return;
        if (!heard)
            throw Failure{didNotStart(QStringLiteral("timeout"))};
    }
    const QString result = m_jobResults.take(job);
    if (result != QLatin1String("done"))
        throw Failure{didNotStart(result)};
}

void UserServiceExtensionManager::jobRemoved(uint, const QDBusObjectPath &job, const QString &unit, const QString &result)
{
    if (unit != unitName())
        return;
    m_jobResults.insert(job.path(), result);
    emit jobHeard();
}

QCoro::Task<bool> UserServiceExtensionManager::systemdActive()
{
    QPointer self(this);
    const QList<QVariant> name{unitName()};
    const QDBusMessage loaded = co_await callManager(QStringLiteral("LoadUnit"), name);
    if (!self)
        co_return false;
    if (loaded.type() == QDBusMessage::ErrorMessage)
        throw Failure{sysextError(SystemExtensionError::unknown,
                                  QStringLiteral("The Quillo camera's service can't be read"), loaded.errorMessage())};
    const QString path = loaded.arguments().value(0).value<QDBusObjectPath>().path();
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(managerService), path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("ActiveState")});
    const QDBusPendingCall pending = m_options.bus.asyncCall(get);
    const QDBusMessage state = co_await pending;
    if (!self)
        co_return false;
    if (state.type() == QDBusMessage::ErrorMessage)
        throw Failure{sysextError(SystemExtensionError::unknown,
                                  QStringLiteral("The Quillo camera's service can't be read"), state.errorMessage())};
    co_return state.arguments().value(0).value<QDBusVariant>().variant().toString() == QLatin1String("active");
}

void UserServiceExtensionManager::finishHeld()
{
    if (!m_held || !cameraDevicePresent())
        return;
    const Held held = *std::exchange(m_held, std::nullopt);
    removeOlderCopies(held.version);
    held.delegate->requestDidFinish(held.request, SystemExtensionDelegate::completed);
}

QCoro::Task<> UserServiceExtensionManager::properties(SystemExtensionRequest request, SystemExtensionDelegate *delegate)
{
    QPointer self(this);
    // A held activation finishes when its device first shows, before any answer shows it enabled.
    finishHeld();
    const QFileInfo unit(unitPath());
    if (request.identifier != executableName() || (!unit.exists() && !unit.isSymLink())) {
        delegate->requestFoundProperties(request, {});
        co_return;
    }
    SystemExtensionProperties entry;
    const std::optional<qint64> version = installedVersion();
    entry.bundleVersion = version ? QString::number(*version) : QString();
    bool running = false;
    const bool managed = co_await hasServiceManager();
    if (!self)
        co_return;
    if (managed) {
        try {
            const QList<QVariant> name{unitName()};
            const QDBusMessage state = co_await callManager(QStringLiteral("GetUnitFileState"), name);
            if (!self)
                co_return;
            if (state.type() == QDBusMessage::ErrorMessage)
                throw Failure{sysextError(SystemExtensionError::unknown,
                                          QStringLiteral("The Quillo camera's service can't be read"),
                                          state.errorMessage())};
            entry.isUninstalling = state.arguments().value(0).toString().startsWith(QLatin1String("masked"));
            running = co_await systemdActive();
            if (!self)
                co_return;
            // A service that stopped (it failed more often than it may restart,
            // or someone stopped it) starts again, as a copy started directly
            // does below; the answer tells what the start came to.
            if (!running && !entry.isUninstalling && version) {
                const QList<QVariant> start{unitName(), QStringLiteral("replace")};
                const QDBusMessage started = co_await callManager(QStringLiteral("StartUnit"), start);
                if (!self)
                    co_return;
                running = started.type() != QDBusMessage::ErrorMessage;
                if (!running)
                    qCInfo(lcSysext, "the camera's service didn't start: %s", qUtf8Printable(started.errorMessage()));
            }
            // A service that runs has a camera that answers a moment later.
            if (running) {
                running = co_await socketAnswersWithin(answerLimit);
                if (!self)
                    co_return;
            }
        } catch (const Failure &failure) {
            if (self)
                delegate->requestDidFail(request, failure.error);
            co_return;
        }
    } else {
        entry.isUninstalling = unitMasked();
        running = socketAnswers();
        // A silent socket means the copy isn't running: it starts again, and the
        // answer tells what the start came to, so no one settles on "not running"
        // while the camera comes up.
        // A start another answer waits for is not made again.
        if (!running && !entry.isUninstalling && version && QFileInfo::exists(copyFolder(*version)) &&
            (m_directStartsAwaited > 0 || startDirectly(*version))) {
            ++m_directStartsAwaited;
            running = co_await socketAnswersWithin(answerLimit);
            if (!self)
                co_return;
            if (--m_directStartsAwaited == 0)
                qCInfo(lcSysext, running ? "camera started directly" : "camera started directly, its socket stays silent");
        }
    }
    const bool device = running && cameraDevicePresent();
    entry.isEnabled = running && device;
    entry.isAwaitingUserApproval = running && !device;
    delegate->requestFoundProperties(request, {entry});
}

#include "moc_UserServiceExtensionManager.cpp"
