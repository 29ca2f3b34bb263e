#pragma once

#include "overlay/BundleKey.h"
#include "overlay/BundleManifest.h"
#include "overlay/OffThread.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;

// The card bundles the app can show: the starter bundle shipped beside the app,
// and the bundles the updater installs under "<data root>/bundles". Answers
// which one to show, remembers which versions failed or came up, installs new
// ones from the blob store and removes what is no longer needed.
//
// Threads: pick, isBad, isInstalled and the marks run on the main
// thread; install is a coroutine on the main thread whose file work runs on
// Qt's thread pool. Only the marks are guarded by a lock.
class BundleStore final
{
public:
    // The page-bridge version the app speaks.
    static constexpr qint64 bridgeVersion = 3;

    // A bundle that can be shown.
    struct Candidate
    {
        BundleManifest manifest;
        QString root; // absolute folder that the manifest's file paths are relative to
        bool isStarter = false;

        bool operator==(const Candidate &) const = default;
    };

    struct Options
    {
        QString dataRoot;                         // empty: AppPaths::dataRoot()
        std::optional<QString> starterDir;        // unset: defaultStarterDir(); empty: no starter
        QNetworkAccessManager *network = nullptr; // null: one of the store's own
        std::optional<BundleTrust> trust;         // unset: BundleTrust::builtIn()
    };

    BundleStore();
    explicit BundleStore(Options options);
    ~BundleStore();

    BundleStore(const BundleStore &) = delete;
    BundleStore &operator=(const BundleStore &) = delete;

    // --- Verification and helpers; pure, any thread -------------------------

    // The manifest of a signed envelope, checked against the built-in key and
    // this app's build. Throws the first failing check's error: a BundleError,
    // a BundleKeyError (the key cannot be made) or a BundleDecodeError (a signed
    // payload that is not a manifest).
    static BundleManifest verify(const QByteArray &envelope);
    static BundleManifest verify(const QByteArray &envelope, const BundleTrust &trust);

    // This app's build number (the build's KESTRO_BUILD_NUMBER).
    static qint64 appBuild();
    // A build number text: an optional "+" or "-", then decimal digits only,
    // within 64 bits; anything else, nothing or "" gives 1.
    static qint64 parseAppBuild(const std::optional<QString> &text);

    // Whether a bundle path may be resolved below a bundle root: not empty, not
    // absolute, no ".." component, no control character, and not the root itself.
    static bool isSafePath(const QString &path);
    // The absolute path of a bundle path below a root folder, or nothing when the
    // path is unsafe or leads outside the folder, through links included.
    static std::optional<QString> resolve(const QString &root, const QString &path);
    // 64 lowercase hexadecimal digits.
    static QString sha256Hex(const QByteArray &bytes);
    // Whether a version can name one folder of "bundles".
    static bool isUsableVersion(const QString &version);

    // "<app dir>/../share/kestro/StarterBundle", where the build and the install put it.
    static QString defaultStarterDir();

    // --- The store -------------------------------------------------------------

    // verify() with the store's trust.
    BundleManifest verifyEnvelope(const QByteArray &envelope) const;

    // The candidate with the highest build among the starter and the installed
    // bundles, leaving out bad versions and the excluded ones. Among equal
    // builds the starter wins, then installed bundles in folder-name order. The
    // starter is never left out for a mark: it is the last thing to fall back on,
    // and a mark on it (older builds made them) would keep the cards away for good.
    std::optional<Candidate> pick(const QSet<QString> &excluding = {}) const;
    // Marked bad, for good or for this run.
    bool isBad(const QString &version) const;
    // Whether "bundles/<version>/manifest.json" exists (not read, not verified).
    bool isInstalled(const QString &version) const;
    // Bad is for good: the version is never picked again.
    void markBad(const QString &version);
    // Bad until this store goes away, written nowhere: a renderer that crashed
    // may have been killed for want of memory rather than by the bundle.
    void markBadForThisRun(const QString &version);
    void markGood(const QString &version);

    // Downloads the manifest's files into the blob store (reusing blobs whose
    // content still matches), assembles the bundle in a staging folder, moves it
    // into place and collects garbage. Throws BundleError, TransportError
    // or BundleFileError.
    QCoro::Task<> install(BundleManifest manifest, QByteArray envelope, QUrl apiBase);
    // Keeps the three installed bundles with the highest builds, the pinned
    // version and their blobs; removes the other bundles and blobs.
    void collectGarbage();

    std::optional<Candidate> starterCandidate() const;
    // In folder-name order; folders without a manifest that verifies are left out.
    QList<Candidate> installedCandidates() const;

    // The version the overlay has loaded, which garbage collection keeps even
    // when three newer ones are installed. Any thread.
    void setPinned(const std::optional<QString> &version);
    std::optional<QString> pinned() const;

    QString base() const { return m_base; }
    QString bundlesDir() const;
    QString blobsDir() const;
    QString stateFile() const;
    QNetworkAccessManager &network() const { return *m_network; }
    const BundleTrust &trust() const { return m_trust; }

private:
    struct State
    {
        QStringList bad;
        QStringList good;
    };
    State readState() const; // with m_stateLock held
    void writeState(const State &state) const;

    // The caller's arguments outlive the download: they are locals of install().
    QCoro::Task<QByteArray> download(const QUrl &url, const BundleManifest::File &file);
    void assemble(const BundleManifest &manifest, const QByteArray &envelope);
    OffThread::Awaiter<bool> reuseBlobOffThread(const QString &blob, const BundleManifest::File &file);
    OffThread::Awaiter<void> storeBlobOffThread(const QString &blob, const QByteArray &body,
                                                const BundleManifest::File &file);
    OffThread::Awaiter<void> assembleOffThread(const BundleManifest &manifest, const QByteArray &envelope);

    QString m_base;
    std::optional<QString> m_starterDir;
    BundleTrust m_trust;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager *m_network = nullptr;

    mutable std::mutex m_stateLock;
    QSet<QString> m_badThisRun; // with m_stateLock held
    mutable std::mutex m_pinLock;
    std::optional<QString> m_pinned;
};

Q_DECLARE_METATYPE(BundleStore::Candidate)
