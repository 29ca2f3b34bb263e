#include "camera-extension/CameraServer.h"

#include "camera-extension/CameraLog.h"
#include "camera-extension/FrameCopy.h"
#include "camera-extension/LoopbackOutput.h"
#include "camera-extension/LoopbackWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace VirtualCamProtocol;

namespace {

// A viewer's ring: a few slots, each large enough for any frame the app may send;
// the memfd's pages are only used as far as frames fill them.
constexpr quint32 sourceSlots = 3;

} // namespace

struct CameraServer::Client
{
    quintptr id = 0;
    VirtualCamLink *link = nullptr;
    std::unique_ptr<FrameRing> sinkRing;
    std::unique_ptr<FrameRing> sourceRing;
    QList<bool> sourceSlotBusy;
    bool viewing = false;
};

CameraServer::CameraServer(const PeerLookup &peers, QSet<QString> knownExecutables, QObject *parent)
    : QObject(parent), m_peers(peers)
{
    m_acceptResume.setSingleShot(true);
    m_acceptResume.setInterval(acceptPauseMs);
    connect(&m_acceptResume, &QTimer::timeout, this, &CameraServer::resumeAccepting);
    m_relayThread.setObjectName(QStringLiteral("ai.brightloom.kestro.relay"));
    m_relay = new Relay(Clock::system(), Relay::monotonicNs);
    m_relay->moveToThread(&m_relayThread);
    m_relay->setOutput([this](const QImage &frame, bool discontinuity, quint64 hostTimeNs) {
        QMetaObject::invokeMethod(
            this, [this, frame, discontinuity, hostTimeNs] { distribute(frame, discontinuity, hostTimeNs); });
    });
    m_relayThread.start();
    m_device = std::make_unique<DeviceSource>(*m_relay);
    m_sink = std::make_unique<SinkStream>(m_peers, *m_relay, std::move(knownExecutables));
    m_sink->onRefused = [this](quintptr id) {
        if (const auto client = m_clients.value(id))
            client->link->breakLink(QStringLiteral("input refused")); // drop() runs through onBroken
    };
    connect(m_device.get(), &DeviceSource::propertyChanged, this, [this](const Property &property) {
        const QByteArray notice = payload(property);
        for (const auto &client : clientsNow()) {
            if (!client->link->broken())
                client->link->send(Type::PropertyChanged, notice);
        }
    });
}

CameraServer::~CameraServer()
{
    // The relay's timer belongs to its thread: stop it there, then the thread.
    m_relay->stop();
    QMetaObject::invokeMethod(
        m_relay, [] {}, Qt::BlockingQueuedConnection);
    m_relayThread.quit();
    m_relayThread.wait();
    m_relay->setOutput({});
    for (const auto &client : std::as_const(m_clients)) {
        client->link->onBroken = nullptr;
        delete client->link;
    }
    m_clients.clear();
    m_sink.reset();
    m_device.reset();
    delete m_relay;
    if (m_listener.valid()) {
        QFile::remove(m_socketPath);
        QFile::remove(m_loopbackStatePath);
    }
}

