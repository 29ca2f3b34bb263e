// The bundle updater against a fake bundle host on 127.0.0.1, with a manual clock.
#include "overlay/BundleFixture.h"
#include "overlay/BundleStore.h"
#include "overlay/BundleUpdater.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Files = BundleFixture::Files;

// One test object runs every slot, so the key pair in fx and the clock live through the whole run,
// while directory, host and store are rebuilt around each test. A test signs and publishes a
// bundle on the fake host, drives check() to its end with finish(), and then judges the outcome
// from three sides: what the store holds, what the updater staged, and which requests reached the
// host. The log is the fourth witness where a failure is expected.
class TestUpdater : public QObject
{
    Q_OBJECT

private:
    BundleFixture fx;
    // These three are made in init() and released in cleanup(), so nothing installed, marked bad
    // or requested in one test is seen by the next.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeHttpServer> host;
    std::unique_ptr<BundleStore> store;
    // Not rebuilt by init(): its time carries on from test to test, so tests advance it by
    // relative amounts, and an updater must have given up its timer by the time a test ends.
    ManualClock clock;

    // Only a path. The directory appears when starterAt() writes it, so a test that skips that
    // call runs without a starter bundle.
    QString starterDir() const { return dir->filePath(QStringLiteral("StarterBundle")); }
    QUrl apiBase() const { return host->url(QStringLiteral("/")); }

    // The tag goes into the bytes, so two versions have the same file names but different hashes.
    // For the tag v2 the script is "// v2".
    static Files files(const QString &tag)
    {
        return {{QStringLiteral("index.html"), "<html>" + tag.toUtf8() + "</html>"},
                {QStringLiteral("app.js"), "// " + tag.toUtf8()}};
    }

    // Makes the host's stable bundle the given version, with its files.
    BundleManifest publish(const QString &version, qint64 build)
    {
        // The manifest is built from the same files(version) that are served below, so sizes and
        // hashes agree unless a test replaces an answer afterwards.
        const BundleManifest manifest = BundleFixture::manifest(version, build, files(version));
        host->on("GET", QStringLiteral("/bundles/stable.json"), HttpResponse::text(200, fx.envelope(manifest)));
        for (const auto &[path, bytes] : files(version))
            host->on("GET", QStringLiteral("/bundles/v/%1/%2").arg(version, path), HttpResponse::text(200, bytes));
        return manifest;
    }

    // Sets the build that a published bundle has to beat.
    void starterAt(qint64 build)
    {
        fx.writeStarter(starterDir(), BundleFixture::manifest(QStringLiteral("starter"), build, files("starter")),
                        files("starter"));
    }

