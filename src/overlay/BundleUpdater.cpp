/*
 * Fetches the stable envelope over HTTP, has the store verify it, and stages its manifest when the
 * build beats the store's best candidate. The timer and outside callers both enter through
 * check(), which holds m_checking around runCheck(), where the work and the error handling sit.
 * Either coroutine can outlive the updater while it waits, so each tests a QPointer to itself
 * before touching members again.
 */
#include "overlay/BundleUpdater.h"

#include "overlay/BundleStore.h"
#include "platform/base/Clock.h"
#include "overlay/OverlayLog.h"

#include "platform/net/Http.h"

#include <QNetworkRequest>
#include <QPointer>

namespace {

QUrl stableURL(const QUrl &base)
{
    // A base path of "/api" or "/api/" gives "/api/bundles/stable.json"; only the path is
    // replaced, so the rest of the base stays.
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("bundles/stable.json"));
    return url;
}

void logFailure(const QString &description)
{
    qCCritical(lcBundles, "update check failed: %s", qUtf8Printable(description));
}

} // namespace

BundleUpdater::BundleUpdater(BundleStore &store, QUrl apiBase, Clock *clock, QObject *parent)
    : QObject(parent), m_store(store), m_apiBase(std::move(apiBase)), m_clock(clock ? *clock : Clock::system())
{
}

BundleUpdater::~BundleUpdater() = default;

void BundleUpdater::start()
{
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    check();
    // The timer is the updater's child and dies with it, so a firing never
    // reaches an updater that is gone.
    m_timer = m_clock.createTimer(this);
    m_timer->setSingleShot(false);
    connect(m_timer.get(), &Timer::timeout, this, [this] { check(); });
    m_timer->start(checkInterval);
}

QCoro::Task<> BundleUpdater::check()
{
    // Tested and set before the first wait, so two checks never overlap.
    if (m_checking)
        co_return;
    m_checking = true;
    QPointer<BundleUpdater> self(this);
    co_await runCheck();
    if (self)
        m_checking = false;
}

QCoro::Task<> BundleUpdater::runCheck()
{
    QPointer<BundleUpdater> self(this);
    try {
        Http::Options options;
        options.timeout = std::chrono::milliseconds(stableTimeoutMs);
        const HttpReply reply = co_await Http::send(m_store.network(), QNetworkRequest(stableURL(m_apiBase)),
                                                    QByteArrayLiteral("GET"), {}, options);
        if (!self)
            co_return;
        if (reply.status != 200)
            co_return;
        const QByteArray envelope = reply.body;

        const BundleManifest manifest = m_store.verifyEnvelope(envelope);
        const std::optional<BundleStore::Candidate> best = m_store.pick();
        // With a best build of 41, 42 is newer and 41 is not; with no candidate, any build above 0
        // is.
        const bool newer = best ? best->manifest.build < manifest.build : manifest.build > 0;
        if (!newer || m_store.isBad(manifest.version))
            co_return;
        if (!m_store.isInstalled(manifest.version)) {
            // If this throws, the catch below logs it, m_staged keeps its earlier value and no
            // signal goes out.
            co_await m_store.install(manifest, envelope, m_apiBase);
            if (!self)
                co_return;
        }
        m_staged = manifest;
        emit stagedChanged(manifest);
    } catch (const std::exception &error) {
        if (self)
            logFailure(QString::fromUtf8(error.what()));
    }
}

#include "moc_BundleUpdater.cpp"
