#include "platform/keychain/SystemSecretStore.h"

#include "platform/base/NextSignal.h"
#include "platform/keychain/KeychainLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QLibrary>

#include <memory>

#include <qt6keychain/keychain.h>

namespace {

// A secret service that never answers must not leave a call waiting for ever.
constexpr std::chrono::milliseconds kJobDeadline{15000};

SecretStore::Status statusOf(const QKeychain::Job *job, bool timedOut)
{
    if (timedOut || !job)
        return {SecretStore::Status::Failed, QKeychain::OtherError, QStringLiteral("the secret service did not answer")};
    switch (job->error()) {
    case QKeychain::NoError:
        return {};
    case QKeychain::EntryNotFound:
        return {SecretStore::Status::NotFound, job->error(), job->errorString()};
    default:
        return {SecretStore::Status::Failed, job->error(), job->errorString()};
    }
}

struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
using JobPtr = std::unique_ptr<QKeychain::Job, JobDeleter>;

// Starts the job and waits for its end without blocking the thread. A job
// that outlives its deadline is let go, to delete itself when it ends; the
// caller's pointer is then empty.
QCoro::Task<SecretStore::Status> runToEnd(JobPtr &job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    const auto finished = co_await Signals::next(job.get(), &QKeychain::Job::finished, kJobDeadline);
    if (!finished) {
        job.release()->setAutoDelete(true);
        co_return statusOf(nullptr, true);
    }
    co_return statusOf(job.get(), false);
}

bool isUnavailable(const SecretStore::Status &status)
{
    return status.kind == SecretStore::Status::Failed &&
           (status.code == QKeychain::NoBackendAvailable || status.code == QKeychain::NotImplemented);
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

// qtkeychain reaches the Secret Service through libsecret, which keeps one
// connection per process, with the session that secrets travel in. A service
// restarted since (a crash, a new login) doesn't know that session and refuses
// every secret sent in it; dropping the connection makes the next call open a
// new one. Whether it was dropped: a retry is worth it only then.
bool dropSecretServiceConnection()
{
    using Disconnect = void (*)();
    static const auto disconnect = reinterpret_cast<Disconnect>(
        QLibrary::resolve(QStringLiteral("secret-1"), 0, "secret_service_disconnect"));
    if (!disconnect)
        return false;
    disconnect();
    return true;
}

// A refusal that a fresh connection may cure: not a missing item, a missing
// service or a service that didn't answer.
bool mayBeStaleSession(const SecretStore::Status &status)
{
    return status.kind == SecretStore::Status::Failed && !isUnavailable(status) &&
           status.message != QLatin1String("the secret service did not answer");
}

} // namespace

bool SystemSecretStore::fallBackIfUnavailable(Fallback &fallback, const Status &status)
{
    if (!isUnavailable(status))
        return false;
    if (!fallback.useMemory)
        qCWarning(lcKeychain, "no secret service: secrets are kept in memory until quillo quits");
    fallback.useMemory = true;
    return true;
}

SystemSecretStore::SystemSecretStore()
{
    if (!secretServiceReachable())
        fallBackIfUnavailable(*m_fallback, {Status::Failed, QKeychain::NoBackendAvailable, {}});
}
SystemSecretStore::~SystemSecretStore() = default;

QCoro::Task<SecretStore::ReadResult> SystemSecretStore::read(QString service, QString account)
{
    const std::shared_ptr<Fallback> fallback = m_fallback; // `this` may be gone once a job ends
    if (fallback->useMemory)
        co_return fallback->memory.readNow(service, account);
    auto *reader = new QKeychain::ReadPasswordJob(service);
    reader->setKey(account);
    JobPtr job(reader);
    Status status = co_await runToEnd(job);
    if (job && mayBeStaleSession(status) && dropSecretServiceConnection()) {
        reader = new QKeychain::ReadPasswordJob(service);
        reader->setKey(account);
        job.reset(reader);
        status = co_await runToEnd(job);
    }
    if (fallBackIfUnavailable(*fallback, status))
        co_return fallback->memory.readNow(service, account);
    if (!status.ok() || !job)
        co_return ReadResult{status, {}};
    co_return ReadResult{status, reader->binaryData()};
}

QCoro::Task<SecretStore::Status> SystemSecretStore::write(QString service, QString account, QByteArray data)
{
    const std::shared_ptr<Fallback> fallback = m_fallback; // `this` may be gone once a job ends
    if (fallback->useMemory)
        co_return fallback->memory.writeNow(service, account, data);
    const auto writing = [&] {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setBinaryData(data);
        return JobPtr(job);
    };
    JobPtr owner = writing();
    Status status = co_await runToEnd(owner);
    if (owner && mayBeStaleSession(status) && dropSecretServiceConnection()) {
        owner = writing();
        status = co_await runToEnd(owner);
    }
    if (fallBackIfUnavailable(*fallback, status))
        co_return fallback->memory.writeNow(service, account, data);
    co_return status;
}

QCoro::Task<SecretStore::Status> SystemSecretStore::remove(QString service, QString account)
{
    const std::shared_ptr<Fallback> fallback = m_fallback; // `this` may be gone once a job ends
    if (fallback->useMemory)
        co_return fallback->memory.removeNow(service, account);
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    JobPtr owner(job);
    const Status status = co_await runToEnd(owner);
    if (fallBackIfUnavailable(*fallback, status))
        co_return fallback->memory.removeNow(service, account);
    co_return status;
}
