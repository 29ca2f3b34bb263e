// The updater against a feed on 127.0.0.1: download, signature, staging, and the
// swap at quit, in a temporary applications root.
#include "platform/updates/UpdateStaging.h"
#include "platform/updates/UpdaterController.h"

#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"
#include "support/UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace UpdateArchive;

// Runs UpdaterController against a local HTTP server, and calls UpdateStaging directly where a
// test must control the archive file or the swap. init() rebuilds an applications folder with
// build 8 installed, and serve() publishes an archive with a feed that offers build 11. A check
// reads the feed, downloads and verifies the archive and stages the bundle beside the installed
// one; installStaged() then swaps them. The delegate here records what the controller reports, for
// comparison afterwards. Server, key and clock are shared by all the tests, so routes and clock
// time carry over from one to the next.
class RecordingDelegate : public UpdaterDelegate
{
public:
    // Unset means the delegate gives no address and the bundle's own is used. A set but empty
    // string is still an answer and overrides the bundle.
    std::optional<QString> feed;
    QList<qint64> found;
    QList<qint64> onQuit;
    QList<QPair<int, QString>> failures;

    std::optional<QString> feedURL() override { return feed; }
    void updateFound(const UpdateItem &item) override { found.append(item.build); }
    // Records the build and returns false. The callback is neither called nor kept, so a test that
    // wants the swap calls installStaged() on the controller.
    bool installsOnQuit(const UpdateItem &item, const std::function<void()> &) override
    {
        onQuit.append(item.build);
        return false;
    }
    void updateFailed(const UpdateError &error) override { failures.append({error.code(), error.message()}); }
};

// Takes the signature as raw bytes and encodes it here. The length is a parameter of its own, so a
// feed can declare a size the archive doesn't have.
QByteArray feedOf(const QUrl &archive, qint64 length, const QByteArray &signature, const QByteArray &build = "11")
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:q=\"urn:ai.brightloom.kestro:update\"><channel>"
           "<item><enclosure url=\"" +
           archive.toEncoded() + "\" length=\"" + QByteArray::number(length) + "\" q:version=\"" + build +
           "\" q:shortVersion=\"2.0\" q:edSignature=\"" + signature.toBase64() + "\"/></item></channel></rss>";
}

