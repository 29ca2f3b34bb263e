#include "camera-extension/Relay.h"
#include "camera-extension/SinkStream.h"
#include "platform/virtualcam/FrameRing.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QtTest>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uid_t me = 1000;
constexpr pid_t pid = 4242;
const QString known = QStringLiteral("/tmp/root/Applications/Quillo.app/Contents/MacOS/Quillo");

// A peer table in place of SO_PEERCRED and /proc.
class FakePeers final : public PeerLookup
{
public:
    uid_t uid = me;
    QString path = known;
    int pathError = 0;       // set: the link cannot be read
    bool startMoves = false; // the pid was reused between the two reads
    int credentialsError = 0;

    Result<Credentials> credentials(int) const override
    {
        if (credentialsError)
            return {std::nullopt, credentialsError};
        return {Credentials{pid, uid}, 0};
    }
    Result<quint64> startTime(pid_t) const override { return {startMoves ? ++m_start : m_start, 0}; }
    Result<QString> executable(pid_t) const override
    {
        if (pathError)
            return {std::nullopt, pathError};
        return {path, 0};
    }
    uid_t ownUid() const override { return me; }

private:
    mutable quint64 m_start = 777;
};

QSet<QString> knownPaths()
{
    return {known, QStringLiteral("/tmp/root/Applications/Kestro.app/Contents/MacOS/Kestro")};
}

QImage frame()
{
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    return image;
}

} // namespace

class TestClientCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<uid_t>("uid");
        QTest::addColumn<bool>("startMoves");
        QTest::addColumn<int>("pathError");
        QTest::addColumn<int>("credentialsError");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("line");

        QTest::addRow("known path")
            << known << me << false << 0 << 0 << true
            << QStringLiteral("input from Quillo pid 4242 accepted (path %1, signature lookup -1; signing ID none)").arg(known);
        QTest::addRow("another known path")
            << QStringLiteral("/tmp/root/Applications/Kestro.app/Contents/MacOS/Kestro") << me << false << 0 << 0 << true
            << QStringLiteral("input from Quillo pid 4242 accepted (path /tmp/root/Applications/Kestro.app/Contents/"
                              "MacOS/Kestro, signature lookup -1; signing ID none)");
        const QString upper = QStringLiteral("/tmp/root/Applications/Quillo.app/Contents/MacOS/quillo");
        QTest::addRow("letter case differs")
            << upper << me << false << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1, signature lookup -1; signing ID none").arg(upper);
        const QString unknown = QStringLiteral("/usr/bin/python3");
        QTest::addRow("unknown path")
            << unknown << me << false << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1, signature lookup -1; signing ID none").arg(unknown);
        QTest::addRow("trailing slash")
            << known + QLatin1Char('/') << me << false << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1/, signature lookup -1; signing ID none").arg(known);
        QTest::addRow("other user")
            << known << uid_t(1001) << false << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1, signature lookup -1, uid 1001 is another user; "
                              "signing ID none")
                   .arg(known);
        QTest::addRow("start time changed")
            << known << me << true << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1, signature lookup -1, the process changed during "
                              "the check; signing ID none")
                   .arg(known);
        QTest::addRow("link unreadable")
            << known << me << false << int(EACCES) << 0 << false
            << QStringLiteral("input refused for pid 4242: UNVERIFIED: signature lookup -1, path lookup errno %1; "
                              "signing ID none")
                   .arg(EACCES);
        QTest::addRow("no credentials")
            << known << me << false << 0 << int(ENOTCONN) << false
            << QStringLiteral("input refused for pid 0: UNVERIFIED: signature lookup -1, peer credentials errno %1; "
                              "signing ID none")
                   .arg(ENOTCONN);
    }

    void check()
    {
        QFETCH(QString, path);
        QFETCH(uid_t, uid);
        QFETCH(bool, startMoves);
        QFETCH(int, pathError);
        QFETCH(int, credentialsError);
        QFETCH(bool, accepted);
        QFETCH(QString, line);

        FakePeers peers;
        peers.path = path;
        peers.uid = uid;
        peers.startMoves = startMoves;
        peers.pathError = pathError;
        peers.credentialsError = credentialsError;
        ManualClock clock;
        Relay relay(clock, [] { return quint64(0); });
        SinkStream sink(peers, relay, knownPaths());

        LogCapture log;
        QCOMPARE(sink.checkClient(1, -1), accepted);
        QCOMPARE(log.messages(QStringLiteral("sink")), QStringList{line});
        const auto lines = log.lines();
        QCOMPARE(lines.first().type, accepted ? QtInfoMsg : QtCriticalMsg);

        // A refused client's start fails with the camera's error, and no frame counts.
        const auto error = sink.start(1, -1);
        QCOMPARE(!error, accepted);
        if (error) {
            QCOMPARE(error->domain, QStringLiteral("ai.brightloom.kestro"));
            QCOMPARE(error->code, 1);
            QCOMPARE(error->message, QStringLiteral("No authorized client"));
            QVERIFY(!sink.running());
        }
    }

    void stopThenStartNeedsNoNewCheck()
    {
        FakePeers peers;
        ManualClock clock;
        Relay relay(clock, [] { return quint64(0); });
        SinkStream sink(peers, relay, knownPaths());
        LogCapture log;

        QVERIFY(!sink.start(1, -1));
        sink.frame(1, frame());
        sink.frame(1, frame());
        sink.stop(1);
        // The path would now fail, but the connection was accepted already.
        peers.path = QStringLiteral("/usr/bin/elsewhere");
        QVERIFY(!sink.start(1, -1));
        sink.frame(1, frame());

        QCOMPARE(log.messages(QStringLiteral("sink")),
                 (QStringList{
                     QStringLiteral("input from Quillo pid 4242 accepted (path %1, signature lookup -1; signing ID "
                                    "none)")
                         .arg(known),
                     QStringLiteral("input stream start"),
                     QStringLiteral("first frame from Quillo"),
                     QStringLiteral("input stream stop after 2 frames"),
                     QStringLiteral("input stream start"),
                     QStringLiteral("first frame from Quillo"),
                 }));
    }

    void acceptanceBelongsToItsConnection()
    {
        FakePeers peers;
        ManualClock clock;
        Relay relay(clock, [] { return quint64(0); });
        SinkStream sink(peers, relay, knownPaths());

        QVERIFY(!sink.start(1, -1));
        QVERIFY(sink.takesFrom(1));
        // Another accepted connection that starts takes over; the first is ignored.
        QVERIFY(!sink.start(2, -1));
        QVERIFY(sink.takesFrom(2));
        QVERIFY(!sink.takesFrom(1));
        // A connection from an unknown program gets nothing, whoever else is accepted.
        peers.path = QStringLiteral("/usr/bin/elsewhere");
        QVERIFY(sink.start(3, -1));
        QVERIFY(sink.takesFrom(2));

        // When a connection closes its acceptance ends: its successor is checked anew.
        sink.closed(2);
        QVERIFY(!sink.running());
        QVERIFY(!sink.isAccepted(2));
        QVERIFY(sink.start(2, -1));
        QVERIFY(sink.isAccepted(1));
    }

    // The real lookup, on this test's own end of a socket pair.
    void systemLookupOnItself()
    {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const UniqueFd a(pair[0]), b(pair[1]);
        SystemPeerLookup lookup;
        const auto credentials = lookup.credentials(a.get());
        QVERIFY(credentials.value);
        QCOMPARE(credentials.value->pid, ::getpid());
        QCOMPARE(credentials.value->uid, lookup.ownUid());
        const auto start = lookup.startTime(::getpid());
        QVERIFY(start.value);
        QCOMPARE(lookup.startTime(::getpid()).value, start.value);
        QCOMPARE(lookup.executable(::getpid()).value,
                 std::optional(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()));

        const auto gone = lookup.executable(pid_t(0x3FFFFFFF));
        QVERIFY(!gone.value);
        QCOMPARE(gone.error, ENOENT);
        QVERIFY(!lookup.credentials(-1).value);
    }
};

QTEST_GUILESS_MAIN(TestClientCheck)
#include "tst_clientcheck.moc"
