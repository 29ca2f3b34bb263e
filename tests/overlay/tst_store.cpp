// The bundle store: picking, the state file, installing from a fake bundle host
// on 127.0.0.1, and garbage collection.
#include "overlay/BundleError.h"
#include "overlay/BundleFixture.h"
#include "overlay/BundleStore.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "platform/net/Http.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using Kind = BundleError::Kind;
using Files = BundleFixture::Files;

// Runs the store on a temporary data folder and an HTTP server on the local machine, then looks at
// the folders, the state file, the log and the requests received. The folder and the server are
// new for each test, while the fixture, whose key the store is told to trust, is shared. Tests
// either write finished bundles into the store's folder and call pick, or register files on the
// server and then call install, which fetches blobs, fills a staging folder and puts it in place.
// Manifest and served bytes must belong together, since install checks the hashes.
class TestStore : public QObject
{
    Q_OBJECT

private:
    // Built once for all tests, so its key stays the same. A second BundleFixture has another key,
    // which is how pickSkipsWhatDoesNotVerify gets a signer that the store does not know.
    BundleFixture fx;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeHttpServer> host;

    QString dataRoot() const { return dir->filePath(QStringLiteral("data")); }
    QString starterDir() const { return dir->filePath(QStringLiteral("StarterBundle")); }

    // One test may make several stores over the same folders; the second then stands for the next
    // run and knows just what the first left on disk. An empty starterDir means there is no
    // starter, which differs from a starter folder that is named but does not exist. Neither
    // folder is created here.
    std::unique_ptr<BundleStore> makeStore(bool withStarter = true) const
    {
        BundleStore::Options options;
        options.dataRoot = dataRoot();
        options.starterDir = withStarter ? starterDir() : QString();
        options.trust = fx.trust();
        return std::make_unique<BundleStore>(options);
    }

    // The tag goes into both files, so two tags give different hashes and the content shows which
    // bundle it came from. Tests rely on the order: index.html is entry 0 and is fetched first,
    // js/app.js is entry 1.
    static Files files(const QString &tag)
    {
        return {{QStringLiteral("index.html"), "<html>" + tag.toUtf8() + "</html>"},
                {QStringLiteral("js/app.js"), "// app " + tag.toUtf8()}};
    }

    // Serves a bundle's files under bundles/v/<version>/ on the fake host.
    void serve(const QString &version, const Files &served, const QString &below = QString())
    {
        // below is the path part of the base URL that install will get: empty for a base of /, and
        // /api for apiBase().
        for (const auto &[path, bytes] : served)
            host->on("GET", QStringLiteral("%1/bundles/v/%2/%3").arg(below, version, path), HttpResponse::text(200, bytes));
    }

    QUrl apiBase() const { return host->url(QStringLiteral("/api/")); }

    static QStringList entries(const QString &path)
    {
        // Hidden entries are listed too, otherwise a leftover .staging- folder would escape the
        // checks. Sorting by name lets the result be compared with a fixed list.
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        host = std::make_unique<FakeHttpServer>();
        QVERIFY(host->listen());
    }

    void cleanup()
    {
        // Also runs after a failed test. Letting go of the temporary folder deletes it together
        // with what the store wrote there.
        host.reset();
        dir.reset();
    }

    void createsItsFolders()
    {
        auto store = makeStore();
        QVERIFY(QFileInfo(store->bundlesDir()).isDir());
        QVERIFY(QFileInfo(store->blobsDir()).isDir());
        QCOMPARE(store->bundlesDir(), dataRoot() + QStringLiteral("/bundles"));
    }

    void pickGivesNothingWithoutBundles()
    {
        LogCapture log;
        auto store = makeStore(false);
        QCOMPARE(store->pick(), std::nullopt);
        auto withMissingStarter = makeStore(true); // the folder does not exist
        QCOMPARE(withMissingStarter->pick(), std::nullopt);
        // Having no bundle, or a starter folder that does not exist, is an ordinary state and not
        // a rejection, so pick has to stay silent.
        QVERIFY(log.messages(QStringLiteral("bundles")).isEmpty());
    }