// Lists the installed bundle and whatever the updater put beside it under a name containing
// Quillo.app. QDir::Hidden is needed because the staging names start with a dot. The result is
// sorted by name, so those come before Quillo.app.
QStringList stagedLeft(const QString &applications)
{
    return QDir(applications).entryList({QStringLiteral("*Quillo.app*")}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_applications;
    QString m_bundle;
    TestKey m_key;
    FakeHttpServer m_server;
    QNetworkAccessManager m_network;
    ManualClock m_clock;

    // The running build matches the Info.plist that init() writes, so 11 is newer and 8 is not.
    // The bundle's feed address stays unset here; feedAddress() fills it in.
    UpdaterConfig config() const
    {
        UpdaterConfig c;
        c.bundlePath = m_bundle;
        c.runningBuild = 8;
        c.bundleID = QStringLiteral("ai.brightloom.kestro");
        c.executable = QStringLiteral("Quillo");
        c.publicKey = m_key.publicKey();
        return c;
    }

    // Length and signature come from the caller, so a test can make either disagree with the
    // archive. The feed names build 11 whatever the archive holds.
    void serve(const QByteArray &archive, qint64 declaredLength, const QByteArray &signature)
    {
        m_server.on("GET", QStringLiteral("/Quillo.tar.xz"), HttpResponse::text(200, archive, "application/x-xz"));
        m_server.on("GET", QStringLiteral("/feed.xml"),
                    HttpResponse::text(200,
                                       feedOf(m_server.url(QStringLiteral("/Quillo.tar.xz")), declaredLength, signature),
                                       "application/rss+xml"));
    }

private slots:
    void initTestCase() { QVERIFY(m_server.listen()); }

    // Runs before each test and each data row. The folder is removed whole because an earlier run
    // may have left a swapped bundle, a staging or a link in it.
    void init()
    {
        m_server.clearRequests();
        QVERIFY(m_root.isValid());
        m_applications = m_root.filePath(QStringLiteral("Applications"));
        QDir(m_applications).removeRecursively();
        m_bundle = m_applications + QStringLiteral("/Quillo.app");
        // No executable is placed in the installed bundle, so one found there after a swap must
        // have come from the archive.
        QVERIFY(QDir().mkpath(m_bundle + QStringLiteral("/Contents/MacOS")));
        QFile info(m_bundle + QStringLiteral("/Contents/Info.plist"));
        QVERIFY(info.open(QIODevice::WriteOnly));
        info.write(plist("ai.brightloom.kestro", "8"));
    }

    void verifiedUpdateInstallsAtQuit()
    {
        const QByteArray archive = tarXz(goodBundle());
        serve(archive, archive.size(), m_key.sign(archive));
        RecordingDelegate delegate;
        delegate.feed = m_server.url(QStringLiteral("/feed.xml")).toString();
        UpdaterController controller(config(), &delegate, &m_network, m_clock);
        // The spy has to exist before the check, since it records only signals sent after it was
        // made.
        QSignalSpy messages(&controller, &UpdaterController::userMessage);

        TestSupport::waitFor(controller.check(true));
        // The outer parentheses keep the comma inside QPair<int, QString> from splitting the
        // macro's arguments.
        QCOMPARE(delegate.failures, (QList<QPair<int, QString>>{}));
        QCOMPARE(delegate.found, QList<qint64>{11});
        QCOMPARE(delegate.onQuit, QList<qint64>{11});
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(),
                 QStringLiteral("Quillo 2.0 (11) is available. It installs when you quit."));
        // The staging lies in the same folder as the bundle, hidden by its leading dot, with the
        // build number in its name.
        const QString staged = m_applications + QStringLiteral("/.Quillo.app.update-11");
        QCOMPARE(controller.staged(), staged);
        // Exactly two entries: no archive or unpacking folder may remain once the staging is
        // complete.
        QCOMPARE(stagedLeft(m_applications),
                 (QStringList{QStringLiteral(".Quillo.app.update-11"), QStringLiteral("Quillo.app")}));
        // The mode bits must survive unpacking, or the new app could not be launched.
        QVERIFY(QFileInfo(staged + QStringLiteral("/Contents/MacOS/Quillo")).isExecutable());

        // Called directly in place of a real quit. Afterwards the plist reads build 11, the old
        // copy is gone, and staged() is empty, so nothing is left to install twice.
        controller.installStaged();
        QFile info(m_bundle + QStringLiteral("/Contents/Info.plist"));
        QVERIFY(info.open(QIODevice::ReadOnly));
        QCOMPARE(info.readAll(), plist("ai.brightloom.kestro", "11"));
        QCOMPARE(stagedLeft(m_applications), QStringList{QStringLiteral("Quillo.app")});
        QVERIFY(controller.staged().isEmpty());
    }

    // The rows signed by the key have to get past the signature to reach the check they name. The
    // later rows spoil the same archives but sign them with another key, which shows that the
    // signature is judged first.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<int>("lengthDelta"); // declared length minus the real one
        QTest::addColumn<bool>("byTheKey");
        QTest::addColumn<QString>("error");

        const QByteArray good = tarXz(goodBundle());
        QTest::addRow("bad signature") << good << 0 << false << QStringLiteral("signature is not valid");
        // The server sends the whole archive, 10 bytes fewer than the feed declares. The signature
        // fits the real bytes, so only the length can cause the refusal.
        QTest::addRow("body shorter than declared") << good << 10 << true << QStringLiteral("bytes, not");
        // Here the body runs 10 bytes past the declared length, which fails as a download and not
        // as a size mismatch, hence the different message.
        QTest::addRow("body longer than declared") << good << -10 << true << QStringLiteral("can't be downloaded");
        QList<Entry> escaping = goodBundle();
        // The path starts with the permitted folder and then climbs out of it, so comparing the
        // prefix alone would let it through.
        escaping.append(Entry{"Quillo.app/../x", "escaped"});
        QTest::addRow("a path with ..") << tarXz(escaping) << 0 << true << QStringLiteral("outside Quillo.app");
        QList<Entry> absolute = goodBundle();
        absolute.append(Entry{"/tmp/x", "escaped"});
        QTest::addRow("an absolute path") << tarXz(absolute) << 0 << true << QStringLiteral("outside Quillo.app");
        // A good signature is not enough: the identifier inside the bundle must also match the one
        // in the configuration.
        QTest::addRow("another identifier")
            << tarXz(goodBundle("11", "ai.brightloom.other")) << 0 << true << QStringLiteral("not the release app");
        // The feed says 11 and the bundle says 12. The two must agree, even though 12 is newer as
        // well.
        QTest::addRow("another build") << tarXz(goodBundle("12")) << 0 << true << QStringLiteral("not build 11");
        QList<Entry> noExecutable = goodBundle();
        // Relies on goodBundle() putting the executable last in its list.
        noExecutable.removeLast();
        QTest::addRow("no executable") << tarXz(noExecutable) << 0 << true << QStringLiteral("no executable");
        QTest::addRow("not an archive") << QByteArray("not xz") << 0 << true << QStringLiteral("can't be read");
        // Not signed by the key: refused for the signature, before a byte is unpacked.
        const QString unsigned_ = QStringLiteral("signature is not valid");
        QTest::addRow("a path with .., not signed") << tarXz(escaping) << 0 << false << unsigned_;
        QTest::addRow("an absolute path, not signed") << tarXz(absolute) << 0 << false << unsigned_;
        QTest::addRow("another identifier, not signed")
            << tarXz(goodBundle("11", "ai.brightloom.other")) << 0 << false << unsigned_;
        QTest::addRow("not an archive, not signed") << QByteArray("not xz") << 0 << false << unsigned_;
    }

    void refused()
    {
        QFETCH(QByteArray, archive);
        QFETCH(int, lengthDelta);
        QFETCH(bool, byTheKey);
        QFETCH(QString, error);

        // A separate TestKey gives a well-formed signature that doesn't match the public key in
        // config().
        serve(archive, archive.size() + lengthDelta, byTheKey ? m_key.sign(archive) : TestKey().sign(archive));
        RecordingDelegate delegate;
        delegate.feed = m_server.url(QStringLiteral("/feed.xml")).toString();
        UpdaterController controller(config(), &delegate, &m_network, m_clock);
        TestSupport::waitFor(controller.check(false));

        QCOMPARE(delegate.failures.size(), 1);
        QCOMPARE(delegate.failures.first().first, int(UpdateError::Failed));
        // Each row holds only a fragment of the message; on a mismatch the full text is printed.
        QVERIFY2(delegate.failures.first().second.contains(error), qPrintable(delegate.failures.first().second));
        QVERIFY(delegate.onQuit.isEmpty());
        QVERIFY(controller.staged().isEmpty());
        // A refusal must leave just the installed bundle, with no download, unpacking folder or
        // staging beside it.
        QCOMPARE(stagedLeft(m_applications), QStringList{QStringLiteral("Quillo.app")});
        QVERIFY(!QFileInfo::exists(m_root.filePath(QStringLiteral("x"))));
        // The failed check must also end its session, or the user could not try again.
        QVERIFY(controller.canCheckForUpdates());
        QVERIFY(!controller.sessionInProgress());
    }

    // Anyone who can write in the applications folder can plant a link under one
    // of the names the updater clears; the link goes, the folder it points to stays.
    void clearingNeverFollowsALink_data()
    {
        QTest::addColumn<QString>("name");
        // Picks the step that meets the link: "start" for the clearing at launch, "stage" for a
        // check, "install" for the swap after a check.
        QTest::addColumn<QString>("when");
        QTest::addRow("a leftover staging, at start") << QStringLiteral(".Quillo.app.update-9") << QStringLiteral("start");
        QTest::addRow("the staging's own place") << QStringLiteral(".Quillo.app.update-11") << QStringLiteral("stage");
        QTest::addRow("the unpacking folder") << QStringLiteral(".Quillo.app.update-11.unpack") << QStringLiteral("stage");
        // The link takes the place of the installed bundle. The swap moves it to where the staging
        // was, and there it is cleared as the old copy.
        QTest::addRow("the old copy after the swap") << QStringLiteral("Quillo.app") << QStringLiteral("install");
    }

    void clearingNeverFollowsALink()
    {
        QFETCH(QString, name);
        QFETCH(QString, when);
        // The folder lies outside the applications folder, so init() doesn't reset it between rows
        // and it is emptied here.
        const QString victim = m_root.filePath(QStringLiteral("victim"));
        QDir(victim).removeRecursively();
        QVERIFY(QDir().mkpath(victim + QStringLiteral("/inside")));
        QFile kept(victim + QStringLiteral("/inside/keep"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.close();
        const QString link = m_applications + u'/' + name;
        // The real bundle has to go first, because QFile::link() fails when the name is already
        // taken.
        if (when == QLatin1String("install"))
            QVERIFY(QDir(m_bundle).removeRecursively());
        QVERIFY(QFile::link(victim, link));

        const QByteArray archive = tarXz(goodBundle());
        serve(archive, archive.size(), m_key.sign(archive));
        RecordingDelegate delegate;
        delegate.feed = m_server.url(QStringLiteral("/feed.xml")).toString();
        UpdaterController controller(config(), &delegate, &m_network, m_clock);
        if (when == QLatin1String("start")) {
            controller.start();
            // Asks about the link itself. QFileInfo::exists() would follow it and answer for the
            // folder behind it.
            QVERIFY(!QFileInfo(link).isSymLink());
        } else {
            TestSupport::waitFor(controller.check(false));
            QCOMPARE(delegate.failures, (QList<QPair<int, QString>>{}));
            // The linked folder has no such file, so finding it shows that the bundle was staged
            // in a real folder.
            QVERIFY(QFileInfo(controller.staged() + QStringLiteral("/Contents/MacOS/Quillo")).isExecutable());
            QVERIFY(!QFileInfo(controller.staged()).isSymLink());
            if (when == QLatin1String("install")) {
                controller.installStaged();
                QVERIFY(controller.staged().isEmpty());
                QVERIFY(!QFileInfo(m_bundle).isSymLink());
                QVERIFY(QFileInfo(m_bundle + QStringLiteral("/Contents/MacOS/Quillo")).isExecutable());
            }
        }
        QCOMPARE(stagedLeft(m_applications).filter(QStringLiteral(".unpack")), QStringList());
        // Compares the full listing, so both a deleted file and a file unpacked through the link
        // would show.
        QCOMPARE(QDir(victim + QStringLiteral("/inside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("keep")});
    }

    // The archive is read once: the signature is checked over the bytes that are
    // unpacked. A pipe at the archive's name hands a second reader other bytes.
    void verifiesTheBytesItUnpacks()
    {
        QVERIFY(QDir().mkpath(m_applications));
        const QString target = UpdateStaging::stagedPath(m_applications, 11);
        const QString archivePath = target + QStringLiteral(".tar.xz");
        // A named pipe stores no content: each reader gets what the writer sends at that moment,
        // so opening the name twice need not give the same bytes.
        QVERIFY(::mkfifo(QFile::encodeName(archivePath).constData(), 0600) == 0);
        const QByteArray signedArchive = tarXz(goodBundle());
        QList<Entry> other = goodBundle();
        // Changes only the executable, the last entry, so its content tells which of the two
        // archives was unpacked.
        other.last().content = "#!/bin/sh\necho unsigned\n";
        const QByteArray unsignedArchive = tarXz(other);

        // Hands the signed bytes to the first reader and, once the unpacking has
        // begun, the unsigned ones to any second reader.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (const QByteArray *bytes : {&signedArchive, &unsignedArchive}) {
                // The signed bytes go out without this wait. The others are held back until the
                // unpacking folder appears, when a second opening would come after the signature
                // check. The flag ends the wait if staging finishes first.
                while (bytes == &unsignedArchive && !done && !QFileInfo::exists(target + QStringLiteral(".unpack")))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                int fd = -1;
                // With O_NONBLOCK, opening a pipe for writing fails at once while nobody reads it.
                // The loop can then keep looking at the flag; a blocking open would hang when no
                // second reader comes.
                while (!done && (fd = ::open(QFile::encodeName(archivePath).constData(), O_WRONLY | O_NONBLOCK)) < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Still negative means that staging ended before another reader came, which is the
                // expected end of the second round.
                if (fd < 0)
                    return;
                ::fcntl(fd, F_SETFL, 0);
                // The descriptor blocks again by now, so a write waits for the reader when the
                // pipe is full. A write may take only part of the bytes, so the loop goes on from
                // the count so far.
                for (qsizetype written = 0; written < bytes->size();) {
                    const ssize_t n = ::write(fd, bytes->constData() + written, size_t(bytes->size() - written));
                    if (n <= 0)
                        break;
                    written += n;
                }
                ::close(fd);
            }
        });

        UpdateStaging::Expected expected;
        expected.publicKey = m_key.publicKey();
        expected.signature = m_key.sign(signedArchive);
        expected.bundleID = QStringLiteral("ai.brightloom.kestro");
        expected.build = 11;
        expected.executable = QStringLiteral("Quillo");
        // Runs on this thread while the other feeds the pipe. The returned text is the error,
        // empty on success.
        const QString error = UpdateStaging::stage(archivePath, target, expected);
        // Must be set before the join, or the writer would go on waiting for a second reader and
        // the join would never return.
        done = true;
        writer.join();
        QFile::remove(archivePath);

        QCOMPARE(error, QString());
        QFile executable(target + QStringLiteral("/Contents/MacOS/Quillo"));
        QVERIFY(executable.open(QIODevice::ReadOnly));
        // The signed script has this one line; the other archive's script would add an echo.
        QCOMPARE(executable.readAll(), QByteArray("#!/bin/sh\n"));
    }

    void noNewerBuildIsItsOwnCode()
    {
        // Offers build 8, the one already running. The length and signature only need to look
        // right to the feed reader, since the archive is never requested.
        m_server.on("GET", QStringLiteral("/feed8.xml"),
                    HttpResponse::text(
                        200, feedOf(m_server.url(QStringLiteral("/Quillo.tar.xz")), 10, QByteArray(64, 's'), "8")));
        RecordingDelegate delegate;
        delegate.feed = m_server.url(QStringLiteral("/feed8.xml")).toString();
        UpdaterController controller(config(), &delegate, &m_network, m_clock);
        QSignalSpy messages(&controller, &UpdaterController::userMessage);
        TestSupport::waitFor(controller.check(true));
        QCOMPARE(delegate.failures.size(), 1);
        QCOMPARE(delegate.failures.first().first, int(UpdateError::NoUpdate));
        // Pins the number itself, so renumbering the enum fails here although the comparison above
        // would still pass.
        QCOMPARE(delegate.failures.first().first, 1001);
        QVERIFY(delegate.found.isEmpty());
        QCOMPARE(messages.first().first().toString(), QStringLiteral("Quillo is up to date."));
        QCOMPARE(m_server.count(QStringLiteral("/Quillo.tar.xz")), 0);
    }

    void feedAddress_data()
    {
        // Tells two cases apart: an unset optional, where the bundle's address counts, and a set
        // one holding an empty string.
        QTest::addColumn<std::optional<QString>>("override");
        QTest::addColumn<QString>("bundleFeed");
        QTest::addColumn<bool>("reachesServer");
        QTest::addRow("the delegate's address")
            << std::optional<QString>(QStringLiteral("/feed8.xml")) << QString() << true;
        QTest::addRow("the bundle's address") << std::optional<QString>() << QStringLiteral("/feed8.xml") << true;
        // The empty answer doesn't fall back to the bundle: no request is made and the check
        // fails.
        QTest::addRow("an empty override beats the bundle")
            << std::optional<QString>(QString()) << QStringLiteral("/feed8.xml") << false;
        QTest::addRow("http to a remote host")
            << std::optional<QString>(QStringLiteral("http://updates.example.com/feed.xml")) << QString() << false;
    }

    void feedAddress()
    {
        QFETCH(std::optional<QString>, override);
        QFETCH(QString, bundleFeed);
        QFETCH(bool, reachesServer);
        // Turns a path such as /feed8.xml into an address on the test server, and leaves full
        // addresses and the empty string as they are.
        const auto local = [this](const QString &path) {
            return path.startsWith(u'/') ? m_server.url(path).toString() : path;
        };
        m_server.on("GET", QStringLiteral("/feed8.xml"),
                    HttpResponse::text(
                        200, feedOf(m_server.url(QStringLiteral("/Quillo.tar.xz")), 10, QByteArray(64, 's'), "8")));
        m_server.clearRequests();
        RecordingDelegate delegate;
        if (override)
            delegate.feed = local(*override);
        UpdaterConfig c = config();
        c.bundleFeedURL = bundleFeed.isEmpty() ? QString() : local(bundleFeed);
        UpdaterController controller(c, &delegate, &m_network, m_clock);
        TestSupport::waitFor(controller.check(false));
        QCOMPARE(m_server.count(QStringLiteral("/feed8.xml")), reachesServer ? 1 : 0);
        QCOMPARE(delegate.failures.size(), 1);
        // A feed that was reached offers only build 8, so it ends as NoUpdate; an address that is
        // empty or refused ends as Failed. Either way there is exactly one failure.
        QCOMPARE(delegate.failures.first().first, int(reachesServer ? UpdateError::NoUpdate : UpdateError::Failed));
    }

    void failedExchangeChangesNothing()
    {
        const QString staged = m_applications + QStringLiteral("/.Quillo.app.update-11");
        // The exchange needs a bundle on both sides, and this one doesn't exist, so it has to
        // fail.
        const QString missingBundle = m_applications + QStringLiteral("/Gone.app");
        QVERIFY(QDir().mkpath(staged + QStringLiteral("/Contents")));
        // installStaged() returns an error text, so a text that isn't empty is the failure
        // expected here.
        QVERIFY(!UpdateStaging::installStaged(staged, missingBundle).isEmpty());
        QVERIFY(QFileInfo(staged + QStringLiteral("/Contents")).isDir());
        // The staged copy must not simply be moved into the empty place either.
        QVERIFY(!QFileInfo::exists(missingBundle));
        QFile info(m_bundle + QStringLiteral("/Contents/Info.plist"));
        QVERIFY(info.open(QIODevice::ReadOnly));
        QCOMPARE(info.readAll(), plist("ai.brightloom.kestro", "8"));
    }

    void startClearsLeftoversAndChecksAfterAMinute()
    {
        const QString leftover = m_applications + QStringLiteral("/.Quillo.app.update-9");
        QVERIFY(QDir().mkpath(leftover + QStringLiteral("/Contents")));
        m_server.on("GET", QStringLiteral("/feed8.xml"),
                    HttpResponse::text(
                        200, feedOf(m_server.url(QStringLiteral("/Quillo.tar.xz")), 10, QByteArray(64, 's'), "8")));
        m_server.clearRequests();
        RecordingDelegate delegate;
        // The feed offers no newer build, so each finished check adds one failure, which the steps
        // below use as a counter.
        delegate.feed = m_server.url(QStringLiteral("/feed8.xml")).toString();
        UpdaterController controller(config(), &delegate, &m_network, m_clock);
        controller.start();
        // The leftover goes during start() itself, before the clock has moved.
        QVERIFY(!QFileInfo::exists(leftover));
        m_clock.advance(59);
        QCOMPARE(m_server.count(QStringLiteral("/feed8.xml")), 0);
        // Completes the 60 seconds after which the first check is due.
        m_clock.advance(1);
        // The clock is set by hand but the request is real, so its answer has to be waited for.
        QVERIFY(TestSupport::waitUntil([&] { return delegate.failures.size() == 1; }));
        // One second short of a day, 86399 of 86400, must not bring a second check; the next
        // second does.
        m_clock.advance(24 * 3600 - 1);
        QCOMPARE(delegate.failures.size(), 1);
        m_clock.advance(1);
        QVERIFY(TestSupport::waitUntil([&] { return delegate.failures.size() == 2; }));
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
