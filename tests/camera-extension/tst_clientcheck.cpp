#include "camera-extension/Relay.h"
#include "camera-extension/SinkStream.h"
#include "platform/virtualcam/FrameRing.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t me = 1000;
constexpr pid_t pid = 4242;
const QString known = QStringLiteral("/tmp/root/Applications/Quillo.app/Contents/MacOS/Quillo");

// A peer table in place of SO_PEERCRED, pidfds and /proc.
class FakePeers final : public PeerLookup
{
public:
    uid_t uid = me;
    QString path = known;
    QString connectedPath; // set: what the process ran when it connected, before it became `path`
    int pathError = 0;     // set: the link cannot be read
    int pinError = 0;      // set: the process is gone before it is pinned
    int credentialsError = 0;
    std::shared_ptr<bool> running = std::make_shared<bool>(true);
    quint64 started = 500;           // the start time the pid's process has now
    QList<pid_t> holderPids = {pid}; // who holds the other end of the socket
    int holdersError = 0;
    // The checks that got as far as the socket's holders: every one of an
    // admitted process still running.
    mutable int checks = 0;

    Result<Credentials> credentials(int) const override
    {
        if (credentialsError)
            return {std::nullopt, credentialsError};
        return {Credentials{pid, uid}, 0};
    }
    Result<std::unique_ptr<Process>> pin(pid_t) const override
    {
        if (pinError)
            return {std::nullopt, pinError};
        std::unique_ptr<Process> process = std::make_unique<FakeProcess>(running);
        return {std::move(process), 0};
    }
    Result<QString> executable(pid_t) const override
    {
        if (pathError)
            return {std::nullopt, pathError};
        if (m_reads++ == 0 && !connectedPath.isEmpty())
            return {connectedPath, 0};
        return {path, 0};
    }
    Result<quint64> startTime(pid_t) const override { return {started, 0}; }
    Result<QList<pid_t>> holders(int) const override
    {
        ++checks;
        if (holdersError)
            return {std::nullopt, holdersError};
        return {holderPids, 0};
    }
    uid_t ownUid() const override { return me; }

private:
    class FakeProcess final : public Process
    {
    public:
        explicit FakeProcess(std::shared_ptr<bool> running) : m_running(std::move(running)) {}
        bool alive() const override { return *m_running; }

    private:
        std::shared_ptr<bool> m_running;
    };
    mutable int m_reads = 0;
};

QSet<QString> knownPaths()
{
    return {known, QStringLiteral("/tmp/root/Applications/Kestro.app/Contents/MacOS/Kestro")};
}

// A sink stream with connection 1 admitted from the fake peers, noting each
// connection it refuses.
struct RunningSink
{
    FakePeers peers;
    ManualClock clock;
    Relay relay{clock, [] { return quint64(0); }};
    SinkStream sink{peers, relay, knownPaths()};
    QList<quintptr> refused;

