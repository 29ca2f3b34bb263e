// The app's side of its updates: when the updater runs, the feed address it asks
// for, its log lines, and the busy flag the idle test reads.
#include "app/AppUpdates.h"

#include "platform/base/Preferences.h"

#include "support/DevBackend.h"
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

using namespace UpdateArchive;

namespace {
// Builds a feed with one item. Length, signature and build are passed in separately from the
// archive's address, so a caller can make one of them wrong. Nothing is escaped for XML: an
// address containing an ampersand would break the document.
QByteArray feedOf(const QUrl &archive, qint64 length, const QByteArray &signature, const QByteArray &build)
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:q=\"urn:ai.brightloom.kestro:update\"><channel>"
           "<item><enclosure url=\"" +
           archive.toEncoded() + "\" length=\"" + QByteArray::number(length) + "\" q:version=\"" + build +
           "\" q:shortVersion=\"2.0\" q:edSignature=\"" + signature.toBase64() + "\"/></item></channel></rss>";
}
} // namespace

// Runs AppUpdates against a local HTTP server that offers a signed archive. A test lays out a
// bundle folder, names a feed through the preference or KESTRO_UPDATE_FEED, then checks the log
// lines and the canCheck() and busy() flags. Key and server last for the whole run, because the
// feeds made in initTestCase() carry that server's address and that key's signature.
class TestAppUpdates : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    TestKey m_key;
    FakeHttpServer m_server;
    QNetworkAccessManager m_network;
    ManualClock m_clock;
    std::unique_ptr<Preferences> m_prefs;

    // Makes a bundle of build 8 whose only file is its Info.plist. The old folder goes first
    // because m_root is shared by the tests. canonicalPath() has to come after mkpath(), since it
    // answers an empty string for a folder that doesn't exist.
    QString makeBundle(const QString &folder, const QByteArray &id)
    {
        const QString bundle = m_root.filePath(folder);
        QDir(bundle).removeRecursively();
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
        info.open(QIODevice::WriteOnly);
        info.write(plist(id, "8"));
        return QDir(bundle).canonicalPath();
    }

    AppUpdates::Environment env(const QString &bundle)
    {
        AppUpdates::Environment e;
        e.bundlePath = bundle;
        e.applicationsRoot = m_root.path();
        e.prefs = m_prefs.get();
        e.network = &m_network;
        e.clock = &m_clock;
        e.publicKey = m_key.publicKey();
        return e;
    }

