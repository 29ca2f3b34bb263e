/*
 * Runs update checks as coroutines, from the feed to a staged bundle. The timer or a request
 * starts check(), which admits one run at a time and turns the result of attempt() into delegate
 * calls and a message; attempt() reads the feed and has download() fetch, save and stage the
 * archive. m_staged and m_stagedItem are set together after a staging and cleared together after
 * the swap. start() must come before the first check, because it deletes whatever bears a staging
 * name.
 */
#include "platform/updates/UpdaterController.h"

#include "platform/base/Clock.h"
#include "platform/base/Detached.h"
#include "platform/base/RemoveTree.h"
#include "platform/net/Http.h"
#include "platform/updates/UpdateLog.h"
#include "platform/updates/UpdateStaging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

Q_LOGGING_CATEGORY(lcUpdate, "ai.brightloom.kestro.update", QtInfoMsg)

namespace {
constexpr std::chrono::seconds firstCheckDelay{60};
constexpr std::chrono::hours checkInterval{24};
constexpr qint64 maxFeedBytes = 4 * 1024 * 1024;

UpdateError failed(const QString &message)
{
    return UpdateError(UpdateError::Failed, message);
}

QString availableText(const UpdateItem &item)
{
    return QStringLiteral("Quillo %1 (%2) is available. It installs when you quit.")
        .arg(item.shortVersion.isEmpty() ? QString::number(item.build) : item.shortVersion)
        .arg(item.build);
}
} // namespace

UpdaterController::UpdaterController(UpdaterConfig config, UpdaterDelegate *delegate, QNetworkAccessManager *network,
                                     Clock &clock, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_delegate(delegate), m_network(network), m_clock(clock)
{
}

// Defined here because the header only declares Timer, and destroying m_timer needs the complete
// type.
UpdaterController::~UpdaterController() = default;

QString UpdaterController::applicationsFolder() const
{
    // Staging in the bundle's own folder keeps both copies on one volume, as the exchange in
    // UpdateStaging::installStaged() requires.
    return QFileInfo(m_config.bundlePath).absolutePath();
}

void UpdaterController::start()
{
    // A copy that an earlier run swapped out but couldn't delete, or a staging
    // the quit never installed, is of no use any more.
    const QDir folder(applicationsFolder());
    // QDir::Hidden is needed because the names begin with a dot. The pattern also catches the
    // ".unpack" folders and ".tar.xz" files of an interrupted run.
    const QStringList leftovers = folder.entryList({QStringLiteral(".Quillo.app.update-*")},
                                                   QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : leftovers)
        removeTree(folder.filePath(name));

    m_timer = m_clock.createTimer(this);
    connect(m_timer.get(), &Timer::timeout, this, [this] {
        // The first tick moves the timer from 60 s to 24 h; later ticks leave the interval alone.
        if (!m_firstCheckDone) {
            m_firstCheckDone = true;
            m_timer->start(checkInterval);
        }
        detached(check(false), lcUpdate());
    });
    m_timer->start(firstCheckDelay);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &UpdaterController::installStaged);
}

void UpdaterController::checkForUpdates()
{
    detached(check(true), lcUpdate());
}

void UpdaterController::setInProgress(bool inProgress)
{
    if (m_inProgress == inProgress)
        return;
    m_inProgress = inProgress;
    emit sessionInProgressChanged();
    emit canCheckForUpdatesChanged();
}

QCoro::Task<> UpdaterController::check(bool userStarted)
{
    // A request that arrives during a run is dropped and gets no userMessage(), even if the run
    // under way is an automatic one.
    if (m_inProgress)
        co_return;
    setInProgress(true);
    // The controller may be gone when this coroutine resumes or the delegate returns, so `self` is
    // tested before members are used again here.
    QPointer<UpdaterController> self(this);
    QString message;
    try {
        const UpdateItem item = co_await attempt();
        message = availableText(item);
    } catch (const UpdateError &error) {
        if (!self)
            co_return;
        // Called for NoUpdate as well, and while the run still counts as in progress, so a check
        // started from inside this call does nothing.
        m_delegate->updateFailed(error);
        message = error.code() == UpdateError::NoUpdate ? QStringLiteral("Quillo is up to date.") : error.message();
    }
    if (!self)
        co_return;
    // Ends the run before the message goes out, so a receiver can start another check at once.
    setInProgress(false);
    if (userStarted)
        emit userMessage(message);
}

