#include "camera-extension/SinkStream.h"

#include "camera-extension/CameraLog.h"
#include "camera-extension/Relay.h"
#include "core/KestroIDs.h"

namespace {
// No code signature, so no signing identifier either.
const QString signingID = QStringLiteral("none");
} // namespace

SinkStream::SinkStream(const PeerLookup &peers, Relay &relay, QSet<QString> knownExecutables)
    : m_peers(peers), m_relay(relay), m_known(std::move(knownExecutables))
{
}

bool SinkStream::checkClient(quintptr connection, int socket)
{
    const auto credentials = m_peers.credentials(socket);
    const pid_t pid = credentials.value ? credentials.value->pid : 0;
    bool accepted = false;
    QString detail;
    if (!credentials.value) {
        detail = QStringLiteral("UNVERIFIED: signature lookup %1, peer credentials errno %2")
                     .arg(signatureLookupStatus)
                     .arg(credentials.error);
    } else {
        const auto before = m_peers.startTime(pid);
        const auto path = m_peers.executable(pid);
        const auto after = m_peers.startTime(pid);
        if (!path.value) {
            detail = QStringLiteral("UNVERIFIED: signature lookup %1, path lookup errno %2")
                         .arg(signatureLookupStatus)
                         .arg(path.error);
        } else {
            detail = QStringLiteral("path %1, signature lookup %2").arg(*path.value).arg(signatureLookupStatus);
            if (credentials.value->uid != m_peers.ownUid())
                detail += QStringLiteral(", uid %1 is another user").arg(credentials.value->uid);
            else if (!before.value || !after.value || *before.value != *after.value)
                detail += QStringLiteral(", the process changed during the check");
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

std::optional<SinkStream::Error> SinkStream::start(quintptr connection, int socket)
{
    if (!m_accepted.contains(connection) && !checkClient(connection, socket))
        return Error{KestroIDs::bundleID(), 1, QStringLiteral("No authorized client")};
    qCInfo(lcSink, "input stream start");
    m_client = connection;
    m_running = true;
    m_received = 0;
    return std::nullopt;
}

void SinkStream::stop(quintptr connection)
{
    if (m_client != connection)
        return;
    qCInfo(lcSink, "input stream stop after %lld frames", static_cast<long long>(m_received));
    m_running = false;
}

void SinkStream::closed(quintptr connection)
{
    m_accepted.remove(connection);
    if (m_client == connection) {
        if (m_running)
            stop(connection);
        m_client.reset();
    }
}

void SinkStream::frame(quintptr connection, const QImage &image)
{
    if (!takesFrom(connection))
        return;
    m_relay.push(image);
    if (++m_received == 1)
        qCInfo(lcSink, "first frame from %s", qUtf8Printable(KestroIDs::appName()));
}
