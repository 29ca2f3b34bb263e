#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A session bus of the test's own: a dbus-daemon started now and stopped with
// the object.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    // Empty when dbus-daemon didn't start.
    QString address() const { return m_address; }
    // A connection of its own, by name, closed with the bus.
    QDBusConnection connect(const QString &name);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

class FakeSystemdUnit;

// The user's service manager as far as the camera's service uses it:
// org.freedesktop.systemd1.Manager at /org/freedesktop/systemd1 with Subscribe,
// Reload, EnableUnitFiles, RestartUnit and StartUnit (answering a job whose
// JobRemoved follows with the scripted result), LoadUnit, GetUnitFileState, and each unit's
// ActiveState. Every call is recorded as "Method arg1 arg2...".
class FakeSystemdManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

public:
    // Serves on the connection under org.freedesktop.systemd1.
    explicit FakeSystemdManager(QDBusConnection bus, QObject *parent = nullptr);
    ~FakeSystemdManager() override;

    QStringList calls;
    // The result a restart job ends with ("done", "failed", ...).
    QString jobResult = QStringLiteral("done");
    // A method named here answers with this D-Bus error name and message.
    QHash<QString, QPair<QString, QString>> errors;
    // What GetUnitFileState answers.
    QString unitFileState = QStringLiteral("enabled");
    // A unit's ActiveState; a job ending "done" makes it "active".
    QHash<QString, QString> activeStates;

public slots:
    void Subscribe();
    void Reload();
    bool EnableUnitFiles(const QStringList &files, bool runtime, bool force);
    QDBusObjectPath RestartUnit(const QString &name, const QString &mode);
    QDBusObjectPath StartUnit(const QString &name, const QString &mode);
    QDBusObjectPath LoadUnit(const QString &name);
    QString GetUnitFileState(const QString &name);

signals:
    void JobRemoved(uint id, const QDBusObjectPath &job, const QString &unit, const QString &result);

private:
    bool failing(const QString &method);
    QDBusObjectPath job(const QString &method, const QString &name, const QString &mode);
    static QString unitObjectPath(const QString &name);

    QDBusConnection m_bus;
    uint m_nextJob = 100;
    QHash<QString, FakeSystemdUnit *> m_units;
};