CameraServer::ListenResult CameraServer::listen(const QString &folder)
{
    const QByteArray folderName = QFile::encodeName(folder);
    if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) {
        qCCritical(lcCamera, "cannot make %s: %s", folderName.constData(), std::strerror(errno));
        return ListenResult::Failed;
    }
    // The folder must be ours and closed to others, or anyone could stand in for
    // the camera.
    struct stat st = {};
    if (::lstat(folderName.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0) {
        qCCritical(lcCamera, "%s is not a private folder of this user", folderName.constData());
        return ListenResult::Failed;
    }

    m_lock = std::make_unique<QLockFile>(folder + QStringLiteral("/camera.lock"));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        qCInfo(lcCamera, "another camera process is running");
        m_lock.reset();
        return ListenResult::AlreadyRunning;
    }

    m_socketPath = folder + QStringLiteral("/camera.sock");
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) {
        qCCritical(lcCamera, "socket path too long: %s", path.constData());
        return ListenResult::Failed;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    // A socket left by a process that died is replaced; one that answers is not.
    if (QFileInfo::exists(m_socketPath) || QFileInfo(m_socketPath).isSymLink()) {
        if (VirtualCamLink::connectTo(m_socketPath).valid()) {
            qCInfo(lcCamera, "another camera process is running");
            return ListenResult::AlreadyRunning;
        }
        ::unlink(path.constData());
    }

    m_listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!m_listener.valid() || ::bind(m_listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::chmod(path.constData(), 0600) != 0) {
        qCCritical(lcCamera, "cannot listen on %s: %s", path.constData(), std::strerror(errno));
        m_listener.reset();
        return ListenResult::Failed;
    }

    // The line about the loopback device is in place before the socket answers:
    // the app reads it as soon as the camera answers, and must find this
    // camera's line, not none or one left by a camera that ended.
    m_loopbackStatePath = loopbackStatePath(folder);
    // Looked for again whenever a node shows up while none is taken: the module
    // may be loaded long after this process started.
    m_loopbackWatch = new LoopbackWatch(
        m_loopbackDevice.isEmpty() ? m_deviceFolder : QFileInfo(m_loopbackDevice).absolutePath(), this);
    connect(m_loopbackWatch, &LoopbackWatch::nodeChanged, this, [this] { attachLoopback(); });
    attachLoopback();

    if (::listen(m_listener.get(), 16) != 0) {
        qCCritical(lcCamera, "cannot listen on %s: %s", path.constData(), std::strerror(errno));
        m_listener.reset();
        QFile::remove(m_socketPath);
        QFile::remove(m_loopbackStatePath);
        return ListenResult::Failed;
    }
    m_accept = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read, this);
    connect(m_accept, &QSocketNotifier::activated, this, &CameraServer::acceptClients);
    qCInfo(lcCamera, "camera listening on %s", path.constData());
    return ListenResult::Listening;
}

void CameraServer::attachLoopback()
{
    if (m_loopback)
        return;
    auto found = m_loopbackDevice.isEmpty() ? LoopbackOutput::open(m_deviceFolder, &Relay::makePlaceholder)
                                            : LoopbackOutput::openAt(m_loopbackDevice, &Relay::makePlaceholder);
    if (found.output) {
        m_loopback = std::move(found.output);
        connect(m_loopback.get(), &LoopbackOutput::readersChanged, m_device.get(), &DeviceSource::setLoopbackReaders);
        // Readers already on the device were counted as the output was made,
        // before anyone listened, and the count only tells its changes.
        m_device->setLoopbackReaders(m_loopback->readers());
        // Queued: the output says so from inside its own write.
        connect(
            m_loopback.get(), &LoopbackOutput::lost, this,
            [this] {
                m_loopback.reset();
                m_device->setLoopbackReaders(0);
                publishLoopback(int(LoopbackOutput::State::none), {});
                attachLoopback();
            },
            Qt::QueuedConnection);
    }
    // A device held in another program's format or written by another program,
    // or one that refused the format while others held it, may be free once an
    // opener leaves.
    if (found.state == LoopbackOutput::State::otherFormat || found.state == LoopbackOutput::State::otherWriter ||
        found.state == LoopbackOutput::State::failed)
        m_loopbackWatch->watchNode(found.path);
    else
        m_loopbackWatch->unwatchNode();
    m_loopbackWatch->dropOwnCloses();
    publishLoopback(int(found.state), found.path);
}

void CameraServer::publishLoopback(int state, const QString &path)
{
    static const char *const names[] = {"none", "writing", "stuck", "other-format", "failed", "other-writer"};
    QString line = QString::fromLatin1(names[state]);
    if (!path.isEmpty())
        line += QLatin1Char(' ') + path;
    if (line == m_loopbackState)
        return;
    m_loopbackState = line;
    QSaveFile file(m_loopbackStatePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(line.toUtf8() + '\n') < 0 || !file.commit())
        qCWarning(lcCamera, "cannot write %s", qUtf8Printable(m_loopbackStatePath));
}

void CameraServer::acceptClients()
{
    for (;;) {
        UniqueFd fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            const int error = errno;
            // The kernel finds the new socket and its descriptor before it looks at
            // the backlog, so these come with nobody waiting too (the connection
            // before took the last descriptor, say): then there is nothing to
            // refuse, and the listener fires again when someone connects.
            if ((error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) && connectionWaiting())
                pauseAccepting(error);
            return;
        }
        if (m_acceptPaused) {
            m_acceptPaused = false;
            qCInfo(lcCamera, "taking connections again");
        }
        auto client = std::make_shared<Client>();
        client->id = m_nextId++;
        client->link = new VirtualCamLink(std::move(fd), this);
        const quintptr id = client->id;
        client->link->onMessage = [this, id](VirtualCamLink::Message &message) {
            if (const auto client = m_clients.value(id))
                handle(*client, message);
        };
        client->link->onBroken = [this, id](const QString &reason) { drop(id, reason); };
        m_sink->admit(id, client->link->fd());
        m_clients.insert(id, client);
    }
}