QCoro::Task<UpdateItem> UpdaterController::attempt()
{
    // An override that is set but empty doesn't fall back to the bundle's address; it fails the
    // test below.
    const std::optional<QString> override = m_delegate->feedURL();
    const QString address = override ? *override : m_config.bundleFeedURL;
    const QUrl feedURL(address, QUrl::StrictMode);
    if (address.isEmpty() || !UpdateFeed::isAllowedURL(feedURL))
        throw failed(QStringLiteral("the feed address \"%1\" is not https").arg(address));
    if (!m_network)
        throw failed(QStringLiteral("no network"));

    HttpReply reply;
    try {
        Http::Options options;
        options.maxBodyBytes = maxFeedBytes;
        reply = co_await Http::send(*m_network, QNetworkRequest(feedURL), "GET", {}, options);
    } catch (const TransportError &error) {
        // check() catches only UpdateError, so a transport failure is turned into one here.
        throw failed(QStringLiteral("the feed can't be read: %1").arg(error.message()));
    }
    if (reply.status != 200)
        throw failed(QStringLiteral("the feed answered %1").arg(reply.status));
    const UpdateFeed::Reading reading = UpdateFeed::read(reply.body, m_config.runningBuild);
    if (!reading.wellFormed)
        throw failed(reading.error);
    if (!reading.newest)
        throw UpdateError(UpdateError::NoUpdate, QStringLiteral("no newer build"));
    const UpdateItem item = *reading.newest;
    // With build 43 staged, a feed that offers 43 or 42 downloads nothing, and the staged item is
    // the answer.
    if (m_stagedItem && m_stagedItem->build >= item.build)
        co_return *m_stagedItem;
    m_delegate->updateFound(item);

    const QString error = co_await download(item);
    if (!error.isEmpty())
        throw failed(error);
    const QString staged = UpdateStaging::stagedPath(applicationsFolder(), item.build);
    const QString previous = m_staged;
    // Recorded only after a successful staging: if fetching 44 fails, a staged 43 stays in place
    // for the quit. Once 44 is there, the copy of 43 is deleted.
    m_staged = staged;
    m_stagedItem = item;
    if (!previous.isEmpty() && previous != staged)
        removeTree(previous);
    QPointer<UpdaterController> self(this);
    // Installs whatever is staged at the time of the call and does nothing once the controller is
    // gone, so the delegate may keep it.
    const std::function<void()> installNow = [self] {
        if (self)
            self->installStaged();
    };
    // The answer decides only the log line. m_staged stays set, so the quit handler still swaps
    // the build in if `installNow` hasn't.
    if (m_delegate->installsOnQuit(item, installNow))
        qCInfo(lcUpdate, "app build %lld is left for the app to install", item.build);
    co_return item;
}

// `item` refers to a local of attempt(), which stays alive because attempt() awaits this
// coroutine.
QCoro::Task<QString> UpdaterController::download(const UpdateItem &item)
{
    // The feed reader lets a length of 0 through, so it is refused here. The upper bound is the
    // one readArchive() applies, tested before the transfer is spent.
    if (item.length <= 0 || item.length > UpdateStaging::maxArchiveBytes)
        co_return QStringLiteral("the update's declared size %1 is out of bounds").arg(item.length);
    HttpReply reply;
    try {
        Http::Options options;
        options.timeout = std::chrono::seconds(60);
        options.maxBodyBytes = item.length;
        reply = co_await Http::send(*m_network, QNetworkRequest(item.url), "GET", {}, options);
    } catch (const TransportError &error) {
        co_return QStringLiteral("the update can't be downloaded: %1").arg(error.message());
    }
    if (reply.status != 200)
        co_return QStringLiteral("the update's download answered %1").arg(reply.status);
    if (reply.body.size() != item.length)
        co_return QStringLiteral("the update is %1 bytes, not %2").arg(reply.body.size()).arg(item.length);

    const QString target = UpdateStaging::stagedPath(applicationsFolder(), item.build);
    const QString archivePath = target + QStringLiteral(".tar.xz");
    QFile::remove(archivePath);
    {
        // The inner block closes the file, and so flushes it, before stage() opens it by its path.
        QFile file(archivePath);
        // NewOnly makes the open fail if something reappeared at the path since the removal.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(reply.body) != reply.body.size()) {
            file.remove();
            co_return QStringLiteral("the update can't be saved to %1").arg(archivePath);
        }
    }
    // Frees what may be 1 GiB before stage() reads the same bytes back into memory.
    reply.body.clear();
    UpdateStaging::Expected expected;
    expected.publicKey = m_config.publicKey;
    expected.signature = item.signature;
    expected.bundleID = m_config.bundleID;
    expected.build = item.build;
    expected.executable = m_config.executable;
    // Unpacking would block the event loop, so it runs on a pool thread. The lambda holds copies
    // and not the controller, so the worker shares no members with it.
    auto future = QtConcurrent::run(
        [archivePath, target, expected] { return UpdateStaging::stage(archivePath, target, expected); });
    const QString error = co_await future;
    QFile::remove(archivePath);
    co_return error;
}

void UpdaterController::installStaged()
{
    if (m_staged.isEmpty())
        return;
    const QString error = UpdateStaging::installStaged(m_staged, m_config.bundlePath);
    if (!error.isEmpty()) {
        qCCritical(lcUpdate, "app update couldn't be installed: %s", qUtf8Printable(error));
        // m_staged is kept, so a later call tries the same swap again.
        return;
    }
    qCInfo(lcUpdate, "app build %lld installed", m_stagedItem ? m_stagedItem->build : 0);
    // Cleared so that the quit after an `installNow` call doesn't swap again: if the old copy
    // couldn't be deleted, a second exchange would bring it back.
    m_staged.clear();
    m_stagedItem.reset();
}

#include "moc_UpdaterController.cpp"
