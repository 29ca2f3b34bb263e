#include "camera-extension/SinkStream.h"

#include "camera-extension/CameraLog.h"
#include "camera-extension/Relay.h"
#include "core/KestroIDs.h"

#include <cerrno>

namespace {
// No code signature, so no signing identifier either.
const QString signingID = QStringLiteral("none");

QString describe(const QList<pid_t> &pids)
{
    if (pids.isEmpty())
        return QStringLiteral("no process");
    QStringList numbers;
    for (const pid_t pid : pids)
        numbers.append(QString::number(pid));
    return (pids.size() == 1 ? QStringLiteral("pid ") : QStringLiteral("pids ")) + numbers.join(QStringLiteral(", "));
}
} // namespace

SinkStream::SinkStream(const PeerLookup &peers, Relay &relay, QSet<QString> knownExecutables)
    : m_peers(peers), m_relay(relay), m_known(std::move(knownExecutables))
{
    m_recheck.setInterval(recheckMs);
    QObject::connect(&m_recheck, &QTimer::timeout, [this] { recheck(); });
}

SinkStream::~SinkStream() = default;

void SinkStream::admit(quintptr connection, int socket)
{
    auto peer = std::make_shared<Peer>();
    peer->socket = socket;
    const auto credentials = m_peers.credentials(socket);
    if (!credentials.value) {
        peer->credentialsError = credentials.error != 0 ? credentials.error : EINVAL;
    } else {
        // The credentials are those of the process that connected, fixed at the
        // connect: reading them again tells nothing new. The pid may have
        // passed to another process since, so the process is taken by its pid
        // and named by its start time too; and the connection must be its alone
        // when the stream starts, which no other process given that pid
        // meets.
        peer->credentials = *credentials.value;
        auto pinned = m_peers.pin(peer->credentials.pid);
        if (!pinned.value) {
            peer->pinError = pinned.error != 0 ? pinned.error : ESRCH;
        } else if (const auto started = m_peers.startTime(peer->credentials.pid); !started.value) {
            peer->pinError = started.error != 0 ? started.error : ESRCH;
        } else {
            peer->process = std::move(*pinned.value);
            peer->startTime = *started.value;
            peer->executable = m_peers.executable(peer->credentials.pid);
            // Read after the start time and the path: while it runs, they are
            // the pinned process's.
            if (!peer->process->alive()) {
                peer->process.reset();
                peer->pinError = ESRCH;
            }
        }
    }
    m_admitted.insert(connection, std::move(peer));
}

SinkStream::Verdict SinkStream::verify(const Peer *peer) const
{
    Verdict verdict;
    QString &detail = verdict.detail;
    if (!peer || peer->credentialsError != 0) {
        detail = QStringLiteral("UNVERIFIED: signature lookup %1, peer credentials errno %2")
                     .arg(signatureLookupStatus)
                     .arg(peer ? peer->credentialsError : ENOTCONN);
        return verdict;
    }
    if (peer->pinError != 0) {
        detail = QStringLiteral("UNVERIFIED: signature lookup %1, process lookup errno %2")
                     .arg(signatureLookupStatus)
                     .arg(peer->pinError);
        return verdict;
    }
    const pid_t pid = peer->credentials.pid;
    const auto path = m_peers.executable(pid);
    if (!path.value) {
        detail = QStringLiteral("UNVERIFIED: signature lookup %1, path lookup errno %2").arg(signatureLookupStatus).arg(path.error);
        return verdict;
    }
    // One call: a path that holds "%2" is shown as it is.
    detail = QStringLiteral("path %1, signature lookup %2").arg(*path.value, QString::number(signatureLookupStatus));
    const auto holders = m_peers.holders(peer->socket);
    const auto started = m_peers.startTime(pid);
    // Read last: while the pinned process runs, the pid and what was read
    // through it are its own.
    if (!peer->process->alive() || !started.value || *started.value != peer->startTime)
        detail += QStringLiteral(", the process that connected has ended");
    else if (peer->credentials.uid != m_peers.ownUid())
        detail += QStringLiteral(", uid %1 is another user").arg(peer->credentials.uid);
    else if (!peer->executable.value || *peer->executable.value != *path.value)
        detail += QStringLiteral(", the process that connected ran %1")
                      .arg(peer->executable.value ? *peer->executable.value
                                                  : QStringLiteral("errno %1").arg(peer->executable.error));
    else if (!holders.value)
        detail += QStringLiteral(", connection holder lookup errno %1").arg(holders.error);
    else if (*holders.value != QList<pid_t>{pid})
        detail += QStringLiteral(", the connection is held by %1").arg(describe(*holders.value));
    else
        verdict.accepted = m_known.contains(*path.value);
    return verdict;
}

void SinkStream::log(const Verdict &verdict, pid_t pid) const
{
    if (verdict.accepted) {
        qCInfo(lcSink, "input from %s pid %d accepted (%s; signing ID %s)", qUtf8Printable(KestroIDs::appName()),
               int(pid), qUtf8Printable(verdict.detail), qUtf8Printable(signingID));
    } else {
        qCCritical(lcSink, "input refused for pid %d: %s; signing ID %s", int(pid), qUtf8Printable(verdict.detail),
                   qUtf8Printable(signingID));
    }
}

bool SinkStream::checkClient(quintptr connection)
{
    const std::shared_ptr<Peer> peer = m_admitted.value(connection);
    const Verdict verdict = verify(peer.get());
    log(verdict, peer && peer->credentialsError == 0 ? peer->credentials.pid : 0);
    if (verdict.accepted)
        m_accepted.insert(connection);
    return verdict.accepted;
}

void SinkStream::recheck()
{
    if (!m_running || !m_client) {
        m_recheck.stop();
        return;
    }
    const quintptr connection = *m_client;
    const std::shared_ptr<Peer> peer = m_admitted.value(connection);
    const Verdict verdict = verify(peer.get());
    if (verdict.accepted)
        return;
    log(verdict, peer && peer->credentialsError == 0 ? peer->credentials.pid : 0);
    m_accepted.remove(connection);
    stop(connection);
    if (onRefused)
        onRefused(connection);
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
    m_recheck.start();
    return std::nullopt;
}

void SinkStream::stop(quintptr connection)
{
    // Every client that stops says so, also one whose frames another's start
    // had taken over; its count is its own.
    if (!m_started.contains(connection))
        return;
    qCInfo(lcSink, "input stream stop after %lld frames", static_cast<long long>(m_started.take(connection)));
    if (m_client == connection) {
        m_running = false;
        m_recheck.stop();
    }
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
    count(connection);
}

bool SinkStream::mayShow(quintptr connection)
{
    if (!takesFrom(connection))
        return false;
    if (!m_recheck.isActive()) {
        recheck();
        if (!takesFrom(connection))
            return false;
        m_recheck.start();
    }
    return true;
}

void SinkStream::unseen(quintptr connection)
{
    if (!takesFrom(connection))
        return;
    // Frames nobody sees need no check: the next one shown gets one first.
    m_recheck.stop();
    count(connection);
}

void SinkStream::count(quintptr connection)
{
    ++m_started[connection];
    if (++m_received == 1)
        qCInfo(lcSink, "first frame from %s", qUtf8Printable(KestroIDs::appName()));
}