void CameraServer::pauseAccepting(int error)
{
    // The waiting connection stays in the backlog and the listener stays
    // readable: taken up again at once, it would fire without end. It waits for
    // a descriptor to come free, or a while.
    m_accept->setEnabled(false);
    if (!m_acceptPaused) {
        m_acceptPaused = true;
        qCWarning(lcCamera, "cannot take connections: %s; waiting", std::strerror(error));
    }
    m_acceptResume.start();
}

bool CameraServer::connectionWaiting() const
{
    // A listening socket reads as readable while its backlog holds a connection.
    pollfd listener{m_listener.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&listener, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (listener.revents & POLLIN) != 0;
}

void CameraServer::resumeAccepting()
{
    m_acceptResume.stop();
    if (m_accept && !m_accept->isEnabled()) {
        m_accept->setEnabled(true);
        acceptClients();
    }
}

void CameraServer::drop(quintptr id, const QString &reason)
{
    const auto client = m_clients.take(id);
    if (!client)
        return;
    if (reason != QStringLiteral("closed"))
        qCWarning(lcCamera, "dropped a client: %s", qUtf8Printable(reason));
    client->link->onMessage = nullptr;
    client->link->onBroken = nullptr;
    client->link->breakLink(reason);
    client->link->deleteLater();
    m_sink->closed(id);
    if (client->viewing)
        m_device->stopSource(id);
    // Its descriptor is closed once the link is deleted, on the next turn.
    if (m_acceptPaused)
        QMetaObject::invokeMethod(this, &CameraServer::resumeAccepting, Qt::QueuedConnection);
}

void CameraServer::handle(Client &client, VirtualCamLink::Message &message)
{
    const quintptr id = client.id;
    QString bad;
    switch (message.type) {
    case Type::ListDevice:
        if (!message.payload.isEmpty())
            bad = QStringLiteral("device list request with a payload");
        else
            client.link->send(Type::DeviceList, payload(DeviceSource::deviceInfo()));
        break;
    case Type::GetDeviceProperties:
    case Type::GetStreamProperties: {
        const auto query = readQuery(message.payload);
        if (!query)
            bad = QStringLiteral("malformed property query");
        else if (message.type == Type::GetDeviceProperties)
            client.link->send(Type::DeviceProperties, payload(m_device->deviceProperties(query->names)));
        else
            client.link->send(Type::StreamProperties, payload(DeviceSource::streamProperties(query->stream, query->names)));
        break;
    }
    case Type::SetDeviceProperties:
    case Type::SetStreamProperties:
        // Writes are answered and ignored: no client changes a property.
        if (!readWrite(message.payload))
            bad = QStringLiteral("malformed property write");
        else
            client.link->send(Type::Done, payload(Done{quint16(message.type), 0, {}, {}}));
        break;
    case Type::StartSource:
    case Type::StopSource:
    case Type::ReleaseSourceSlot:
        bad = handleSource(client, message);
        break;
    case Type::SinkRing:
    case Type::StartSink:
    case Type::StopSink:
    case Type::SinkFrame:
        bad = handleSink(client, message);
        break;
    default:
        bad = QStringLiteral("message type %1 is the camera's own").arg(quint16(message.type));
        break;
    }
    if (!bad.isEmpty())
        client.link->breakLink(bad); // drop() runs through onBroken
    Q_UNUSED(id);
}

QString CameraServer::handleSource(Client &client, VirtualCamLink::Message &message)
{
    switch (message.type) {
    case Type::StartSource: {
        if (!message.payload.isEmpty())
            return QStringLiteral("source start with a payload");
        client.link->send(Type::Done, payload(Done{quint16(message.type), 0, {}, {}}));
        if (!client.sourceRing) {
            QString error;
            client.sourceRing = FrameRing::create(RingInfo{sourceSlots, maxSlotSize}, &error);
            if (!client.sourceRing) {
                qCCritical(lcCamera, "viewer ring: %s", qUtf8Printable(error));
                return QStringLiteral("no ring for the viewer");
            }
            client.sourceSlotBusy = QList<bool>(sourceSlots, false);
            client.link->send(Type::SourceRing, payload(client.sourceRing->info()), client.sourceRing->fd());
        }
        client.viewing = true;
        m_device->startSource(client.id);
        return {};
    }
    case Type::StopSource:
        if (!message.payload.isEmpty())
            return QStringLiteral("source stop with a payload");
        client.link->send(Type::Done, payload(Done{quint16(message.type), 0, {}, {}}));
        client.viewing = false;
        m_device->stopSource(client.id);
        return {};
    case Type::ReleaseSourceSlot: {
        const auto slot = readSlot(message.payload);
        if (!slot || slot->slot >= quint32(client.sourceSlotBusy.size()))
            return QStringLiteral("release of a slot the viewer does not have");
        client.sourceSlotBusy[slot->slot] = false;
        return {};
    }
    default:
        return QStringLiteral("unexpected source message");
    }
}

QString CameraServer::handleSink(Client &client, VirtualCamLink::Message &message)
{
    switch (message.type) {
    case Type::SinkRing: {
        const auto info = readRingInfo(message.payload);
        if (!info)
            return QStringLiteral("malformed ring");
        QString error;
        auto ring = FrameRing::adopt(std::move(message.fd), *info, sinkQueueSize, &error);
        if (!ring)
            return error;
        client.sinkRing = std::move(ring);
        return {};
    }
    case Type::StartSink: {
        if (!message.payload.isEmpty())
            return QStringLiteral("sink start with a payload");
        Done done{quint16(message.type), 0, {}, {}};
        if (const auto error = m_sink->start(client.id))
            done = Done{quint16(message.type), error->code, error->domain, error->message};
        client.link->send(Type::Done, payload(done));
        return {};
    }
    case Type::StopSink:
        if (!message.payload.isEmpty())
            return QStringLiteral("sink stop with a payload");
        m_sink->stop(client.id);
        client.link->send(Type::Done, payload(Done{quint16(message.type), 0, {}, {}}));
        return {};
    case Type::SinkFrame: {
        const auto frame = readFrame(message.payload);
        if (!frame)
            return QStringLiteral("malformed frame");
        if (!client.sinkRing)
            return QStringLiteral("frame before a ring");
        const QString bad = checkFrame(*frame, client.sinkRing->info());
        if (!bad.isEmpty())
            return bad;
        if (!m_sink->isAccepted(client.id))
            return QStringLiteral("frame from a client that was not accepted");
        if (framesSeen()) {
            if (m_sink->mayShow(client.id)) {
                const QImage image = FrameCopy::fromSlot(client.sinkRing->slot(frame->slot), *frame);
                m_sink->frame(client.id, image);
                if (m_loopback)
                    m_loopback->setLatest(image);
            }
        } else {
            // Nobody could see it: it goes back unread, neither copied nor
            // converted. A device that appears or a viewer that starts gets the
            // next one.
            m_sink->unseen(client.id);
        }
        // The slot is free again once copied, or let go: the scheduled output.
        client.link->send(Type::SinkReleased, payload(Released{frame->slot, frame->sequence, Relay::monotonicNs()}));
        return {};
    }
    default:
        return QStringLiteral("unexpected sink message");
    }
}

bool CameraServer::framesSeen() const
{
    return m_loopback || m_device->viewers() > 0;
}

QList<std::shared_ptr<CameraServer::Client>> CameraServer::clientsNow() const
{
    // A send that fails drops its client on the spot, and a dropped viewer posts
    // a notice to the others: the table changes under a pass over it, so every
    // pass goes over a copy (which keeps each client alive) and skips the clients
    // dropped on the way.
    return m_clients.values();
}

void CameraServer::distribute(const QImage &frame, bool discontinuity, quint64 hostTimeNs)
{
    ++m_sourceSequence;
    for (const auto &client : clientsNow()) {
        if (client->viewing && !client->link->broken())
            sendTo(*client, frame, discontinuity, hostTimeNs);
    }
    if (m_loopback)
        m_loopback->write(frame);
}

void CameraServer::sendTo(Client &client, const QImage &frame, bool discontinuity, quint64 hostTimeNs)
{
    // A viewer that holds every slot misses this frame rather than stall the rest.
    const qsizetype slot = client.sourceSlotBusy.indexOf(false);
    if (slot < 0 || !client.sourceRing)
        return;
    Frame out = FrameCopy::toSlot(frame, client.sourceRing->slot(quint32(slot)));
    out.slot = quint32(slot);
    out.sequence = m_sourceSequence;
    out.timeNs = hostTimeNs;
    out.flags = discontinuity ? flagDiscontinuity : 0;
    client.sourceSlotBusy[slot] = true;
    client.link->send(Type::SourceFrame, payload(out));
}

#include "moc_CameraServer.cpp"
