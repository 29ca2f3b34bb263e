// The build's own pieces together: the starter bundle signed at build time, the
// compiled-in development key, and the development backend serving a newer
// bundle signed with the same key, which a fresh store installs and picks.
#include "overlay/BundleFixture.h"
#include "overlay/BundleStore.h"
#include "overlay/BundleUpdater.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Each case is tied to what the build was compiled with: an empty starter folder skips the first
// and an empty development key file skips the second, so a build without them reports a skip, not
// a failure.
class TestDevBackend : public QObject
{
    Q_OBJECT

private slots:
    void theStarterBundleVerifiesWithTheBuiltInKey()
    {
        if (QByteArray(KESTRO_STARTER_BUNDLE_DIR).isEmpty())
            QSKIP("this build ships no starter bundle");
        QTemporaryDir dir;
        // Only the folders are set here, not the trust: the store then checks the signature with
        // the keys it has by default, and those are what this case is about.
        BundleStore::Options options;
        options.dataRoot = dir.path();
        options.starterDir = QStringLiteral(KESTRO_STARTER_BUNDLE_DIR);
        BundleStore store(options);

        const auto starter = store.starterCandidate();
        QVERIFY(starter);
        QVERIFY(starter->isStarter);
        QCOMPARE(starter->manifest.version, QStringLiteral("starter"));
        QCOMPARE(starter->manifest.build, qint64(KESTRO_STARTER_BUNDLE_BUILD));
        QCOMPARE(starter->root, QDir(QStringLiteral(KESTRO_STARTER_BUNDLE_DIR "/files")).absolutePath());
        const auto entry = BundleStore::resolve(starter->root, starter->manifest.entry);
        QVERIFY(entry);
        QVERIFY(QFileInfo(*entry).isFile());
        // Reads each listed file back from disk; its length and its hash must both fit the
        // manifest, so a file changed after signing shows here.
        for (const BundleManifest::File &file : starter->manifest.files) {
            const QByteArray bytes = BundleFixture::readFile(starter->root + QLatin1Char('/') + file.path);
            QCOMPARE(bytes.size(), file.size);
            QCOMPARE(BundleStore::sha256Hex(bytes), file.sha256);
        }
    }

    void aFreshStoreInstallsAndPicksTheDevelopmentBundle()
    {
        if (QByteArray(KESTRO_DEV_BUNDLE_KEY_FILE).isEmpty())
            QSKIP("this build trusts a release key; the development backend signs nothing");
        QTemporaryDir dir;
        FakeHttpServer server;
        QVERIFY(server.listen());
        DevBackend backend(server);
        QVERIFY(backend.serveDevelopmentBundle());
        const QString version = backend.stableBundleVersion();

        BundleStore::Options options;
        options.dataRoot = dir.path();
        options.starterDir = QStringLiteral(KESTRO_STARTER_BUNDLE_DIR);
        BundleStore store(options);
        // Checked first so that the later change of pick can only come from the update: a fresh
        // data folder has nothing to offer but the starter.
        QCOMPARE(store.pick()->manifest.version, QStringLiteral("starter"));

        ManualClock clock;
        BundleUpdater updater(store, server.url(QStringLiteral("/")), &clock);
        // The spy must be there before start, or a bundle staged early would go uncounted.
        QSignalSpy staged(&updater, &BundleUpdater::stagedChanged);
        updater.start();
        QTRY_COMPARE(staged.size(), 1);
        QCOMPARE(updater.staged()->version, version);

        const auto picked = store.pick();
        QVERIFY(picked);
        QVERIFY(!picked->isStarter);
        QCOMPARE(picked->manifest.version, version);
        // One above the starter's build: with a starter of build 7, the picked bundle must say 8.
        QCOMPARE(picked->manifest.build, qint64(KESTRO_STARTER_BUNDLE_BUILD) + 1);
        QCOMPARE(BundleFixture::readFile(picked->root + QStringLiteral("/index.html")),
                 BundleFixture::readFile(QStringLiteral(KESTRO_STARTER_FILES_DIR "/index.html")));
    }
};

QTEST_GUILESS_MAIN(TestDevBackend)
#include "tst_devbackend.moc"