private slots:
    // The other two feeds differ from /feed.xml in one thing each: /badsig.xml is signed with
    // another key, and /current.xml offers build 8, the installed one.
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        const QByteArray archive = tarXz(goodBundle());
        m_server.on("GET", QStringLiteral("/Quillo.tar.xz"), HttpResponse::text(200, archive));
        m_server.on("GET", QStringLiteral("/feed.xml"),
                    HttpResponse::text(200, feedOf(m_server.url(QStringLiteral("/Quillo.tar.xz")), archive.size(),
                                                   m_key.sign(archive), "11")));
        m_server.on("GET", QStringLiteral("/badsig.xml"),
                    HttpResponse::text(200, feedOf(m_server.url(QStringLiteral("/Quillo.tar.xz")), archive.size(),
                                                   TestKey().sign(archive), "11")));
        m_server.on("GET", QStringLiteral("/current.xml"),
                    HttpResponse::text(200, feedOf(m_server.url(QStringLiteral("/Quillo.tar.xz")), archive.size(),
                                                   m_key.sign(archive), "8")));
    }

    // The variable belongs to the process and outranks the preference, so one left set by the
    // shell or an earlier test would send checks to the wrong feed.
    void init()
    {
        qunsetenv("KESTRO_UPDATE_FEED");
        m_prefs = Preferences::inMemory();
    }

    void cleanup() { qunsetenv("KESTRO_UPDATE_FEED"); }

    // Each row breaks one condition and keeps the other: the right identifier in the wrong folder,
    // then the right folder with a wrong identifier.
    void inactive_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("id");
        QTest::addRow("run from Downloads")
            << QStringLiteral("Downloads/Quillo.app") << QByteArray("ai.brightloom.kestro");
        QTest::addRow("another identifier in Applications")
            << QStringLiteral("Applications/Quillo.app") << QByteArray("ai.brightloom.other");
    }

    void inactive()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, id);
        AppUpdates updates(env(makeBundle(folder, id)));
        QVERIFY(!updates.controller());
        QVERIFY(!updates.canCheck());
        QVERIFY(!updates.busy());
        updates.checkForUpdates();
        QVERIFY(!updates.busy());
    }

    // Walks through three states: idle (can check, not busy), checking (busy, can't check) and
    // held for the quit (busy, can check).
    void heldForQuitStaysBusy()
    {
        m_prefs->setValue(QLatin1String(Preferences::Key::updateFeedURL),
                          m_server.url(QStringLiteral("/feed.xml")).toString());
        AppUpdates updates(env(makeBundle(QStringLiteral("Applications/Quillo.app"), "ai.brightloom.kestro")));
        QVERIFY(updates.controller());
        QVERIFY(updates.canCheck());
        QVERIFY(!updates.busy());
        LogCapture log;
        QSignalSpy canCheck(&updates, &AppUpdates::canCheckChanged);
        updates.checkForUpdates();
        // Read before the test waits on anything, so both flags must change inside
        // checkForUpdates() itself.
        QVERIFY(updates.busy());
        QVERIFY(!updates.canCheck());
        QVERIFY(TestSupport::waitUntil([&] { return updates.canCheck(); }));
        // Off when the check starts and on again when it ends makes two changes.
        QVERIFY(canCheck.size() >= 2);
        QVERIFY(TestSupport::waitUntil([&] { return updates.busy(); }));
        const QStringList lines = log.messages(QStringLiteral("update"));
        QCOMPARE(lines, (QStringList{QStringLiteral("app update found: build 11"),
                                     QStringLiteral("app build 11 downloaded; installs when Quillo quits")}));

        // A later check, however it ends, leaves the update held for the quit.
        qputenv("KESTRO_UPDATE_FEED", m_server.url(QStringLiteral("/current.xml")).toEncoded());
        // The variable wins over the preference, which still names /feed.xml. This check finds
        // build 8, nothing newer, and must not drop the held build 11.
        TestSupport::waitFor(updates.controller()->check(false));
        QVERIFY(updates.busy());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("bad signature")
            << QStringLiteral("/badsig.xml")
            << QStringList{QStringLiteral("app update found: build 11"),
                           QStringLiteral("app update check failed: the update's signature is not valid")};
        // Having nothing newer is no failure, so the log stays empty.
        QTest::addRow("no newer build") << QStringLiteral("/current.xml") << QStringList();
        QTest::addRow("not found") << QStringLiteral("/missing.xml")
                                   << QStringList{QStringLiteral("app update check failed: the feed answered 404")};
    }

    void failures()
    {
        QFETCH(QString, feed);
        QFETCH(QStringList, lines);
        m_prefs->setValue(QLatin1String(Preferences::Key::updateFeedURL), m_server.url(feed).toString());
        AppUpdates updates(env(makeBundle(QStringLiteral("Applications/Quillo.app"), "ai.brightloom.kestro")));
        LogCapture log;
        TestSupport::waitFor(updates.controller()->check(false));
        QCOMPARE(log.messages(QStringLiteral("update")), lines);
        QVERIFY(!updates.busy());
        // Lists hidden entries too, so anything left beside the bundle, such as a partial unpack,
        // would fail the comparison.
        QCOMPARE(QDir(m_root.filePath(QStringLiteral("Applications")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Quillo.app")});
    }

    // With nothing newer, checkForUpdates() reports through message() while the log stays empty.
    void developmentBackendIsUpToDate()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        DevBackend backend(server);
        qputenv("KESTRO_UPDATE_FEED", server.url(QStringLiteral("/updates/feed.xml")).toEncoded());
        AppUpdates updates(env(makeBundle(QStringLiteral("Applications/Quillo.app"), "ai.brightloom.kestro")));
        QSignalSpy messages(&updates, &AppUpdates::message);
        LogCapture log;
        updates.checkForUpdates();
        // wait() sees only signals emitted after it starts, so the message has to arrive from the
        // event loop, not inside checkForUpdates().
        QVERIFY(messages.wait(TestSupport::hangMs));
        QCOMPARE(messages.first().first().toString(), QStringLiteral("Quillo is up to date."));
        QCOMPARE(log.messages(QStringLiteral("update")), QStringList());
        QCOMPARE(server.count(QStringLiteral("/updates/feed.xml")), 1);
    }

    // The bundle is in Downloads, where updates are inactive, yet feedURL() still answers and
    // follows changes made after construction.
    void feedAddress()
    {
        AppUpdates updates(env(makeBundle(QStringLiteral("Downloads/Quillo.app"), "ai.brightloom.kestro")));
        QCOMPARE(updates.feedURL(), std::optional<QString>());
        m_prefs->setValue(QLatin1String(Preferences::Key::updateFeedURL), QStringLiteral("https://a.example/f.xml"));
        QCOMPARE(updates.feedURL(), std::optional<QString>(QStringLiteral("https://a.example/f.xml")));
        // Set but empty still counts as set: the result is an empty address, not the preference
        // and not nullopt.
        qputenv("KESTRO_UPDATE_FEED", "");
        QCOMPARE(updates.feedURL(), std::optional<QString>(QString()));
    }
};

QTEST_GUILESS_MAIN(TestAppUpdates)
#include "tst_appupdates.moc"