    void pickStarterAgainstInstalled_data()
    {
        QTest::addColumn<qint64>("starterBuild");
        QTest::addColumn<qint64>("installedBuild");
        QTest::addColumn<bool>("starterWins");
        QTest::addRow("equal builds: the starter") << qint64(5) << qint64(5) << true;
        QTest::addRow("installed higher") << qint64(5) << qint64(6) << false;
        QTest::addRow("starter higher") << qint64(7) << qint64(6) << true;
        // 2^53 + 1 has no exact double and rounds to 2^53. If a build number passed through a
        // double, in the JSON or in the comparison, both builds would be equal and the starter
        // would win the tie; the row expects the installed one, so builds must stay 64-bit
        // integers all the way.
        QTest::addRow("above 2^53, one apart") << qint64(9007199254740992) << qint64(9007199254740993) << false;
    }

    void pickStarterAgainstInstalled()
    {
        QFETCH(qint64, starterBuild);
        QFETCH(qint64, installedBuild);
        QFETCH(bool, starterWins);
        auto store = makeStore();
        const BundleManifest starter = BundleFixture::manifest(QStringLiteral("starter"), starterBuild, files("s"));
        const BundleManifest installed = BundleFixture::manifest(QStringLiteral("v2"), installedBuild, files("i"));
        fx.writeStarter(starterDir(), starter, files("s"));
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("v2"), installed, files("i"));