    RunningSink()
    {
        sink.onRefused = [this](quintptr connection) { refused.append(connection); };
        sink.admit(1, -1);
    }
};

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
        QTest::addColumn<QString>("connectedPath");
        QTest::addColumn<uid_t>("uid");
        QTest::addColumn<bool>("endsAfterAccept");
        QTest::addColumn<int>("pinError");
        QTest::addColumn<int>("pathError");
        QTest::addColumn<int>("credentialsError");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("line");

        QTest::addRow("known path")
            << known << QString() << me << false << 0 << 0 << 0 << true
            << QStringLiteral("input from Quillo pid 4242 accepted (path %1, signature lookup -1; signing ID none)").arg(known);
        QTest::addRow("another known path")
            << QStringLiteral("/tmp/root/Applications/Kestro.app/Contents/MacOS/Kestro") << QString() << me << false
            << 0 << 0 << 0 << true
            << QStringLiteral("input from Quillo pid 4242 accepted (path /tmp/root/Applications/Kestro.app/Contents/"
                              "MacOS/Kestro, signature lookup -1; signing ID none)");
        const QString upper = QStringLiteral("/tmp/root/Applications/Quillo.app/Contents/MacOS/quillo");
        QTest::addRow("letter case differs")
            << upper << QString() << me << false << 0 << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1, signature lookup -1; signing ID none").arg(upper);
        const QString unknown = QStringLiteral("/usr/bin/python3");
        QTest::addRow("unknown path")
            << unknown << QString() << me << false << 0 << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1, signature lookup -1; signing ID none").arg(unknown);
        // The path is logged as it is, whatever it holds.
        const QString percent = QStringLiteral("/tmp/root/Applications/Quillo %1 %2.app/Contents/MacOS/Quillo");
        QTest::addRow("path holding placeholders") << percent << QString() << me << false << 0 << 0 << 0 << false
                                                   << QStringLiteral("input refused for pid 4242: path ") + percent +
                                                          QStringLiteral(", signature lookup -1; signing ID none");
        QTest::addRow("trailing slash")
            << known + QLatin1Char('/') << QString() << me << false << 0 << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1/, signature lookup -1; signing ID none").arg(known);
        QTest::addRow("other user")
            << known << QString() << uid_t(1001) << false << 0 << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1, signature lookup -1, uid 1001 is another user; "
                              "signing ID none")
                   .arg(known);
        // It connected as another program, left the socket to a child and then
        // ran the app: the app's path now, but not the process that connected.
        QTest::addRow("became the app after connecting")
            << known << unknown << me << false << 0 << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1, signature lookup -1, the process that connected "
                              "ran %2; signing ID none")
                   .arg(known, unknown);
        // Gone between the accept and the start: its pid may name another process now.
        QTest::addRow("ended after connecting")
            << known << QString() << me << true << 0 << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: path %1, signature lookup -1, the process that connected "
                              "has ended; signing ID none")
                   .arg(known);
        QTest::addRow("gone before the accept")
            << known << QString() << me << false << int(ESRCH) << 0 << 0 << false
            << QStringLiteral("input refused for pid 4242: UNVERIFIED: signature lookup -1, process lookup errno %1; "
                              "signing ID none")
                   .arg(ESRCH);
        QTest::addRow("link unreadable")
            << known << QString() << me << false << 0 << int(EACCES) << 0 << false
            << QStringLiteral("input refused for pid 4242: UNVERIFIED: signature lookup -1, path lookup errno %1; "
                              "signing ID none")
                   .arg(EACCES);
        QTest::addRow("no credentials")
            << known << QString() << me << false << 0 << 0 << int(ENOTCONN) << false
            << QStringLiteral("input refused for pid 0: UNVERIFIED: signature lookup -1, peer credentials errno %1; "
                              "signing ID none")
                   .arg(ENOTCONN);
    }

    void check()
    {
        QFETCH(QString, path);
        QFETCH(QString, connectedPath);
        QFETCH(uid_t, uid);
        QFETCH(bool, endsAfterAccept);
        QFETCH(int, pinError);
        QFETCH(int, pathError);
        QFETCH(int, credentialsError);
        QFETCH(bool, accepted);
        QFETCH(QString, line);

        FakePeers peers;
        peers.path = path;
        peers.connectedPath = connectedPath;
        peers.uid = uid;
        peers.pinError = pinError;
        peers.pathError = pathError;
        peers.credentialsError = credentialsError;
        ManualClock clock;
        Relay relay(clock, [] { return quint64(0); });
        SinkStream sink(peers, relay, knownPaths());

        LogCapture log;
        sink.admit(1, -1);
        if (endsAfterAccept)
            *peers.running = false;
        QCOMPARE(sink.checkClient(1), accepted);
        QCOMPARE(log.messages(QStringLiteral("sink")), QStringList{line});
        const auto lines = log.lines();
        QCOMPARE(lines.first().type, accepted ? QtInfoMsg : QtCriticalMsg);

        // A refused client's start fails with the camera's error, and no frame counts.
        const auto error = sink.start(1);
        QCOMPARE(!error, accepted);
        if (error) {
            QCOMPARE(error->domain, QStringLiteral("ai.brightloom.kestro"));
            QCOMPARE(error->code, 1);
            QCOMPARE(error->message, QStringLiteral("No authorized client"));
            QVERIFY(!sink.running());
        }
    }

    // The process that connected must hold the connection alone, and still be
    // the process that started when it was accepted.
    void heldByItsProcessAlone_data()
    {
        QTest::addColumn<QList<int>>("holders");
        QTest::addColumn<int>("holdersError");
        QTest::addColumn<bool>("startedAnew");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("detail");

        const QString path = QStringLiteral("path %1, signature lookup -1").arg(known);
        QTest::addRow("alone") << QList<int>{pid} << 0 << false << true << path;
        // It connected and became the app while another process kept the socket.
        QTest::addRow("shared") << QList<int>{pid, 5151} << 0 << false << false
                                << path + QStringLiteral(", the connection is held by pids 4242, 5151");
        QTest::addRow("left to another") << QList<int>{5151} << 0 << false << false
                                         << path + QStringLiteral(", the connection is held by pid 5151");
        QTest::addRow("held by nobody") << QList<int>{} << 0 << false << false
                                        << path + QStringLiteral(", the connection is held by no process");
        QTest::addRow("holders unknown") << QList<int>{pid} << int(EPERM) << false << false
                                         << path + QStringLiteral(", connection holder lookup errno %1").arg(EPERM);
        // Its pid now names a process that started later.
        QTest::addRow("pid given anew") << QList<int>{pid} << 0 << true << false
                                        << path + QStringLiteral(", the process that connected has ended");
    }

    void heldByItsProcessAlone()
    {
        QFETCH(QList<int>, holders);
        QFETCH(int, holdersError);
        QFETCH(bool, startedAnew);
        QFETCH(bool, accepted);
        QFETCH(QString, detail);

        FakePeers peers;
        ManualClock clock;
        Relay relay(clock, [] { return quint64(0); });
        SinkStream sink(peers, relay, knownPaths());
        sink.admit(1, -1);
        peers.holderPids = QList<pid_t>(holders.begin(), holders.end());
        peers.holdersError = holdersError;
        if (startedAnew)
            peers.started += 1;
        LogCapture log;
        QCOMPARE(!sink.start(1), accepted);
        QCOMPARE(log.messages(QStringLiteral("sink")).first(),
                 accepted ? QStringLiteral("input from Quillo pid 4242 accepted (%1; signing ID none)").arg(detail)
                          : QStringLiteral("input refused for pid 4242: %1; signing ID none").arg(detail));
        QCOMPARE(sink.takesFrom(1), accepted);
    }

    // While frames are taken the connection is checked again every second: one
    // that another process has come to hold since the start is cut off.
    void checkedAgainWhileRunning_data()
    {
        QTest::addColumn<QList<int>>("holdersLater");
        QTest::addColumn<bool>("endsLater");
        QTest::addColumn<QString>("refusal");

        const QString path = QStringLiteral("input refused for pid 4242: path %1, signature lookup -1").arg(known);
        QTest::addRow("still alone") << QList<int>{pid} << false << QString();
        QTest::addRow("shared since") << QList<int>{pid, 5151} << false
                                      << path + QStringLiteral(", the connection is held by pids 4242, 5151; "
                                                               "signing ID none");
        QTest::addRow("ended since") << QList<int>{5151} << true
                                     << path + QStringLiteral(", the process that connected has ended; signing "
                                                              "ID none");
    }

    void checkedAgainWhileRunning()
    {
        QFETCH(QList<int>, holdersLater);
        QFETCH(bool, endsLater);
        QFETCH(QString, refusal);

        RunningSink rig;
        QVERIFY(!rig.sink.start(1));
        rig.sink.frame(1, frame());

        LogCapture log;
        const int checked = rig.peers.checks;
        rig.peers.holderPids = QList<pid_t>(holdersLater.begin(), holdersLater.end());
        *rig.peers.running = !endsLater;
        if (refusal.isEmpty()) {
            // Two checks made again, and passed.
            QVERIFY(TestSupport::waitUntil([&] { return rig.peers.checks >= checked + 2; }));
            QVERIFY(rig.sink.takesFrom(1));
            QVERIFY(rig.refused.isEmpty());
            QCOMPARE(log.messages(QStringLiteral("sink")), QStringList());
            return;
        }
        // Cut off by the first check made again, the timer's, and no other:
        // how soon is bench_camera_recheck's figure.
        QVERIFY(TestSupport::waitUntil([&] { return !rig.refused.isEmpty(); }));
        QCOMPARE(rig.refused, QList<quintptr>{1});
        QCOMPARE(rig.peers.checks, checked + 1);
        QVERIFY(!rig.sink.takesFrom(1));
        QVERIFY(!rig.sink.running());
        QVERIFY(!rig.sink.isAccepted(1));
        QCOMPARE(log.messages(QStringLiteral("sink")),
                 (QStringList{refusal, QStringLiteral("input stream stop after 1 frames")}));
        // A start on it again is checked anew, and refused.
        QVERIFY(rig.sink.start(1));
    }

    // While nobody could see the frames the check rests, and it is made again
    // before the next frame shown: a connection another process has come to
    // hold meanwhile never has one shown.
    void checkRestsWhileUnseen_data()
    {
        QTest::addColumn<QList<int>>("holdersLater");
        QTest::addColumn<bool>("shown");

        QTest::addRow("still alone") << QList<int>{pid} << true;
        QTest::addRow("shared since") << QList<int>{pid, 5151} << false;
    }

    void checkRestsWhileUnseen()
    {
        QFETCH(QList<int>, holdersLater);
        QFETCH(bool, shown);

        RunningSink rig;
        QVERIFY(!rig.sink.start(1));
        rig.sink.unseen(1);

        LogCapture log;
        const int checked = rig.peers.checks;
        rig.peers.holderPids = QList<pid_t>(holdersLater.begin(), holdersLater.end());
        QTest::qWait(SinkStream::recheckMs * 5 / 2);
        QVERIFY(rig.refused.isEmpty());
        QVERIFY(rig.sink.takesFrom(1));
        QCOMPARE(rig.peers.checks, checked);

        QCOMPARE(rig.sink.mayShow(1), shown);
        QCOMPARE(rig.sink.takesFrom(1), shown);
        QCOMPARE(rig.refused, shown ? QList<quintptr>{} : QList<quintptr>{1});
        QCOMPARE(log.messages(QStringLiteral("sink")).size(), shown ? 0 : 2);
    }

    void stopThenStartNeedsNoNewCheck()
    {
        FakePeers peers;
        ManualClock clock;
        Relay relay(clock, [] { return quint64(0); });
        SinkStream sink(peers, relay, knownPaths());
        LogCapture log;

        sink.admit(1, -1);
        QVERIFY(!sink.start(1));
        sink.frame(1, frame());
        sink.frame(1, frame());
        sink.stop(1);
        // The path would now fail, but the connection was accepted already.
        peers.path = QStringLiteral("/usr/bin/elsewhere");
        QVERIFY(!sink.start(1));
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
        for (quintptr connection : {1, 2})
            sink.admit(connection, -1);

        QVERIFY(!sink.start(1));
        QVERIFY(sink.takesFrom(1));
        // Another accepted connection that starts takes over; the first is ignored.
        QVERIFY(!sink.start(2));
        QVERIFY(sink.takesFrom(2));
        QVERIFY(!sink.takesFrom(1));
        // A connection from an unknown program gets nothing, whoever else is accepted.
        peers.path = QStringLiteral("/usr/bin/elsewhere");
        sink.admit(3, -1);
        QVERIFY(sink.start(3));
        QVERIFY(sink.takesFrom(2));

        // When a connection closes its acceptance ends: its successor is checked anew.
        LogCapture log;
        sink.closed(2);
        QVERIFY(!sink.running());
        QVERIFY(!sink.isAccepted(2));
        sink.admit(2, -1);
        QVERIFY(sink.start(2));
        QVERIFY(sink.isAccepted(1));

        // The first connection, overtaken by the second, stops too: it says so.
        sink.stop(1);
        QCOMPARE(log.messages(QStringLiteral("sink")).filter(QStringLiteral("input stream stop")),
                 (QStringList{QStringLiteral("input stream stop after 0 frames"),
                              QStringLiteral("input stream stop after 0 frames")}));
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
        const auto self = lookup.pin(::getpid());
        QVERIFY(self.value);
        QVERIFY((*self.value)->alive());
        QCOMPARE(lookup.executable(::getpid()).value,
                 std::optional(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()));

        const auto gone = lookup.executable(pid_t(0x3FFFFFFF));
        QVERIFY(!gone.value);
        QCOMPARE(gone.error, ENOENT);
        QVERIFY(!lookup.credentials(-1).value);
        QCOMPARE(lookup.pin(pid_t(0x3FFFFFFF)).error, ESRCH);

        // The other end of the pair is held by this process alone.
        QCOMPARE(lookup.holders(a.get()).value, std::optional(QList<pid_t>{::getpid()}));
        QCOMPARE(lookup.holders(-1).error, EBADF);
        const auto mine = lookup.startTime(::getpid());
        QVERIFY(mine.value);
        QVERIFY(!lookup.startTime(pid_t(0x3FFFFFFF)).value);

        // A pinned child that exits has ended, even before it is reaped. While
        // it runs it holds the other end of a pair too, until this process lets
        // go of its own.
        int shared[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, shared), 0);
        UniqueFd near(shared[0]), far(shared[1]);
        int go[2];
        QCOMPARE(::pipe2(go, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(go[0], &byte, 1);
            ::_exit(0);
        }
        ::close(go[0]);
        const auto pinned = lookup.pin(child);
        QVERIFY(pinned.value);
        QVERIFY((*pinned.value)->alive());
        const auto started = lookup.startTime(child);
        QVERIFY(started.value);
        QVERIFY(*started.value >= *mine.value);
        QVERIFY(TestSupport::waitUntil([&] {
            return lookup.holders(near.get()).value ==
                   QList<pid_t>{std::min(::getpid(), child), std::max(::getpid(), child)};
        }));
        far.reset();
        QCOMPARE(lookup.holders(near.get()).value, std::optional(QList<pid_t>{child}));
        QCOMPARE(::write(go[1], "x", 1), ssize_t(1));
        ::close(go[1]);
        QVERIFY(TestSupport::waitUntil([&] { return !(*pinned.value)->alive(); }));
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
    }

    // Another process keeps this test's end of the connection in a thread with
    // a descriptor table of its own, its main thread having closed its copy or
    // ended: the connection is not this process's alone, and its start is
    // refused.
    void holderInAThreadOfItsOwnIsSeen_data()
    {
        QTest::addColumn<bool>("leaderEnds");
        QTest::addRow("main thread runs on") << false;
        QTest::addRow("main thread has ended") << true;
    }

    void holderInAThreadOfItsOwnIsSeen()
    {
        QFETCH(bool, leaderEnds);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        UniqueFd camera(pair[0]), client(pair[1]);
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        SystemPeerLookup lookup;
        ManualClock clock;
        Relay relay(clock, [] { return quint64(0); });
        SinkStream sink(lookup, relay, {self});
        sink.admit(1, camera.get());

        int ready[2], go[2];
        QCOMPARE(::pipe2(ready, O_CLOEXEC), 0);
        QCOMPARE(::pipe2(go, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            static int s_client, s_ready, s_go;
            s_client = client.get();
            s_ready = ready[1];
            s_go = go[0];
            int copied[2];
            if (::pipe(copied) != 0)
                ::_exit(1);
            static int s_copied;
            s_copied = copied[1];
            pthread_t thread;
            const auto keeper = [](void *) -> void * {
                char byte = ::unshare(CLONE_FILES) == 0 ? 'y' : 'n';
                if (::write(s_copied, &byte, 1) == 1 && ::read(s_go, &byte, 1) < 0)
                    ::_exit(1);
                ::_exit(0);
            };
            if (::pthread_create(&thread, nullptr, keeper, nullptr) != 0)
                ::_exit(1);
            char byte = 0;
            if (::read(copied[0], &byte, 1) != 1)
                ::_exit(1);
            ::close(s_client);
            if (::write(s_ready, &byte, 1) != 1)
                ::_exit(1);
            if (leaderEnds)
                ::syscall(SYS_exit, 0); // this thread alone
            [[maybe_unused]] const ssize_t n = ::read(s_go, &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        const auto end = qScopeGuard([&] {
            // The child holds the pipe's write end too: a byte, not the close, ends it.
            [[maybe_unused]] const ssize_t n = ::write(go[1], "x", 1);
            ::close(go[1]);
            int status = 0;
            ::waitpid(child, &status, 0);
        });
        char unshared = 0;
        QCOMPARE(::read(ready[0], &unshared, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(unshared, 'y');
        if (leaderEnds) {
            QVERIFY(TestSupport::waitUntil(
                [&] {
                    QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
                    if (!stat.open(QIODevice::ReadOnly))
                        return false;
                    const QByteArray line = stat.readAll();
                    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
                },
                10000));
        }

        const QList<pid_t> both{std::min(::getpid(), child), std::max(::getpid(), child)};
        QCOMPARE(lookup.holders(camera.get()).value, std::optional(both));
        LogCapture log;
        QVERIFY(sink.start(1));
        QCOMPARE(log.messages(QStringLiteral("sink")).first(),
                 QStringLiteral("input refused for pid %1: path %2, signature lookup -1, the connection is held by "
                                "pids %3, %4; signing ID none")
                     .arg(::getpid())
                     .arg(self)
                     .arg(both[0])
                     .arg(both[1]));
        QVERIFY(!sink.takesFrom(1));
    }
};

QTEST_GUILESS_MAIN(TestClientCheck)
#include "tst_clientcheck.moc"
