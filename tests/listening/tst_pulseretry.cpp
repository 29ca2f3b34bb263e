// A sound server that does not answer is not asked again on every call: the
// call check asks every 2 s which apps hold the microphone, and with no server
// each ask used to build and tear down a whole client connection. The waits
// between attempts grow, and a server that starts (its socket made again in the
// socket's folder) is tried at once. The stand-in "server" takes each
// connection and hangs up, which the client reads as a server that failed.
#include "platform/audio/PulseAudioHardware.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Listens on a Unix socket on a thread of its own and hangs up on everyone,
// counting them.
class HangUpServer
{
public:
    explicit HangUpServer(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.constData(), size_t(m_path.size()));
        m_ok = m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
               ::listen(m_listener, 16) == 0;
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~HangUpServer()
    {
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(m_stop, &one, sizeof one);
        m_thread.join();
        ::close(m_stop);
        ::close(m_listener);
        ::unlink(m_path.constData());
    }

    bool ok() const { return m_ok; }
    int connections() const { return m_connections.load(); }

private:
    void run()
    {
        for (;;) {
            pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++m_connections;
            ::close(client);
        }
    }

    QByteArray m_path;
    int m_listener = -1;
    int m_stop = -1;
    bool m_ok = false;
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace

class TestPulseRetry : public QObject
{
    Q_OBJECT

private slots:
    void unreachableServerIsAskedWithGrowingWaits()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QString socket = runtime.filePath(QStringLiteral("native"));
        auto server = std::make_unique<HangUpServer>(socket);
        QVERIFY(server->ok());
        PulseAudioHardware audio(QStringLiteral("unix:") + socket);

        QVERIFY(!audio.isReachable());
        QCOMPARE(server->connections(), 1);
        // Within the first wait (1 s), every ask fails without trying.
        for (int i = 0; i < 5; ++i) {
            QVERIFY(!audio.isReachable());
            QVERIFY(audio.inputDevices().isEmpty());
            QVERIFY(audio.processes().isEmpty());
        }
        QCOMPARE(server->connections(), 1);

        // The server starts again: its socket is made anew, and the next ask tries at once.
        server.reset();
        server = std::make_unique<HangUpServer>(socket);
        QVERIFY(server->ok());
        QVERIFY(!audio.isReachable());
        QCOMPARE(server->connections(), 1);

        // The waits start over: 1 s, then 2 s.
        QVERIFY(!audio.isReachable());
        QCOMPARE(server->connections(), 1);
        QTest::qWait(1100);
        QVERIFY(!audio.isReachable());
        QCOMPARE(server->connections(), 2);
        QTest::qWait(1100);
        QVERIFY(!audio.isReachable());
        QCOMPARE(server->connections(), 2);
        QTest::qWait(1000);
        QVERIFY(!audio.isReachable());
        QCOMPARE(server->connections(), 3);
    }
};

QTEST_GUILESS_MAIN(TestPulseRetry)
#include "tst_pulseretry.moc"