        const auto picked = store->pick();
        QVERIFY(picked);
        if (starterWins) {
            // The root of a starter is its files subfolder, while that of an installed bundle is
            // the version folder itself. The last member tells the two kinds apart.
            QCOMPARE(*picked, (BundleStore::Candidate{starter, starterDir() + QStringLiteral("/files"), true}));
        } else {
            QCOMPARE(*picked, (BundleStore::Candidate{installed, store->bundlesDir() + QStringLiteral("/v2"), false}));
        }
    }

    void pickBreaksTiesByFolderName()
    {
        auto store = makeStore(false);
        const BundleManifest b = BundleFixture::manifest(QStringLiteral("b"), 4, files("b"));
        const BundleManifest a = BundleFixture::manifest(QStringLiteral("a"), 4, files("a"));
        // b is written first, so the order of creation cannot be what puts a in front.
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("b"), b, files("b"));
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("a"), a, files("a"));
        QCOMPARE(store->pick()->manifest.version, QStringLiteral("a"));
        QCOMPARE(store->installedCandidates().size(), 2);
        QCOMPARE(store->installedCandidates().first().manifest.version, QStringLiteral("a"));
    }

    void pickSkipsBadAndExcludedVersions()
    {
        auto store = makeStore();
        fx.writeStarter(starterDir(), BundleFixture::manifest(QStringLiteral("starter"), 1, files("s")), files("s"));
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("v3"),
                          BundleFixture::manifest(QStringLiteral("v3"), 3, files("3")), files("3"));
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("v2"),
                          BundleFixture::manifest(QStringLiteral("v2"), 2, files("2")), files("2"));

        // The builds are 3, 2 and 1, so each version that is excluded lets pick fall to the next
        // lower one, down to the starter.
        QCOMPARE(store->pick()->manifest.version, QStringLiteral("v3"));
        QCOMPARE(store->pick({QStringLiteral("v3")})->manifest.version, QStringLiteral("v2"));
        QCOMPARE(store->pick({QStringLiteral("v3"), QStringLiteral("v2")})->manifest.version,
                 QStringLiteral("starter"));
        // Excluding is for that call only.
        QCOMPARE(store->pick()->manifest.version, QStringLiteral("v3"));
        QVERIFY(!store->isBad(QStringLiteral("v3")));

        // This mark goes into the state file, which is why the second store at the end of the test
        // still passes over v3.
        store->markBad(QStringLiteral("v3"));
        QCOMPARE(store->pick()->manifest.version, QStringLiteral("v2"));
        // The starter is the last thing to fall back on: no mark keeps it away.
        store->markBad(QStringLiteral("starter"));
        QCOMPARE(store->pick({QStringLiteral("v2")})->manifest.version, QStringLiteral("starter"));
        // A mark for this run is written nowhere: the next run's store picks v2.
        store->markBadForThisRun(QStringLiteral("v2"));
        QVERIFY(store->isBad(QStringLiteral("v2")));
        QCOMPARE(store->pick()->manifest.version, QStringLiteral("starter"));
        // The new store learns from disk that v3 is bad but hears nothing about v2, whose build 2
        // beats the starter's 1.
        QCOMPARE(makeStore()->pick()->manifest.version, QStringLiteral("v2"));
    }

    void pickSkipsWhatDoesNotVerify()
    {
        LogCapture log;
        auto store = makeStore();
        // The starter is signed by a key the store does not trust.
        BundleFixture stranger;
        // Both foreign bundles have build 9 and would beat the build 2 of ok if the signature were
        // not looked at.
        stranger.writeStarter(starterDir(), BundleFixture::manifest(QStringLiteral("starter"), 9, files("s")), files("s"));
        stranger.writeInstalled(store->bundlesDir(), QStringLiteral("foreign"),
                                BundleFixture::manifest(QStringLiteral("foreign"), 9, files("f")), files("f"));
        // Leftovers of three kinds: a folder without a manifest, a plain file among the folders,
        // and a manifest that breaks off after its first character. None of them may stop the
        // search before it reaches ok.
        QDir().mkpath(store->bundlesDir() + QStringLiteral("/empty"));
        BundleFixture::writeFile(store->bundlesDir() + QStringLiteral("/a-file"), "x");
        BundleFixture::writeFile(store->bundlesDir() + QStringLiteral("/garbage/manifest.json"), "{");
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("ok"),
                          BundleFixture::manifest(QStringLiteral("ok"), 2, files("o")), files("o"));

        QCOMPARE(store->pick()->manifest.version, QStringLiteral("ok"));
        QCOMPARE(store->installedCandidates().size(), 1);
        store->pick();
        const QStringList lines = log.messages(QStringLiteral("bundles"));
        // One line for each of the two pick calls: the rejection is reported again each time. The
        // installedCandidates call in between leaves the starter out and adds no line.
        QCOMPARE(lines.count(QStringLiteral("starter bundle rejected: manifest signed by an unknown key")), 2);
    }

    void aFolderNameNeedNotMatchItsVersion()
    {
        auto store = makeStore(false);
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("folder"),
                          BundleFixture::manifest(QStringLiteral("version"), 3, files("x")), files("x"));
        // pick reports the version from the manifest and the root from the folder, whereas
        // isInstalled goes by the folder name. The two may differ, so a root must be taken from
        // the candidate and not put together from its version.
        const auto picked = store->pick();
        QCOMPARE(picked->manifest.version, QStringLiteral("version"));
        QCOMPARE(picked->root, store->bundlesDir() + QStringLiteral("/folder"));
        QVERIFY(!store->isInstalled(QStringLiteral("version")));
        QVERIFY(store->isInstalled(QStringLiteral("folder")));
    }

    void isInstalledLooksOnlyInsideBundles()
    {
        auto store = makeStore(false);
        // isInstalled asks whether the folder has a manifest.json and does not judge its content,
        // so v1 counts as installed although pick could not use it.
        BundleFixture::writeFile(store->bundlesDir() + QStringLiteral("/v1/manifest.json"), "not even JSON");
        // Bait one level up: seen from the bundles folder, both .. and v1/../.. lead to the data
        // root, where this manifest would be found if the names were joined to the path unchecked.
        BundleFixture::writeFile(dataRoot() + QStringLiteral("/manifest.json"), "{}");
        QVERIFY(store->isInstalled(QStringLiteral("v1")));
        QVERIFY(!store->isInstalled(QStringLiteral("v2")));
        QVERIFY(!store->isInstalled(QStringLiteral("..")));
        QVERIFY(!store->isInstalled(QStringLiteral("v1/../..")));
        QVERIFY(!store->isInstalled(QString()));
    }

    void stateFileRules()
    {
        auto store = makeStore(false);
        const QString file = store->stateFile();
        QCOMPARE(file, dataRoot() + QStringLiteral("/bundle-state.json"));

        store->markBad(QStringLiteral("a"));
        store->markBad(QStringLiteral("a"));
        // Compared byte for byte: compact JSON, bad before good, and a version marked twice is
        // listed once.
        QCOMPARE(BundleFixture::readFile(file), QByteArray(R"({"bad":["a"],"good":[]})"));

        store->markGood(QStringLiteral("b"));
        store->markGood(QStringLiteral("b"));
        // Marking bad takes the version off the good list. It does not work the other way round:
        // marking good later leaves the bad entry in place, so a bad mark outlasts it.
        store->markBad(QStringLiteral("b"));
        QCOMPARE(BundleFixture::readFile(file), QByteArray(R"({"bad":["a","b"],"good":[]})"));

        // Good after bad: in both lists, and still never picked.
        store->markGood(QStringLiteral("a"));
        QCOMPARE(BundleFixture::readFile(file), QByteArray(R"({"bad":["a","b"],"good":["a"]})"));
        QVERIFY(store->isBad(QStringLiteral("a")));
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("a"),
                          BundleFixture::manifest(QStringLiteral("a"), 3, files("a")), files("a"));
        QCOMPARE(store->pick(), std::nullopt);
    }

    // One missing list or one wrong entry makes the whole state count as empty. That holds even
    // where the a could still be read, so each row must leave version a free to be picked.
    void unreadableStateCountsAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("only bad") << QByteArray(R"({"bad":["a"]})");
        QTest::addRow("not JSON") << QByteArray("{bad");
        QTest::addRow("an entry that is not text") << QByteArray(R"({"bad":["a",1],"good":[]})");
        QTest::addRow("a list that is an object") << QByteArray(R"({"bad":{"a":1},"good":[]})");
    }

    void unreadableStateCountsAsEmpty()
    {
        QFETCH(QByteArray, content);
        auto store = makeStore(false);
        BundleFixture::writeFile(store->stateFile(), content);
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("a"),
                          BundleFixture::manifest(QStringLiteral("a"), 3, files("a")), files("a"));
        QVERIFY(!store->isBad(QStringLiteral("a")));
        QCOMPARE(store->pick()->manifest.version, QStringLiteral("a"));
        // The next mark writes the file afresh, with that one entry.
        store->markGood(QStringLiteral("z"));
        QCOMPARE(BundleFixture::readFile(store->stateFile()), QByteArray(R"({"bad":[],"good":["z"]})"));
    }

    void installDownloadsAndPlacesTheBundle()
    {
        LogCapture log;
        auto store = makeStore(false);
        // The space and the # need escaping in the URL. A bare # would start the fragment, and the
        // server would be asked for a path that ends before it.
        const Files served = {{QStringLiteral("index.html"), "<html>new</html>"},
                              {QStringLiteral("js/app.js"), "run()"},
                              {QStringLiteral("css/a b#1.css"), "body{}"}};
        const BundleManifest manifest = BundleFixture::manifest(QStringLiteral("1.2.0"), 7, served);
        const QByteArray envelope = fx.envelope(manifest);
        // Registered below /api because the base URL has that path; an install that dropped it
        // would find nothing here.
        serve(QStringLiteral("1.2.0"), served, QStringLiteral("/api"));

        const auto error = finish(store->install(manifest, envelope, apiBase()));
        QVERIFY2(!error, qPrintable(thrownText(error)));

        const QString root = store->bundlesDir() + QStringLiteral("/1.2.0");
        // The signed envelope is kept byte for byte, so that a later pick can verify the signature
        // again.
        QCOMPARE(BundleFixture::readFile(root + QStringLiteral("/manifest.json")), envelope);
        for (const auto &[path, bytes] : served) {
            QCOMPARE(BundleFixture::readFile(root + QLatin1Char('/') + path), bytes);
            // Each file ends up in two places: in the version folder under its path, and in the
            // blobs folder under the SHA-256 of its content.
            QCOMPARE(BundleFixture::readFile(store->blobsDir() + QLatin1Char('/') + BundleStore::sha256Hex(bytes)), bytes);
        }
        QCOMPARE(entries(store->bundlesDir()), QStringList{QStringLiteral("1.2.0")});
        QVERIFY(!QFileInfo::exists(dataRoot() + QStringLiteral("/.replaced-1.2.0")));
        QCOMPARE(*store->pick(), (BundleStore::Candidate{manifest, root, false}));
        QVERIFY(store->isInstalled(QStringLiteral("1.2.0")));

        // One plain GET per file, in manifest order, below the base's own path.
        const QList<HttpRequest> requests = host->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].path, QStringLiteral("/api/bundles/v/1.2.0/index.html"));
        QCOMPARE(requests[1].path, QStringLiteral("/api/bundles/v/1.2.0/js/app.js"));
        QCOMPARE(requests[2].path, QStringLiteral("/api/bundles/v/1.2.0/css/a b#1.css"));
        // The paths above are compared in decoded form, so the escaping itself has to be checked
        // on the encoded URL.
        QVERIFY(requests[2].url.toEncoded().contains("a%20b%231.css"));
        for (const HttpRequest &request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QVERIFY(request.header("authorization").isEmpty());
        }
        QVERIFY(log.messages(QStringLiteral("bundles")).contains(QStringLiteral("installed bundle 1.2.0")));
    }

    void installFailsOnAnAnswer_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("description");
        const QByteArray body = files("x").first().second;
        QTest::addRow("304") << HttpResponse::text(304, QByteArray()) << QStringLiteral("download failed (304)");
        // The body is complete and right, so it is the status alone that must make the install
        // fail.
        QTest::addRow("206") << HttpResponse::text(206, body) << QStringLiteral("download failed (206)");
        QTest::addRow("404") << HttpResponse::text(404, "no") << QStringLiteral("download failed (404)");
        QTest::addRow("500") << HttpResponse::text(500, "oops") << QStringLiteral("download failed (500)");
        QTest::addRow("short body") << HttpResponse::text(200, body.left(body.size() - 1))
                                    << QStringLiteral("file failed its hash check: index.html");
        QTest::addRow("long body") << HttpResponse::text(200, body + body)
                                   << QStringLiteral("file failed its hash check: index.html");
        // The length still fits the manifest, so the size cannot give the change away and the hash
        // has to.
        QByteArray changed = body;
        changed[0] = 'X';
        QTest::addRow("same size, other bytes")
            << HttpResponse::text(200, changed) << QStringLiteral("file failed its hash check: index.html");
    }

    void installFailsOnAnAnswer()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, description);
        auto store = makeStore(false);
        const BundleManifest manifest = BundleFixture::manifest(QStringLiteral("v1"), 2, files("x"));
        serve(QStringLiteral("v1"), files("x"));
        host->on("GET", QStringLiteral("/api/bundles/v/v1/index.html"), answer);
        // Registered after serve, this answer takes the place of the good one for index.html.
        // js/app.js stays sound, but the install does not get that far.
        host->on("GET", QStringLiteral("/bundles/v/v1/index.html"), answer);

        const auto error = finish(store->install(manifest, fx.envelope(manifest), host->url(QStringLiteral("/"))));
        const auto bundleError = thrownAs<BundleError>(error);
        QVERIFY2(bundleError, qPrintable(thrownText(error)));
        QCOMPARE(bundleError->description(), description);
        // A failed download leaves nothing behind: a body is checked before it is kept as a blob,
        // and no version or staging folder is begun while blobs are still being fetched.
        QVERIFY(entries(store->bundlesDir()).isEmpty());
        QVERIFY(entries(store->blobsDir()).isEmpty());
        QCOMPARE(host->requests().size(), 1); // stops at the first file
    }

    void installPassesTransportFailuresOn()
    {
        auto store = makeStore(false);
        const BundleManifest manifest = BundleFixture::manifest(QStringLiteral("v1"), 2, files("x"));
        HttpResponse dropped;
        dropped.closeAtOnce = true;
        host->on("GET", QStringLiteral("/bundles/v/v1/index.html"), dropped);
        const auto error = finish(store->install(manifest, fx.envelope(manifest), host->url(QStringLiteral("/"))));
        // The connection closes without an answer, so there is no status to put into a message.
        // The TransportError comes through unchanged and is not wrapped in a BundleError, which
        // lets a caller tell a network failure from a bad bundle.
        QVERIFY2(thrownAs<TransportError>(error), qPrintable(thrownText(error)));
        QVERIFY(entries(store->bundlesDir()).isEmpty());
    }

    // These values all become part of file paths. Dots or a slash in the version could lead out of
    // the bundles folder, and a version that starts with .staging- would clash with the folder
    // install works in. The hash names the blob and must be 64 lower-case hexadecimal digits, so
    // the right hash in capitals, or cut to 63 digits, is refused as well.
    void installRefusesUnusableNames_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("description");
        const QString sha = BundleStore::sha256Hex("x");
        const QString unsafe = QStringLiteral("bundle not compatible: unsafe path");
        QTest::addRow("empty version") << QString() << sha << QStringLiteral("a.js") << unsafe;
        QTest::addRow("dot") << QStringLiteral(".") << sha << QStringLiteral("a.js") << unsafe;
        QTest::addRow("dot dot") << QStringLiteral("..") << sha << QStringLiteral("a.js") << unsafe;
        QTest::addRow("slash") << QStringLiteral("a/b") << sha << QStringLiteral("a.js") << unsafe;
        QTest::addRow("line feed") << QStringLiteral("a\nb") << sha << QStringLiteral("a.js") << unsafe;
        QTest::addRow("a staging name") << QStringLiteral(".staging-v1") << sha << QStringLiteral("a.js") << unsafe;
        QTest::addRow("upper-case hash") << QStringLiteral("v1") << sha.toUpper() << QStringLiteral("a.js")
                                         << QStringLiteral("file failed its hash check: a.js");
        QTest::addRow("short hash") << QStringLiteral("v1") << sha.left(63) << QStringLiteral("a.js")
                                    << QStringLiteral("file failed its hash check: a.js");
        // From bundles/.staging-v1 this path leads to x.js in the data root, where the last check
        // of the test would find it.
        QTest::addRow("path up") << QStringLiteral("v1") << sha << QStringLiteral("../../x.js") << unsafe;
        QTest::addRow("absolute path") << QStringLiteral("v1") << sha << QStringLiteral("/etc/x") << unsafe;
    }

    void installRefusesUnusableNames()
    {
        QFETCH(QString, version);
        QFETCH(QString, sha256);
        QFETCH(QString, path);
        QFETCH(QString, description);
        auto store = makeStore(false);
        BundleManifest manifest = BundleFixture::manifest(version, 2, files("x"));
        // The entry comes after two sound files. The whole manifest has to be checked before the
        // first download, otherwise those two would already have been requested.
        manifest.files.append({path, sha256, 1});
        // Answers any request with the one byte that sha was computed from, so a download of the
        // extra entry would succeed. An empty request list therefore shows a refusal made
        // beforehand and not a failed transfer.
        host->setFallback([](const HttpRequest &) { return HttpResponse::text(200, "x"); });

        const auto error = finish(store->install(manifest, "{}", host->url(QStringLiteral("/"))));
        QCOMPARE(thrownText(error), description);
        QCOMPARE(host->requests().size(), 0);
        QVERIFY(entries(store->bundlesDir()).isEmpty());
        QVERIFY(entries(store->blobsDir()).isEmpty());
        // Looks at the data root itself, so a state file, a folder set aside or a file that
        // climbed out of the bundles folder would show up here.
        QCOMPARE(entries(dataRoot()), (QStringList{QStringLiteral("blobs"), QStringLiteral("bundles")}));
    }

    void installReusesOnlySoundBlobs()
    {
        auto store = makeStore(false);
        const Files served = files("r");
        const BundleManifest manifest = BundleFixture::manifest(QStringLiteral("v1"), 2, served);
        serve(QStringLiteral("v1"), served);
        const QString goodBlob = store->blobsDir() + QLatin1Char('/') + manifest.files[0].sha256;
        const QString badBlob = store->blobsDir() + QLatin1Char('/') + manifest.files[1].sha256;
        BundleFixture::writeFile(goodBlob, served[0].second);
        BundleFixture::writeFile(badBlob, "rotten"); // not what its name promises

        const auto error = finish(store->install(manifest, fx.envelope(manifest), host->url(QStringLiteral("/"))));
        QVERIFY2(!error, qPrintable(thrownText(error)));
        // A blob is checked against its name before it is reused. The sound one saves its
        // download, while the other is fetched again and overwritten, so damaged bytes neither
        // stay in the blobs folder nor reach the version folder.
        QCOMPARE(host->count(QStringLiteral("/bundles/v/v1/index.html")), 0);
        QCOMPARE(host->count(QStringLiteral("/bundles/v/v1/js/app.js")), 1);
        QCOMPARE(BundleFixture::readFile(badBlob), served[1].second);
        QCOMPARE(BundleFixture::readFile(store->bundlesDir() + QStringLiteral("/v1/js/app.js")), served[1].second);
    }

    void installFailsAtADuplicatePath()
    {
        auto store = makeStore(false);
        const Files served = files("d");
        BundleManifest manifest = BundleFixture::manifest(QStringLiteral("v1"), 2, served);
        // Same path and same hash as entry 0. The blob is already there, so nothing more is
        // fetched, but the second copy finds its target taken in the staging folder.
        manifest.files.append(manifest.files[0]);
        serve(QStringLiteral("v1"), served);

        const auto error = finish(store->install(manifest, fx.envelope(manifest), host->url(QStringLiteral("/"))));
        QVERIFY2(thrownAs<BundleFileError>(error), qPrintable(thrownText(error)));
        // Every blob came in before the copy failed; the staging folder stays
        // behind without a manifest and is neither picked nor collected.
        QCOMPARE(entries(store->blobsDir()).size(), 2);
        QCOMPARE(entries(store->bundlesDir()), QStringList{QStringLiteral(".staging-v1")});
        QVERIFY(!QFileInfo::exists(store->bundlesDir() + QStringLiteral("/.staging-v1/manifest.json")));
        QCOMPARE(store->pick(), std::nullopt);
        store->collectGarbage();
        QVERIFY(QFileInfo::exists(store->bundlesDir() + QStringLiteral("/.staging-v1")));
    }

    void aFailedInstallKeepsTheInstalledVersion()
    {
        auto store = makeStore(false);
        const BundleManifest first = BundleFixture::manifest(QStringLiteral("v1"), 2, files("1"));
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("v1"), first, files("1"));
        BundleManifest again = BundleFixture::manifest(QStringLiteral("v1"), 2, files("2"));
        // The repeated entry makes the install fail while it copies, after the downloads are done.
        // The installed folder must not have been touched by then, which is why the new content is
        // gathered in a staging folder and swapped in last.
        again.files.append(again.files[0]);
        serve(QStringLiteral("v1"), files("2"));

        QVERIFY(finish(store->install(again, fx.envelope(again), host->url(QStringLiteral("/")))));
        QCOMPARE(store->pick()->manifest, first);
        QCOMPARE(BundleFixture::readFile(store->bundlesDir() + QStringLiteral("/v1/index.html")), files("1")[0].second);
    }

    void reinstallReplacesTheFolder()
    {
        auto store = makeStore(false);
        const BundleManifest old = BundleFixture::manifest(QStringLiteral("v1"), 2, files("old"));
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("v1"), old, files("old"));
        // Neither manifest names this file, so it stays behind if the new files are merely written
        // over the old folder. Its absence shows that the folder was replaced as a whole.
        BundleFixture::writeFile(store->bundlesDir() + QStringLiteral("/v1/stale.txt"), "left over");
        const BundleManifest fresh = BundleFixture::manifest(QStringLiteral("v1"), 2, files("new"));
        serve(QStringLiteral("v1"), files("new"));

        const auto error = finish(store->install(fresh, fx.envelope(fresh), host->url(QStringLiteral("/"))));
        QVERIFY2(!error, qPrintable(thrownText(error)));
        QCOMPARE(store->pick()->manifest, fresh);
        QVERIFY(!QFileInfo::exists(store->bundlesDir() + QStringLiteral("/v1/stale.txt")));
        QCOMPARE(entries(store->bundlesDir()), QStringList{QStringLiteral("v1")});
        // The data root must not keep a set-aside copy of the old folder once the new one is in
        // place.
        QVERIFY(!QFileInfo::exists(dataRoot() + QStringLiteral("/.replaced-v1")));
    }

    void aCompleteStagingFolderCountsUntilTheNextInstall()
    {
        auto store = makeStore(false);
        const BundleManifest manifest = BundleFixture::manifest(QStringLiteral("v1"), 3, files("s"));
        fx.writeInstalled(store->bundlesDir(), QStringLiteral(".staging-v1"), manifest, files("s"));
        // The manifest in this folder verifies, so pick takes it like any other, whatever the
        // folder is called. isInstalled looks for a folder named v1 and says no, although the
        // candidate's version is v1.
        QCOMPARE(store->pick()->root, store->bundlesDir() + QStringLiteral("/.staging-v1"));
        QVERIFY(!store->isInstalled(QStringLiteral("v1")));

        serve(QStringLiteral("v1"), files("s"));
        const auto error = finish(store->install(manifest, fx.envelope(manifest), host->url(QStringLiteral("/"))));
        QVERIFY2(!error, qPrintable(thrownText(error)));
        // Install has to clear the old staging folder before it copies; otherwise the new files
        // would meet existing ones and fail as they do for a duplicate path.
        QCOMPARE(entries(store->bundlesDir()), QStringList{QStringLiteral("v1")});
        QCOMPARE(store->pick()->root, store->bundlesDir() + QStringLiteral("/v1"));
    }

    // The three highest builds stay, here 3, 4 and 5, and the pinned one in addition. A pin on b1
    // makes four folders, while a pin on b4 adds none because b4 stays anyway.
    void garbageCollectionKeepsThreeNewestAndThePinned_data()
    {
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QStringList>("kept");
        QTest::addRow("nothing pinned") << QString()
                                        << QStringList{QStringLiteral("b3"), QStringLiteral("b4"), QStringLiteral("b5")};
        QTest::addRow("an old one pinned")
            << QStringLiteral("b1")
            << QStringList{QStringLiteral("b1"), QStringLiteral("b3"), QStringLiteral("b4"), QStringLiteral("b5")};
        QTest::addRow("a new one pinned")
            << QStringLiteral("b4") << QStringList{QStringLiteral("b3"), QStringLiteral("b4"), QStringLiteral("b5")};
    }

    void garbageCollectionKeepsThreeNewestAndThePinned()
    {
        QFETCH(QString, pinned);
        QFETCH(QStringList, kept);
        auto store = makeStore(false);
        QSet<QString> keptBlobs;
        for (int build = 1; build <= 5; ++build) {
            const QString version = QStringLiteral("b%1").arg(build);
            // The page differs from build to build, but the script is the same in all five. Its
            // single blob belongs to old and new bundles alike and must survive when the old ones
            // go.
            const Files content = {{QStringLiteral("index.html"), QByteArray("page ") + QByteArray::number(build)},
                                   {QStringLiteral("shared.js"), "shared"}};
            const BundleManifest manifest = BundleFixture::manifest(version, build, content);
            fx.writeInstalled(store->bundlesDir(), version, manifest, content);
            for (const auto &file : manifest.files) {
                // The content does not match the hash in the name, which does not matter here:
                // blobs are kept or dropped by name.
                BundleFixture::writeFile(store->blobsDir() + QLatin1Char('/') + file.sha256, "blob");
                // The expected set does not depend on the pin: it holds three pages and the shared
                // script, four names in all. With b1 pinned its folder stays but the blob of its
                // page goes, as the folder has its own copies of the files.
                if (build >= 3)
                    keptBlobs.insert(file.sha256);
            }
        }
        // No manifest names this blob, so it has to go. The folder made next has no manifest
        // either, but folders like that are left alone.
        BundleFixture::writeFile(store->blobsDir() + QStringLiteral("/orphan"), "x");
        QDir().mkpath(store->bundlesDir() + QStringLiteral("/no-manifest"));
        store->markBad(QStringLiteral("b4")); // bad ones are kept like any other
        if (!pinned.isEmpty())
            store->setPinned(pinned);

        store->collectGarbage();

        QStringList expected = kept;
        expected.append(QStringLiteral("no-manifest"));
        expected.sort();
        QCOMPARE(entries(store->bundlesDir()), expected);
        const QStringList blobs = entries(store->blobsDir());
        QCOMPARE(QSet<QString>(blobs.cbegin(), blobs.cend()), keptBlobs);
        // markBad above created this file. It lies in the data root, beside the two folders that
        // are collected, and must still be there.
        QVERIFY(QFileInfo::exists(store->stateFile()));
    }

    void installCollectsGarbage()
    {
        auto store = makeStore(false);
        for (int build = 1; build <= 3; ++build) {
            const QString version = QStringLiteral("b%1").arg(build);
            fx.writeInstalled(store->bundlesDir(), version, BundleFixture::manifest(version, build, files(version)),
                              files(version));
        }
        store->setPinned(QStringLiteral("b2"));
        const BundleManifest manifest = BundleFixture::manifest(QStringLiteral("b9"), 9, files("b9"));
        serve(QStringLiteral("b9"), files("b9"));
        // No call to collectGarbage follows: install runs it once the new bundle is in place. The
        // builds then rank 9, 3, 2, 1, which leaves b1 outside the first three.
        const auto error = finish(store->install(manifest, fx.envelope(manifest), host->url(QStringLiteral("/"))));
        QVERIFY2(!error, qPrintable(thrownText(error)));
        // b1 goes; b2 ranks fourth but is on screen.
        QCOMPARE(entries(store->bundlesDir()),
                 (QStringList{QStringLiteral("b2"), QStringLiteral("b3"), QStringLiteral("b9")}));
        // Once nothing pins it, it goes like any other.
        store->setPinned(std::nullopt);
        // Now the builds rank 9, 4, 3, 2, so b2 is the fourth and has no pin to hold it.
        fx.writeInstalled(store->bundlesDir(), QStringLiteral("b4"),
                          BundleFixture::manifest(QStringLiteral("b4"), 4, files("b4")), files("b4"));
        store->collectGarbage();
        QCOMPARE(entries(store->bundlesDir()),
                 (QStringList{QStringLiteral("b3"), QStringLiteral("b4"), QStringLiteral("b9")}));
    }
};

// The downloads need a Qt event loop but no window, and a QCoreApplication provides that.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
