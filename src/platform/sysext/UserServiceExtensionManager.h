#pragma once

#include "platform/sysext/SystemExtensionManager.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QHash>
#include <QObject>
#include <QSet>

#include <QCoroTask>

#include <chrono>
#include <optional>

// The system extension as a systemd user service. Activation copies the
// embedded extension into the user's data folder (one folder per version),
// writes the unit "ai.brightloom.kestro.camera.service" and has the user's
// service manager (org.freedesktop.systemd1 on the session bus) enable and
// restart it; a properties request starts a service found stopped again.
// Without a service manager the unit is still written, and the copy is started
// directly, and again whenever its socket is found silent (its lock keeps one
// per user). Nothing here waits on the calling thread: the camera's socket is
// only tried, and the service manager answers later.
//
// Call apps see the camera only through a v4l2loopback device named like it,
// which only an administrator can load: that is this platform's approval. What
// counts is what the camera says of its device once it answers on its socket,
// so an activation waits for that answer, and a properties answer waits a few
// seconds for it and otherwise says the camera isn't running. A camera that
// runs without such a device waits for approval; systemd never answers
// "completes after a reboot".
class UserServiceExtensionManager final : public QObject, public SystemExtensionManager
{
    Q_OBJECT

public:
    struct Options
    {
        // The embedded extension: "<bundle>.systemextension", holding
        // Contents/Info.plist and Contents/MacOS/<identifier>.
        QString embedded;
        // The camera's --applications-root.
        QString applicationsRoot = QStringLiteral("/");
        QString dataHome;   // $XDG_DATA_HOME
        QString configHome; // $XDG_CONFIG_HOME
        // Where the video devices are listed ("<dir>/*/name").
        QString video4linuxDir = QStringLiteral("/sys/class/video4linux");
        // The names the camera's device may carry.
        QSet<QString> cameraNames;
        // The camera's socket: it answers while the camera runs.
        QString socketPath;
        // The session bus, where the user's service manager answers.
        QDBusConnection bus = QDBusConnection(QString());

        // The user's folders, the session bus, and KESTRO_VIDEO4LINUX_DIR when set.
        static Options system(const QString &embedded, const QString &applicationsRoot,
                              const QSet<QString> &cameraNames, const QString &socketPath);
    };

    explicit UserServiceExtensionManager(Options options, QObject *parent = nullptr);
    ~UserServiceExtensionManager() override;

    void submitActivation(const QString &identifier, SystemExtensionDelegate *delegate) override;
    void submitProperties(const QString &identifier, SystemExtensionDelegate *delegate) override;

    // The unit's name and path, and its text for one installed copy.
    QString unitName() const;
    QString unitPath() const;
    static QString unitText(const QString &copy, const QString &executableName, const QString &applicationsRoot,
                            qint64 version);
    // An argument of ExecStart, quoted so that no character changes the command.
    static QString quoteArgument(const QString &argument);
    // Whether the camera answers, a video device named like it exists, and the
    // camera says it writes to it (one that says nothing of it, an older copy,
    // is taken at the device's word).
    bool cameraDevicePresent() const;
    // The camera found its device offering neither capture nor output, and only
    // reloading the module gives it back.
    bool cameraDeviceStuck() const;

signals:
    // A job of the camera's unit was removed (its result is in m_jobResults).
    void jobHeard();

private slots:
    void jobRemoved(uint id, const QDBusObjectPath &job, const QString &unit, const QString &result);

private:
    struct Failure
    {
        SystemExtensionError error;
    };

    QCoro::Task<> activate(SystemExtensionRequest request, SystemExtensionDelegate *delegate);
    QCoro::Task<> properties(SystemExtensionRequest request, SystemExtensionDelegate *delegate);
    QCoro::Task<> startWithSystemd();
    QCoro::Task<QDBusMessage> callManager(const QString &method, const QList<QVariant> &arguments);
    QCoro::Task<bool> systemdActive();
    QCoro::Task<bool> hasServiceManager();
    bool startDirectly(qint64 version) const;
    bool socketAnswers() const;
    QCoro::Task<bool> socketAnswersWithin(std::chrono::milliseconds limit);
    bool deviceNamed() const;
    QString cameraLoopbackState() const;
    std::optional<qint64> embeddedVersion() const;
    std::optional<qint64> installedVersion() const;
    bool unitMasked() const;
    QString versionsFolder() const;
    QString copyFolder(qint64 version) const;
    QString executableName() const;
    bool copyEmbedded(qint64 version) const;
    void removeOlderCopies(qint64 keep) const;
    void finishHeld();

    Options m_options;
    bool m_subscribed = false;
    // Results of jobs whose removal was heard, by job path, until their waiter takes them.
    QHash<QString, QString> m_jobResults;
    // An activation whose service runs but whose device hasn't shown yet.
    struct Held
    {
        SystemExtensionRequest request;
        SystemExtensionDelegate *delegate = nullptr;
        qint64 version = 0;
    };
    std::optional<Held> m_held;
    // Answers waiting for the socket of a camera started directly.
    int m_directStartsAwaited = 0;
};
