#include "camera-extension/CameraServer.h"
#include "camera-extension/Yuyv.h"
#include "platform/virtualcam/VirtualCamLink.h"
#include "platform/virtualcam/FrameRing.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace VirtualCamProtocol;

namespace {

// A client of the camera in this process: every message it receives, in order.
struct Client
{
    std::unique_ptr<VirtualCamLink> link;
    QList<QPair<Type, QByteArray>> received;
    QString brokenBy;
    UniqueFd ring; // the last ring the camera passed

    explicit Client(const QString &socket)
    {
        link = std::make_unique<VirtualCamLink>(VirtualCamLink::connectTo(socket));
        link->onMessage = [this](VirtualCamLink::Message &m) {
            received.append({m.type, m.payload});
            if (m.fd.valid())
                ring = std::move(m.fd);
        };
        link->onBroken = [this](const QString &reason) { brokenBy = reason; };
    }

    // Waits for the next message of that type and gives its payload.
    std::optional<QByteArray> next(Type type)
    {
        std::optional<QByteArray> found;
        TestSupport::waitUntil([&] {
            for (qsizetype i = 0; i < received.size(); ++i) {
                if (received[i].first == type) {
                    found = received[i].second;
                    received.remove(0, i + 1);
                    return true;
                }
            }
            return !brokenBy.isEmpty();
        });
        return found;
    }
};

// The app in this process: 1280×720 frames every 33 ms into the first slot of
// its ring that the camera has let go.
struct AppFeed
{
    static constexpr quint32 width = 1280;
    static constexpr quint32 height = 720;
    Client client;
    std::unique_ptr<FrameRing> ring;
    QList<bool> free = QList<bool>(sinkQueueSize, true);
    quint64 sequence = 0;
    int released = 0;
    QTimer timer;

    explicit AppFeed(const QString &socket) : client(socket)
    {
        QString error;
        ring = FrameRing::create(RingInfo{sinkQueueSize, quint64(width) * height * 4}, &error);
        client.link->onMessage = [this](VirtualCamLink::Message &m) {
            if (m.type == Type::SinkReleased) {
                if (const auto slot = readReleased(m.payload); slot && slot->slot < sinkQueueSize) {
                    free[slot->slot] = true;
                    ++released;
                }
            } else {
                client.received.append({m.type, m.payload});
            }
        };
        timer.setInterval(33);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qsizetype slot = free.indexOf(true);
            if (slot < 0)
                return;
            free[slot] = false;
            client.link->send(Type::SinkFrame,
                              payload(Frame{quint32(slot), width, height, width * 4, fourccBGRA, ++sequence, 0, 0}));
        });
    }

    void paint(QRgb colour)
    {
        for (quint32 slot = 0; slot < sinkQueueSize; ++slot) {
            auto *pixels = reinterpret_cast<quint32 *>(ring->slot(slot));
            std::fill(pixels, pixels + width * height, quint32(colour));
        }
    }
};

// The memory a file holds, in 512-byte blocks.
qint64 blocks(int fd)
{
    struct stat st = {};
    return ::fstat(fd, &st) == 0 ? qint64(st.st_blocks) : -1;
}

// Every descriptor the process may open, taken under a limit well above what the
// event loop polls (poll() refuses more entries than the limit); the limit as it
// was, and the descriptors free, when released or gone.
class Descriptors
{
public:
    static constexpr rlim_t limit = 256;

    Descriptors() { ::getrlimit(RLIMIT_NOFILE, &m_limits); }
    ~Descriptors() { release(); }

    // Takes every descriptor under the limit that is free now; false when the
    // limit could not be set.
    bool takeAll()
    {
        rlimit tight = m_limits;
        tight.rlim_cur = std::min(limit, m_limits.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &tight) != 0)
            return false;
        for (;;) {
            UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!fd.valid())
                return errno == EMFILE;
            m_taken.push_back(std::move(fd));
        }
    }
    // Lets the last one taken go again.
    void leaveOneFree()
    {
        if (!m_taken.empty())
            m_taken.pop_back();
    }
    // What `make` opens, opened under the limit as it was: above every descriptor
    // taken unless one came free.
    template <typename Make>
    auto loosened(Make make)
    {
        ::setrlimit(RLIMIT_NOFILE, &m_limits);
        auto made = make();
        rlimit tight = m_limits;
        tight.rlim_cur = std::min(limit, m_limits.rlim_max);
        if (!m_taken.empty())
            ::setrlimit(RLIMIT_NOFILE, &tight);
        return made;
    }
    void release()
    {
        ::setrlimit(RLIMIT_NOFILE, &m_limits);
        m_taken.clear();
    }

