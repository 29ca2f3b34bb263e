#pragma once

#include "overlay/BundleKey.h"
#include "overlay/BundleManifest.h"
#include "overlay/signing/BundleSigner.h"
#include "support/Deadlines.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

#include <sys/types.h>

// Card bundles for tests, signed with a key made for this test run.
class BundleFixture
{
public:
    using Files = QList<QPair<QString, QByteArray>>;

    BundleSigner signer = BundleSigner::generate();

    // Trusts this run's key, checking manifests against the given app build.
    BundleTrust trust(qint64 appBuild = 100) const;

    // A manifest of the files (entry: the first file), bridge 3, minApp 1.
    static BundleManifest manifest(const QString &version, qint64 build, const Files &files);
    // The envelope of a manifest or of any payload, signed by this run's key.
    QByteArray envelope(const BundleManifest &manifest) const;
    QByteArray envelopeOf(const QByteArray &payload) const;

    // An installed bundle as the store lays it out: <bundlesDir>/<folder>/
    // with manifest.json and the files. Gives the envelope written.
    QByteArray writeInstalled(const QString &bundlesDir, const QString &folder, const BundleManifest &manifest,
                              const Files &files) const;
    // A starter bundle: <dir>/manifest.json and <dir>/files/...
    QByteArray writeStarter(const QString &dir, const BundleManifest &manifest, const Files &files) const;

    static void writeFile(const QString &path, const QByteArray &bytes);
    static QByteArray readFile(const QString &path);
};

// Runs a task on the event loop until it ends, at most the time-out; gives back
// what it threw, or nothing. A task still running at the time-out fails the test.
std::exception_ptr finish(QCoro::Task<> task, int timeoutMs = TestSupport::hangMs);

template <typename E>
std::optional<E> thrownAs(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// The text of what was thrown, or "" for nothing.
QString thrownText(const std::exception_ptr &error);

// The web engine's renderer processes of this process: forked by a zygote that
// this process started, they still carry the zygote's command line.
QList<pid_t> webEngineRenderers();
