/*
 * Runs a private dbus-daemon and serves a scripted systemd manager on a connection to a bus. Each
 * manager call is first recorded in calls, then answered with the error scripted for its method,
 * or else with the normal result. Restart and start jobs finish later from a timer, which updates
 * activeStates and emits JobRemoved. Unit objects hold no state of their own: they read
 * activeStates through the manager, so the manager must outlive them.
 */
#include "support/FakeSystemdManager.h"
#include "support/PrivateBusArguments.h"
#include "support/TestSupport.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTimer>

#include <cctype>

// One unit object: its ActiveState, read through org.freedesktop.DBus.Properties.
class FakeSystemdUnit : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Unit")
    Q_PROPERTY(QString ActiveState READ activeState)

public:
    FakeSystemdUnit(FakeSystemdManager &manager, QString name) : m_manager(manager), m_name(std::move(name)) {}
    // Looked up on each read, so a change to activeStates shows at the next read; a unit without
    // an entry is "inactive".
    QString activeState() const { return m_manager.activeStates.value(m_name, QStringLiteral("inactive")); }

private:
    FakeSystemdManager &m_manager;
    QString m_name;
};

// Each early return leaves m_address empty, which is how callers learn that there is no bus.
PrivateBus::PrivateBus()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !m_dir.isValid())
        return;
    m_daemon.setProgram(daemon);
    m_daemon.setArguments(TestSupport::privateBusArguments(m_dir.path()));
    m_daemon.start();
    if (!m_daemon.waitForStarted(TestSupport::hangMs))
        return;
    QElapsedTimer waited;
    waited.start();
    // The daemon's first output line is taken as the bus address. The wait goes in steps of up to
    // 100 ms and ends on a full line, on the daemon's exit or at the time limit.
    while (!m_daemon.canReadLine() && m_daemon.state() == QProcess::Running && waited.elapsed() < TestSupport::hangMs)
        m_daemon.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    // The connections are closed while the daemon that serves them is still running.
    for (const QString &name : std::as_const(m_names))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // The daemon gets three seconds to end by itself before it is killed. The last wait
        // collects a killed process, so that QProcess isn't destroyed with it still running.
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(TestSupport::hangMs);
    }
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    // Connection names are shared by the whole process: a name already in use gives back the
    // existing connection, so each caller needs its own.
    m_names.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

FakeSystemdManager::FakeSystemdManager(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    m_bus.registerObject(QStringLiteral("/org/freedesktop/systemd1"), this,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    m_bus.registerService(QStringLiteral("org.freedesktop.systemd1"));
}

FakeSystemdManager::~FakeSystemdManager()
{
    m_bus.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
    // The unit objects are registered below this path, so the whole tree is unregistered before
    // they are deleted. They have no parent, hence the explicit deletion.
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"), QDBusConnection::UnregisterTree);
    qDeleteAll(m_units);
}

// Sends the scripted error, if there is one, as the reply to the current D-Bus call.
// sendErrorReply also suppresses the normal reply, so whatever the slot returns afterwards isn't
// sent; that is why some callers ignore the result.
bool FakeSystemdManager::failing(const QString &method)
{
    const auto error = errors.constFind(method);
    if (error == errors.constEnd())
        return false;
    sendErrorReply(error->first, error->second);
    return true;
}

QString FakeSystemdManager::unitObjectPath(const QString &name)
{
    // systemd escapes every byte that isn't a letter or a digit as _xx.
    QString path = QStringLiteral("/org/freedesktop/systemd1/unit/");
    // Works on UTF-8 bytes, so "a-b.service" becomes "a_2db_2eservice". The cast matters because
    // isalnum is undefined for negative values.
    for (const char c : name.toUtf8()) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            path += QLatin1Char(c);
        else
            path += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return path;
}

void FakeSystemdManager::Subscribe()
{
    calls.append(QStringLiteral("Subscribe"));
    failing(QStringLiteral("Subscribe"));
}

void FakeSystemdManager::Reload()
{
    calls.append(QStringLiteral("Reload"));
    failing(QStringLiteral("Reload"));
}

bool FakeSystemdManager::EnableUnitFiles(const QStringList &files, bool runtime, bool force)
{
    // Recorded for instance as "EnableUnitFiles a.service,b.service persistent force".
    calls.append(QStringLiteral("EnableUnitFiles %1 %2 %3")
                     .arg(files.join(QLatin1Char(',')), runtime ? QStringLiteral("runtime") : QStringLiteral("persistent"),
                          force ? QStringLiteral("force") : QStringLiteral("noforce")));
    failing(QStringLiteral("EnableUnitFiles"));
    return false;
}

QDBusObjectPath FakeSystemdManager::RestartUnit(const QString &name, const QString &mode)
{
    return job(QStringLiteral("RestartUnit"), name, mode);
}

QDBusObjectPath FakeSystemdManager::StartUnit(const QString &name, const QString &mode)
{
    return job(QStringLiteral("StartUnit"), name, mode);
}

QDBusObjectPath FakeSystemdManager::job(const QString &method, const QString &name, const QString &mode)
{
    calls.append(QStringLiteral("%1 %2 %3").arg(method, name, mode));
    // A scripted error starts no job: no number is used up and no JobRemoved follows.
    if (failing(method))
        return {};
    // The first job is number 101.
    const uint id = ++m_nextJob;
    const QDBusObjectPath job(QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(id));
    // Copied now, so changing jobResult while this job is pending affects only later jobs.
    const QString result = jobResult;
    // The job ends after its answer has gone out, as the real manager's does.
    QTimer::singleShot(10, this, [this, id, job, name, result] {
        // The state changes before the signal, so a client that reads ActiveState on JobRemoved
        // sees "active". Other results leave the state as it was.
        if (result == QLatin1String("done"))
            activeStates.insert(name, QStringLiteral("active"));
        emit JobRemoved(id, job, name, result);
    });
    return job;
}

QDBusObjectPath FakeSystemdManager::LoadUnit(const QString &name)
{
    calls.append(QStringLiteral("LoadUnit %1").arg(name));
    if (failing(QStringLiteral("LoadUnit")))
        return {};
    const QString path = unitObjectPath(name);
    // A name gets one unit object, made at its first load and reused later. It is registered
    // before the path is returned, so the caller can read its properties at once.
    if (!m_units.contains(name)) {
        auto *unit = new FakeSystemdUnit(*this, name);
        m_units.insert(name, unit);
        m_bus.registerObject(path, unit, QDBusConnection::ExportAllProperties);
    }
    return QDBusObjectPath(path);
}

QString FakeSystemdManager::GetUnitFileState(const QString &name)
{
    calls.append(QStringLiteral("GetUnitFileState %1").arg(name));
    failing(QStringLiteral("GetUnitFileState"));
    // The same answer goes out for every unit name.
    return unitFileState;
}

#include "FakeSystemdManager.moc"

#include "moc_FakeSystemdManager.cpp"