private:
    rlimit m_limits = {};
    std::vector<UniqueFd> m_taken;
};

} // namespace

Q_DECLARE_METATYPE(std::function<void(VirtualCamLink &)>)

// The camera's server in this process, spoken to over its real socket.
class TestServer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_runtime{QStringLiteral("/tmp/kcs-XXXXXX")};
    SystemPeerLookup m_peers;
    std::unique_ptr<CameraServer> m_server;
    QString m_socket;

    // Waits until the server has let go of every client of the tests before,
    // descriptors and all, so that none of their ends comes in the middle of a
    // test that counts the server's descriptors or its lines.
    bool serverHasNoClients() const
    {
        return TestSupport::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return m_server->findChildren<VirtualCamLink *>().isEmpty();
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        const QString folder = m_runtime.path() + QStringLiteral("/ai.brightloom.kestro.camera");
        m_server = std::make_unique<CameraServer>(m_peers, QSet<QString>{});
        QCOMPARE(m_server->listen(folder), CameraServer::ListenResult::Listening);
        m_socket = folder + QStringLiteral("/camera.sock");
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFile::Permissions());

        // A second server in the same folder stands back.
        CameraServer second(m_peers, {});
        QCOMPARE(second.listen(folder), CameraServer::ListenResult::AlreadyRunning);
    }

    void cleanupTestCase() { m_server.reset(); }

    void answersOverTheWire()
    {
        Client client(m_socket);
        client.link->send(Type::ListDevice);
        const auto list = client.next(Type::DeviceList);
        QVERIFY(list);
        const auto device = readDeviceInfo(*list);
        QVERIFY(device);
        QCOMPARE(device->streams.size(), 2);
        QCOMPARE(device->streams[0].direction, Direction::Source);
        QCOMPARE(device->streams[1].direction, Direction::Sink);

        // A written "1" is answered and changes nothing.
        client.link->send(Type::SetDeviceProperties, payload(Write{0, {{Names::watching, QStringLiteral("1")}}}));
        const auto done = client.next(Type::Done);
        QVERIFY(done);
        QCOMPARE(*readDone(*done), (Done{quint16(Type::SetDeviceProperties), 0, {}, {}}));
        client.link->send(Type::GetDeviceProperties, payload(Query{0, {Names::watching}}));
        const auto answer = client.next(Type::DeviceProperties);
        QVERIFY(answer);
        QCOMPARE(*readProperties(*answer), (Properties{{Names::watching, QStringLiteral("0")}}));

        client.link->send(Type::GetStreamProperties, payload(Query{1, {Names::queueSize, Names::model}}));
        const auto stream = client.next(Type::StreamProperties);
        QVERIFY(stream);
        QCOMPARE(*readProperties(*stream), (Properties{{Names::queueSize, qint64(2)}}));
        QVERIFY(client.brokenBy.isEmpty());
    }

    // An app the camera does not know: its start fails with the camera's error.
    void unknownClientIsRefused()
    {
        Client client(m_socket);
        client.link->send(Type::StartSink);
        const auto done = client.next(Type::Done);
        QVERIFY(done);
        QCOMPARE(*readDone(*done), (Done{quint16(Type::StartSink), 1, QStringLiteral("ai.brightloom.kestro"),
                                         QStringLiteral("No authorized client")}));
    }

    // Viewers whose sends fail while the server goes over its clients (here the
    // watched notice that another viewer's start posts): each is dropped, and
    // every other client still gets the notice, once.
    void failedSendsDropOnlyTheirClients()
    {
        std::vector<std::unique_ptr<Client>> healthy;
        std::vector<UniqueFd> failing;
        const QByteArray list = *encode(Type::ListDevice, {});
        for (int i = 0; i < 24; ++i) {
            healthy.push_back(std::make_unique<Client>(m_socket));
            failing.push_back(VirtualCamLink::connectTo(m_socket));
            QCOMPARE(::write(failing.back().get(), list.constData(), size_t(list.size())), ssize_t(list.size()));
            // The server takes them in as they come: its backlog is short.
            QTest::qWait(5);
        }
        for (const auto &client : healthy) {
            client->link->send(Type::ListDevice);
            QVERIFY(client->next(Type::DeviceList));
        }
        // Answered, so accepted; then each shuts its reading end: the next send
        // to it fails, and nothing before that tells the server.
        for (const UniqueFd &fd : failing) {
            char byte;
            QVERIFY(TestSupport::waitUntil([&] { return ::recv(fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1; }));
            QCOMPARE(::shutdown(fd.get(), SHUT_RD), 0);
        }

        LogCapture log;
        Client watcher(m_socket);
        watcher.link->send(Type::StartSource);
        QVERIFY(watcher.next(Type::Done));
        for (const auto &client : healthy) {
            QVERIFY(TestSupport::waitUntil([&] {
                return std::count_if(client->received.cbegin(), client->received.cend(),
                                     [](const auto &m) { return m.first == Type::PropertyChanged; }) >= 1;
            }));
        }
        // A notice told twice would come before the answer to a question asked
        // after the first, however busy the machine.
        for (const auto &client : healthy) {
            client->link->send(Type::ListDevice);
            QVERIFY(TestSupport::waitUntil([&] {
                return std::any_of(client->received.cbegin(), client->received.cend(),
                                   [](const auto &m) { return m.first == Type::DeviceList; });
            }));
        }
        for (const auto &client : healthy) {
            const auto notices = std::count_if(client->received.cbegin(), client->received.cend(),
                                               [](const auto &m) { return m.first == Type::PropertyChanged; });
            QCOMPARE(notices, 1);
            QVERIFY(client->brokenBy.isEmpty());
        }
        QCOMPARE(log.messages(QStringLiteral("camera")).count(QStringLiteral("dropped a client: send failed: Broken pipe")),
                 qsizetype(24));
        watcher.link->send(Type::StopSource);
        QVERIFY(watcher.next(Type::Done));
    }

    // With no descriptor left for a waiting connection, the listener rests and
    // says so once, instead of firing again at once for as long as it lasts:
    // however long a busy machine holds the test, the listener fires once, as
    // the end of each pause tries the connection again itself. The connection is
    // taken once descriptors are free again, and that is said once.
    void outOfDescriptorsPausesTheListener()
    {
        const QList<QSocketNotifier *> listeners = m_server->findChildren<QSocketNotifier *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(listeners.size(), 1);
        int fired = 0;
        const auto counter = connect(listeners.first(), &QSocketNotifier::activated, this, [&fired] { ++fired; });
        const auto disconnect = qScopeGuard([&] { QObject::disconnect(counter); });
        const QString cannot =
            QStringLiteral("cannot take connections: %1; waiting").arg(QString::fromLocal8Bit(std::strerror(EMFILE)));

        QVERIFY(serverHasNoClients());
        LogCapture log;
        Descriptors descriptors;
        std::unique_ptr<Client> waiting;
        // Another thread of the process may let a descriptor go at any moment, and
        // the server takes the connection with it, as it should: that round tells
        // nothing of a pause, and is made again with a new connection.
        for (int round = 0;; ++round) {
            QVERIFY2(round < 20, "a descriptor came free in every round");
            waiting = descriptors.loosened([&] { return std::make_unique<Client>(m_socket); });
            QVERIFY(waiting->link->fd() >= 0);
            QVERIFY(descriptors.takeAll());
            fired = 0;
            QVERIFY(TestSupport::waitUntil([&] { return fired >= 1; }));
            if (m_server->findChildren<VirtualCamLink *>().isEmpty())
                break;
            // Taken with nothing else waiting: no word of a refusal.
            QVERIFY(!log.contains(cannot));
            waiting.reset();
            QVERIFY(serverHasNoClients());
        }
        // Turns of the loop while the connection still waits: the listener
        // stays quiet through them.
        QTest::qWait(CameraServer::acceptPauseMs / 2);
        QCOMPARE(fired, 1);
        // Said once; a descriptor another thread let go meanwhile may have let
        // the end of the pause take the connection already.
        const QStringList said = log.messages(QStringLiteral("camera"));
        QVERIFY2(said == QStringList{cannot} ||
                     said == (QStringList{cannot, QStringLiteral("taking connections again")}),
                 qPrintable(said.join(QLatin1Char('\n'))));

        descriptors.release();
        waiting->link->send(Type::ListDevice);
        QVERIFY(waiting->next(Type::DeviceList));
        QVERIFY(waiting->brokenBy.isEmpty());
        QVERIFY(TestSupport::waitUntil([&] {
            return log.messages(QStringLiteral("camera")).contains(QStringLiteral("taking connections again"));
        }));
        QCOMPARE(log.messages(QStringLiteral("camera")),
                 (QStringList{cannot, QStringLiteral("taking connections again")}));
    }

    // A connection that takes the last free descriptor is taken, and the
    // listener, finding no descriptor for a next one that nobody makes, neither
    // rests nor says it can't take connections: a client that comes once
    // descriptors are free is taken at once.
    void theLastDescriptorTakenWithNobodyElseWaitingIsNoRefusal()
    {
        QVERIFY(serverHasNoClients());
        Descriptors descriptors;
        for (int round = 0;; ++round) {
            QVERIFY2(round < 20, "another thread took the descriptor left free in every round");
            LogCapture log;
            auto client = descriptors.loosened([&] { return std::make_unique<Client>(m_socket); });
            QVERIFY(descriptors.takeAll());
            descriptors.leaveOneFree();
            const auto taken = [&] { return !m_server->findChildren<VirtualCamLink *>().isEmpty(); };
            QVERIFY(TestSupport::waitUntil(
                [&] { return taken() || log.contains(QStringLiteral("cannot take connections")); }));
            const bool takenAtOnce = taken();
            const QStringList said = log.messages(QStringLiteral("camera"));
            descriptors.release();
            // Another thread took the descriptor first: the connection waited, as
            // it should, and is taken once they are free. Again.
            if (!takenAtOnce) {
                QVERIFY(TestSupport::waitUntil(taken));
                client.reset();
                QVERIFY(serverHasNoClients());
                continue;
            }
            QCOMPARE(said, QStringList());
            client->link->send(Type::ListDevice);
            QVERIFY(client->next(Type::DeviceList));

            // The listener is not resting: a next client's connection is taken
            // with nothing said (the end of a pause would say it takes them again).
            Client next(m_socket);
            next.link->send(Type::ListDevice);
            QVERIFY(next.next(Type::DeviceList));
            QCOMPARE(log.messages(QStringLiteral("camera")), QStringList());
            break;
        }
    }

    // While nobody can see the app's frames (no loopback device, no viewer),
    // none is read: no page of the app's ring behind them is ever touched
    // (reading a memfd's page through a mapping gives it memory), and each slot
    // comes back to it at once, none kept. A viewer that starts gets the next
    // frame the app sends, and so does a device that appears.
    void unseenFramesAreLetGoUnread()
    {
        QTemporaryDir runtime(QStringLiteral("/tmp/kcu-XXXXXX"));
        QTemporaryDir dev;
        const QString node = dev.filePath(QStringLiteral("video3"));
        CameraServer server(m_peers, {QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))});
        server.setLoopbackDevice(node);
        const QString folder = runtime.path() + QStringLiteral("/camera");
        QCOMPARE(server.listen(folder), CameraServer::ListenResult::Listening);
        const QString socket = folder + QStringLiteral("/camera.sock");

        AppFeed app(socket);
        QVERIFY(app.ring);
        app.client.link->send(Type::SinkRing, payload(app.ring->info()), app.ring->fd());
        app.client.link->send(Type::StartSink);
        const auto started = app.client.next(Type::Done);
        QVERIFY(started);
        QCOMPARE(readDone(*started)->code, 0);
        app.timer.start();
        QVERIFY(TestSupport::waitUntil([&] { return app.released >= 8; }));
        app.timer.stop();
        QVERIFY(TestSupport::waitUntil([&] { return quint64(app.released) == app.sequence; }));
        QCOMPARE(blocks(app.ring->fd()), 0);

        // From here the slots hold red.
        constexpr QRgb red = 0xFFFF0000;
        app.paint(red);
        Client viewer(socket);
        viewer.link->send(Type::StartSource);
        const auto ringMessage = viewer.next(Type::SourceRing);
        QVERIFY(ringMessage);
        const auto ringInfo = readRingInfo(*ringMessage);
        QVERIFY(ringInfo && viewer.ring.valid());
        QString error;
        auto shown = FrameRing::adopt(std::move(viewer.ring), *ringInfo, ringInfo->slotCount, &error);
        QVERIFY2(shown, qPrintable(error));
        app.timer.start();
        bool sawRed = false;
        for (int i = 0; i < 30 && !sawRed; ++i) {
            const auto message = viewer.next(Type::SourceFrame);
            QVERIFY(message);
            const auto frame = readFrame(*message);
            QVERIFY(frame);
            const auto *pixels = reinterpret_cast<const quint32 *>(shown->slot(frame->slot));
            sawRed = pixels[0] == quint32(red) && pixels[frame->width * frame->height - 1] == quint32(red);
            viewer.link->send(Type::ReleaseSourceSlot, payload(Slot{frame->slot}));
        }
        QVERIFY(sawRed);
        viewer.link->send(Type::StopSource);
        QVERIFY(viewer.next(Type::Done));

        // The device's picture becomes the app's once it appears.
        QImage redImage(int(AppFeed::width), int(AppFeed::height), QImage::Format_ARGB32_Premultiplied);
        redImage.fill(red);
        QByteArray expected(int(AppFeed::width * AppFeed::height * 2), Qt::Uninitialized);
        Yuyv::convert(redImage.constBits(), redImage.width(), redImage.height(), redImage.bytesPerLine(),
                      reinterpret_cast<uchar *>(expected.data()));
        QFile(node).open(QIODevice::WriteOnly);
        QFile device(node);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QVERIFY(TestSupport::waitUntil([&] {
            device.seek(0);
            return device.read(expected.size()) == expected;
        }));
        app.timer.stop();
    }

    void malformedDropsOnlyItsSender_data()
    {
        QTest::addColumn<std::function<void(VirtualCamLink &)>>("misbehave");
        QTest::addColumn<QString>("line");

        QTest::addRow("frame before a ring") << std::function<void(VirtualCamLink &)>([](VirtualCamLink &l) {
            l.send(Type::SinkFrame, payload(Frame{0, 4, 4, 16, fourccBGRA, 1, 0, 0}));
        }) << QStringLiteral("dropped a client: frame before a ring");
        QTest::addRow("frame past the ring") << std::function<void(VirtualCamLink &)>([](VirtualCamLink &l) {
            QString error;
            static auto ring = FrameRing::create(RingInfo{2, 4096}, &error);
            l.send(Type::SinkRing, payload(ring->info()), ring->fd());
            l.send(Type::SinkFrame, payload(Frame{0, 64, 64, 256, fourccBGRA, 1, 0, 0}));
        }) << QStringLiteral("dropped a client: frame of 16384 bytes in a slot of 4096");
        QTest::addRow("frame from a client never accepted") << std::function<void(VirtualCamLink &)>([](VirtualCamLink &l) {
            QString error;
            static auto ring = FrameRing::create(RingInfo{2, 4096}, &error);
            l.send(Type::SinkRing, payload(ring->info()), ring->fd());
            l.send(Type::SinkFrame, payload(Frame{1, 4, 4, 16, fourccBGRA, 1, 0, 0}));
        }) << QStringLiteral("dropped a client: frame from a client that was not accepted");
        QTest::addRow("the camera's own message") << std::function<void(VirtualCamLink &)>([](VirtualCamLink &l) {
            l.send(Type::DeviceList, payload(DeviceInfo{}));
        }) << QStringLiteral("dropped a client: message type 100 is the camera's own");
        QTest::addRow("start with a payload") << std::function<void(VirtualCamLink &)>([](VirtualCamLink &l) {
            l.send(Type::StartSource, QByteArray("x"));
        }) << QStringLiteral("dropped a client: source start with a payload");
        QTest::addRow("short query") << std::function<void(VirtualCamLink &)>([](VirtualCamLink &l) {
            l.send(Type::GetDeviceProperties, QByteArray("\x01", 1));
        }) << QStringLiteral("dropped a client: malformed property query");
    }

    void malformedDropsOnlyItsSender()
    {
        QFETCH(std::function<void(VirtualCamLink &)>, misbehave);
        QFETCH(QString, line);

        QVERIFY(serverHasNoClients());
        Client good(m_socket);
        Client bad(m_socket);
        LogCapture log;
        misbehave(*bad.link);
        QVERIFY(TestSupport::waitUntil([&] { return !bad.brokenBy.isEmpty(); }));
        QVERIFY(TestSupport::waitUntil([&] { return !log.messages(QStringLiteral("camera")).isEmpty(); }));
        QCOMPARE(log.messages(QStringLiteral("camera")), QStringList{line});

        good.link->send(Type::ListDevice);
        QVERIFY(good.next(Type::DeviceList));
        QVERIFY(good.brokenBy.isEmpty());
    }
};

QTEST_MAIN(TestServer)
#include "tst_server.moc"
