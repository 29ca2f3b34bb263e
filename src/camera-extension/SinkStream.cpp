#include "camera-extension/SinkStream.h"

#include "camera-extension/CameraLog.h"
#include "camera-extension/Relay.h"
#include "core/KestroIDs.h"

#include <cerrno>

namespace {
// No code signature, so no signing identifier either.
const QString signingID = QStringLiteral("none");
} // namespace

SinkStream::SinkStream(const PeerLookup &peers, Relay &relay, QSet<QString> knownExecutables)
    : m_peers(peers), m_relay(relay), m_known(std::move(knownExecutables))
{
}

SinkStream::~SinkStream() = default;

void SinkStream::admit(quintptr connection, int socket)
{
    auto peer = std::make_shared<Peer>();
    const auto credentials = m_peers.credentials(socket);
    if (!credentials.value) {
        peer->credentialsError = credentials.error != 0 ? credentials.error : EINVAL;
    } else {
        peer->credentials = *credentials.value;
        auto pinned = m_peers.pin(peer->credentials.pid);
        if (!pinned.value) {
            peer->pinError = pinned.error != 0 ? pinned.error : ESRCH;
        } else {
            peer->process = std::move(*pinned.value);
            peer->executable = m_peers.executable(peer->credentials.pid);
            // The pid may have passed to another process between the connect and
            // the pin: the pinned one must still run, with the same credentials.
            const auto again = m_peers.credentials(socket);
            if (!again.value || !(*again.value == peer->credentials) || !peer->process->alive()) {
                peer->process.reset();
                peer->pinError = ESRCH;
            }
        }
    }
    m_admitted.insert(connection, std::move(peer));
}

bool SinkStream::checkClient(quintptr connection)
{
    const std::shared_ptr<Peer> peer = m_admitted.value(connection);
    const pid_t pid = peer && peer->credentialsError == 0 ? peer->credentials.pid : 0;
    bool accepted = false;
    QString detail;
    if (!peer || peer->credentialsError != 0) {
        detail = QStringLiteral("UNVERIFIED: signature lookup %1, peer credentials errno %2")
                     .arg(signatureLookupStatus)
                     .arg(peer ? peer->credentialsError : ENOTCONN);
    } else if (peer->pinError != 0) {
        detail = QStringLiteral("UNVERIFIED: signature lookup %1, process lookup errno %2")
                     .arg(signatureLookupStatus)
                     .arg(peer->pinError);
    } else {
        const auto path = m_peers.executable(pid);
        if (!path.value) {
            detail = QStringLiteral("UNVERIFIED: signature lookup %1, path lookup errno %2")
                         .arg(signatureLookupStatus)
                         .arg(path.error);
        } else {
            detail = QStringLiteral("path %1, signature lookup %2").arg(*path.value).arg(signatureLookupStatus);
            // Read after the path: while the pinned process runs, the pid is its own.
            if (!peer->process->alive())
                detail += QStringLiteral(", the process that connected has ended");
            else if (peer->credentials.uid != m_peers.ownUid())
                detail += QStringLiteral(", uid %1 is another user").arg(peer->credentials.uid);
            else if (!peer->executable.value || *peer->executable.value != *path.value)
                detail += QStringLiteral(", the process that connected ran %1")
                              .arg(peer->executable.value ? *peer->executable.value
                                                          : QStringLiteral("errno %1").arg(peer->executable.error));
            else
                accepted = m_known.contains(*path.value);
        }
    }
    if (accepted) {
        qCInfo(lcSink, "input from %s pid %d accepted (%s; signing ID %s)", qUtf8Printable(KestroIDs::appName()),
               int(pid), qUtf8Printable(detail), qUtf8Printable(signingID));
        m_accepted.insert(connection);
    } else {
        qCCritical(lcSink, "input refused for pid %d: %s; signing ID %s", int(pid), qUtf8Printable(detail),
                   qUtf8Printable(signingID));
    }
    return accepted;
}

std::optional<SinkStream::Error> SinkStream::start(quintptr connection)
{
    if (!m_accepted.contains(connection) && !checkClient(connection))
        return Error{KestroIDs::bundleID(), 1, QStringLiteral("No authorized client")};
    qCInfo(lcSink, "input stream start");
    m_client = connection;
    m_running = true;
    m_received = 0;
    m_started.insert(connection, 0);
    return std::nullopt;
}

void SinkStream::stop(quintptr connection)
{
    // Every client that stops says so, also one whose frames another's start
    // had taken over; its count is its own.
    if (!m_started.contains(connection))
        return;
    qCInfo(lcSink, "input stream stop after %lld frames", static_cast<long long>(m_started.take(connection)));
    if (m_client == connection)
        m_running = false;
}

void SinkStream::closed(quintptr connection)
{
    m_admitted.remove(connection);
    m_accepted.remove(connection);
    stop(connection);
    if (m_client == connection)
        m_client.reset();
}

void SinkStream::frame(quintptr connection, const QImage &image)
{
    if (!takesFrom(connection))
        return;
    m_relay.push(image);
    ++m_started[connection];
    if (++m_received == 1)
        qCInfo(lcSink, "first frame from %s", qUtf8Printable(KestroIDs::appName()));
}