    // The manifest lives at /bundles/stable.json, outside the counted prefix. Zero therefore means
    // that no bundle file was fetched, even when a check did run.
    int fileRequests() const
    {
        int count = 0;
        for (const HttpRequest &request : host->requests())
            count += request.path.startsWith(QLatin1String("/bundles/v/")) ? 1 : 0;
        return count;
    }

private slots:
    // Qt Test calls this before each data row too, not just before each function. The directory
    // has to come first, because both the data root and the starter path are derived from it.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        host = std::make_unique<FakeHttpServer>();
        QVERIFY(host->listen());
        BundleStore::Options options;
        options.dataRoot = dir->filePath(QStringLiteral("data"));
        options.starterDir = starterDir();
        options.trust = fx.trust();
        store = std::make_unique<BundleStore>(options);
    }

    void cleanup()
    {
        // The reverse of init(): the store goes before the directory that holds its files is
        // deleted.
        store.reset();
        host.reset();
        dir.reset();
    }

    // The starter is build 12, so the rows cover equal, one above and one below. Only 13 is
    // strictly greater.
    void installsOnlyANewerBuild_data()
    {
        QTest::addColumn<qint64>("stableBuild");
        QTest::addColumn<bool>("installed");
        QTest::addRow("12 against 12") << qint64(12) << false;
        QTest::addRow("13 against 12") << qint64(13) << true;
        QTest::addRow("11 against 12") << qint64(11) << false;
    }

    void installsOnlyANewerBuild()
    {
        QFETCH(qint64, stableBuild);
        QFETCH(bool, installed);
        LogCapture log;
        starterAt(12);
        const BundleManifest stable = publish(QStringLiteral("v-new"), stableBuild);
        BundleUpdater updater(*store, apiBase(), &clock);
        QSignalSpy staged(&updater, &BundleUpdater::stagedChanged);

        // finish() has to give false in the tests of failing checks as well, so it does not tell
        // whether a bundle was installed. That is read from the store, the signal and staged().
        QVERIFY(!finish(updater.check()));
        QCOMPARE(store->isInstalled(QStringLiteral("v-new")), installed);
        QCOMPARE(staged.size(), installed ? 1 : 0);
        QCOMPARE(updater.staged().has_value(), installed);
        if (installed) {
            // The getter, the signal's argument and the store's own choice must all name the same
            // manifest.
            QCOMPARE(*updater.staged(), stable);
            QCOMPARE(staged.first().first().value<BundleManifest>(), stable);
            QCOMPARE(store->pick()->manifest, stable);
        }
        // Finding nothing newer is a normal end of a check and must not be reported as a failure.
        QVERIFY(!log.contains(QStringLiteral("update check failed")));
        QVERIFY(!updater.isChecking());
    }

    // No starter is written here, so there is no build to compare with. The result is as if the
    // current build were 0: 1 is greater and gets installed, while 0 and -1 are not.
    void withoutAnyBundleBuildZeroIsIgnored_data()
    {
        QTest::addColumn<qint64>("stableBuild");
        QTest::addColumn<bool>("installed");
        QTest::addRow("build 0") << qint64(0) << false;
        QTest::addRow("build 1") << qint64(1) << true;
        QTest::addRow("build -1") << qint64(-1) << false;
    }

    void withoutAnyBundleBuildZeroIsIgnored()
    {
        QFETCH(qint64, stableBuild);
        QFETCH(bool, installed);
        publish(QStringLiteral("first"), stableBuild);
        BundleUpdater updater(*store, apiBase(), &clock);
        QVERIFY(!finish(updater.check()));
        QCOMPARE(store->isInstalled(QStringLiteral("first")), installed);
        QCOMPARE(updater.staged().has_value(), installed);
    }

    // Build 13 beats the starter's 12, so only the bad mark keeps it out. No file request may be
    // seen after two checks, which means the version is refused before its download and not after
    // it.
    void aBadVersionIsNeverInstalledAgain()
    {
        starterAt(12);
        publish(QStringLiteral("v13"), 13);
        store->markBad(QStringLiteral("v13"));
        BundleUpdater updater(*store, apiBase(), &clock);
        QVERIFY(!finish(updater.check()));
        QVERIFY(!finish(updater.check()));
        QCOMPARE(fileRequests(), 0);
        QVERIFY(!store->isInstalled(QStringLiteral("v13")));
        QVERIFY(!updater.staged());
    }

    void anInstalledVersionIsStagedWithoutADownload()
    {
        // The v13 folder gets nothing but a manifest file with the text "present". That is enough
        // to count as installed, but the store cannot pick it, so the starter's 12 stays the build
        // to beat and 13 is still newer at the second check.
        starterAt(12);
        const BundleManifest stable = publish(QStringLiteral("v13"), 13);
        // Present, though not a candidate: the store only looks for the file.
        BundleFixture::writeFile(store->bundlesDir() + QStringLiteral("/v13/manifest.json"), "present");
        BundleUpdater updater(*store, apiBase(), &clock);
        QSignalSpy staged(&updater, &BundleUpdater::stagedChanged);

        QVERIFY(!finish(updater.check()));
        QCOMPARE(staged.size(), 1);
        QCOMPARE(*updater.staged(), stable);
        QCOMPARE(fileRequests(), 0);

        // Staged again at the next check, equal or not.
        QVERIFY(!finish(updater.check()));
        QCOMPARE(staged.size(), 2);
        QCOMPARE(fileRequests(), 0);
    }

    void answersOtherThan200ChangeNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addRow("304") << 304;
        QTest::addRow("404") << 404;
        QTest::addRow("500") << 500;
    }

    // The body is a properly signed envelope for build 2 against a starter of build 1, so it would
    // be installed if it were read. The status alone has to stop the check, and without a log
    // line.
    void answersOtherThan200ChangeNothing()
    {
        QFETCH(int, status);
        LogCapture log;
        starterAt(1);
        const BundleManifest newer = BundleFixture::manifest(QStringLiteral("v2"), 2, files("v2"));
        host->on("GET", QStringLiteral("/bundles/stable.json"), HttpResponse::text(status, fx.envelope(newer)));
        BundleUpdater updater(*store, apiBase(), &clock);
        QVERIFY(!finish(updater.check()));
        QVERIFY(log.messages(QStringLiteral("bundles")).isEmpty());
        QVERIFY(!updater.staged());
        QCOMPARE(fileRequests(), 0);
        QVERIFY(!updater.isChecking());
    }

    // The number picks the case in the switch of the test; the text is the complete log line
    // expected for it.
    void failuresAreLogged_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");
        QTest::addRow("wrong key") << 0 << QStringLiteral("update check failed: manifest signed by an unknown key");
        QTest::addRow("not an envelope") << 1 << QStringLiteral("update check failed: manifest is not a signed envelope");
        QTest::addRow("file missing") << 2 << QStringLiteral("update check failed: download failed (404)");
        QTest::addRow("file changed") << 3 << QStringLiteral("update check failed: file failed its hash check: app.js");
        QTest::addRow("bridge") << 4
                                << QStringLiteral("update check failed: bundle not compatible: bridge 2, app speaks 3");
    }

    void failuresAreLogged()
    {
        QFETCH(int, kind);
        QFETCH(QString, line);
        LogCapture log;
        starterAt(1);
        // A wholly valid v2 is published first and each case then replaces one answer, so exactly
        // one thing is wrong per row.
        const BundleManifest stable = publish(QStringLiteral("v2"), 2);
        switch (kind) {
        case 0:
            // A fresh fixture signs with a key of its own, whose id the store's trust does not
            // hold.
            host->on("GET", QStringLiteral("/bundles/stable.json"),
                     HttpResponse::text(200, BundleFixture().envelope(stable)));
            break;
        case 1:
            // The status stays 200, as another status would end the check silently before the body
            // mattered.
            host->on("GET", QStringLiteral("/bundles/stable.json"), HttpResponse::text(200, "<html>busy</html>"));
            break;
        case 2:
            // A 404 for a file of an accepted manifest is a logged failure, unlike a 404 for the
            // manifest itself.
            host->on("GET", QStringLiteral("/bundles/v/v2/app.js"), HttpResponse::text(404, "gone"));
            break;
        case 3:
            // "// v3" is as long as "// v2", so the size still fits and only the hash can tell
            // them apart.
            host->on("GET", QStringLiteral("/bundles/v/v2/app.js"), HttpResponse::text(200, "// v3"));
            break;
        case 4: {
            // The changed manifest is signed again with the trusted key, so the check gets past
            // the signature and stops at the bridge number.
            BundleManifest old = stable;
            old.bridge = 2;
            host->on("GET", QStringLiteral("/bundles/stable.json"), HttpResponse::text(200, fx.envelope(old)));
            break;
        }
        }
        BundleUpdater updater(*store, apiBase(), &clock);
        QVERIFY(!finish(updater.check()));
        QCOMPARE(log.messages(QStringLiteral("bundles")), QStringList{line});
        QVERIFY(!updater.staged());
        QVERIFY(!updater.isChecking());
        // What was fetched before the failure must not become a candidate; the starter is still
        // the store's choice.
        QCOMPARE(store->pick()->manifest.version, QStringLiteral("starter"));
    }

    // The host closes the connection without an answer. Only the start of the line is compared,
    // since the rest is the transport's own error text.
    void aTransportFailureIsLogged()
    {
        LogCapture log;
        HttpResponse dropped;
        dropped.closeAtOnce = true;
        host->on("GET", QStringLiteral("/bundles/stable.json"), dropped);
        BundleUpdater updater(*store, apiBase(), &clock);
        QVERIFY(!finish(updater.check()));
        const QStringList lines = log.messages(QStringLiteral("bundles"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith(QStringLiteral("update check failed: ")));
        QVERIFY(!updater.isChecking());
    }

    // The base has no slash at its end. Plain URL resolution of bundles/stable.json against
    // /api/v2 would drop the last segment and give /api/bundles/stable.json, so the path has to be
    // appended instead. The bundle published at the root must stay untouched.
    void theRequestIsAPlainGetBelowTheBase()
    {
        publish(QStringLiteral("v1"), 1);
        host->on("GET", QStringLiteral("/api/v2/bundles/stable.json"), HttpResponse::text(404, ""));
        BundleUpdater updater(*store, host->url(QStringLiteral("/api/v2")), &clock);
        QVERIFY(!finish(updater.check()));
        const QList<HttpRequest> requests = host->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].path, QStringLiteral("/api/v2/bundles/stable.json"));
        QVERIFY(requests[0].header("authorization").isEmpty());
        QVERIFY(requests[0].body.isEmpty());
    }

    void aCheckDuringACheckDoesNothing()
    {
        host->on("GET", QStringLiteral("/bundles/stable.json"), HttpResponse::held());
        BundleUpdater updater(*store, apiBase(), &clock);
        // The task is kept in a variable because the check is still waiting for the held answer
        // while the second one is tried.
        QCoro::Task<> first = updater.check();
        QTRY_COMPARE(host->count(QStringLiteral("/bundles/stable.json")), 1);
        QVERIFY(updater.isChecking());

        QCoro::Task<> second = updater.check();
        QVERIFY(second.isReady()); // returned at once
        // Gives a wrongly sent second request time to reach the host before the count is read.
        QTest::qWait(50);
        QCOMPARE(host->count(QStringLiteral("/bundles/stable.json")), 1);

        // The first check fails and ends (Qt may send the request once more on
        // a fresh connection, which then fails too).
        host->on("GET", QStringLiteral("/bundles/stable.json"), HttpResponse::text(500, "busy"));
        host->dropHeld();
        QVERIFY(!finish(std::move(first)));
        QVERIFY(!updater.isChecking());
        QVERIFY(!updater.staged());

        // A failed check leaves the way open for the next one.
        const int before = host->count(QStringLiteral("/bundles/stable.json"));
        publish(QStringLiteral("v1"), 1);
        QVERIFY(!finish(updater.check()));
        QCOMPARE(host->count(QStringLiteral("/bundles/stable.json")), before + 1);
        QVERIFY(updater.staged());
    }

    void startChecksAtOnceThenEvery1800Seconds()
    {
        starterAt(12);
        const BundleManifest stable = publish(QStringLiteral("v13"), 13);
        BundleUpdater updater(*store, apiBase(), &clock);
        QSignalSpy staged(&updater, &BundleUpdater::stagedChanged);
        updater.start();
        QTRY_COMPARE(staged.size(), 1);
        QCOMPARE(host->count(QStringLiteral("/bundles/stable.json")), 1);

        // 1799 and then 1 more second test both sides of the limit: no request just before 1800,
        // one exactly at it.
        clock.advance(1799);
        QTest::qWait(50);
        QCOMPARE(host->count(QStringLiteral("/bundles/stable.json")), 1);
        clock.advance(1);
        QTRY_COMPARE(host->count(QStringLiteral("/bundles/stable.json")), 2);
        // The running check has to end before the clock moves on, since a check asked for during
        // another one does nothing and the third request could be missed.
        QTRY_VERIFY(!updater.isChecking());
        // v13 is now the best itself, so nothing is staged again.
        QCOMPARE(staged.size(), 1);

        clock.advance(1800);
        QTRY_COMPARE(host->count(QStringLiteral("/bundles/stable.json")), 3);
        QTRY_VERIFY(!updater.isChecking());
    }

    // The updater is destroyed between two checks with its timer pending. Its timer must go with
    // it: 3600 seconds cover two intervals, yet the count stays at the one request made by
    // start().
    void aTimerFiringAfterTheUpdaterIsGoneDoesNothing()
    {
        auto updater = std::make_unique<BundleUpdater>(*store, apiBase(), &clock);
        updater->start();
        QTRY_VERIFY(!updater->isChecking());
        updater.reset();
        QCOMPARE(clock.activeTimers(), 0);
        clock.advance(3600);
        QTest::qWait(20);
        QCOMPARE(host->count(QStringLiteral("/bundles/stable.json")), 1);
    }
};

// Needs no display, but does provide the event loop on which the network replies and the QTRY
// waits depend.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
