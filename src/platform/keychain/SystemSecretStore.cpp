#include "platform/keychain/SystemSecretStore.h"

#include "platform/keychain/KeychainLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

// A secret service that never answers must not hang the app.
constexpr int kJobDeadlineMs = 15000;

SecretStore::Status statusOf(const QKeychain::Job &job, bool timedOut)
{
    if (timedOut)
        return {SecretStore::Status::Failed, QKeychain::OtherError, QStringLiteral("the secret service did not answer")};
    switch (job.error()) {
    case QKeychain::NoError:
        return {};
    case QKeychain::EntryNotFound:
        return {SecretStore::Status::NotFound, job.error(), job.errorString()};
    default:
        return {SecretStore::Status::Failed, job.error(), job.errorString()};
    }
}

// Runs the job to its end. qtkeychain is asynchronous; the callers want an answer
// before they go on, as they would from the platform's keychain.
bool runToEnd(QKeychain::Job &job)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    deadline.start(kJobDeadlineMs);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return !timedOut;
}

bool isUnavailable(const SecretStore::Status &status)
{
    return status.kind == SecretStore::Status::Failed
        && (status.code == QKeychain::NoBackendAvailable || status.code == QKeychain::NotImplemented);
}

// Whether the session bus has a secret service running or able to start. Without
// one qtkeychain only answers "unknown error", which must not read as a refusal.
bool secretServiceReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QStringList services{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                               QStringLiteral("org.kde.kwalletd5")};
    for (const QString &service : services) {
        if (bus.interface()->isServiceRegistered(service))
            return true;
    }
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    if (activatable.isValid()) {
        for (const QString &service : services) {
            if (activatable.value().contains(service))
                return true;
        }
    }
    return false;
}

} // namespace

SystemSecretStore::SystemSecretStore()
{
    if (!secretServiceReachable())
        fallBackIfUnavailable({Status::Failed, QKeychain::NoBackendAvailable, {}});
}
SystemSecretStore::~SystemSecretStore() = default;

bool SystemSecretStore::fallBackIfUnavailable(const Status &status)
{
    if (!isUnavailable(status))
        return false;
    if (!m_useMemory)
        qCWarning(lcKeychain, "no secret service: secrets are kept in memory until quillo quits");
    m_useMemory = true;
    return true;
}

SecretStore::ReadResult SystemSecretStore::read(const QString &service, const QString &account)
{
    if (m_useMemory)
        return m_memory.read(service, account);
    QKeychain::ReadPasswordJob job(service);
    job.setKey(account);
    const bool finished = runToEnd(job);
    const Status status = statusOf(job, !finished);
    if (fallBackIfUnavailable(status))
        return m_memory.read(service, account);
    if (!status.ok())
        return {status, {}};
    return {status, job.binaryData()};
}

SecretStore::Status SystemSecretStore::write(const QString &service, const QString &account, const QByteArray &data)
{
    if (m_useMemory)
        return m_memory.write(service, account, data);
    QKeychain::WritePasswordJob job(service);
    job.setKey(account);
    job.setBinaryData(data);
    const bool finished = runToEnd(job);
    const Status status = statusOf(job, !finished);
    if (fallBackIfUnavailable(status))
        return m_memory.write(service, account, data);
    return status;
}

SecretStore::Status SystemSecretStore::remove(const QString &service, const QString &account)
{
    if (m_useMemory)
        return m_memory.remove(service, account);
    QKeychain::DeletePasswordJob job(service);
    job.setKey(account);
    const bool finished = runToEnd(job);
    const Status status = statusOf(job, !finished);
    if (fallBackIfUnavailable(status))
        return m_memory.remove(service, account);
    return status;
}
