#pragma once

#include "platform/virtualcam/PeerLookup.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class Relay;

// The stream only the app may write. The process at the other end of each
// connection is held on to when the connection is accepted: its credentials
// read, the process pinned by a pidfd, its start time and its executable noted.
// A connection that wants to start the stream is checked on that same process:
// same user as this process, still running and started when it was (so not
// another process given its pid since), the executable it ran when it was
// accepted, and that one of the app's known paths letter for letter; and the
// connection's socket must be held by that process alone. So a process that
// connects and becomes the app while another keeps the socket, or that leaves
// the socket to another and becomes the app or ends, is refused. While frames
// are taken and shown the check is made again every second, as loopback
// readers are counted, and a connection that fails it then is cut off; while
// nobody could see them it rests, and is made again before the next one shown.
// Acceptance belongs to that connection and ends when it closes. Frames are
// taken only from the newest accepted connection that started the stream.
// Runs on the main thread.
class SinkStream
{
public:
    struct Error
    {
        QString domain;
        int code = 0;
        QString message;
    };

    // Linux has no code signature to look up; this fixed status stands in for
    // "the signature cannot be looked up" in the check's lines.
    static constexpr int signatureLookupStatus = -1;

    SinkStream(const PeerLookup &peers, Relay &relay, QSet<QString> knownExecutables);
    ~SinkStream();

    // How often a running connection is checked again.
    static constexpr int recheckMs = 1000;

    // A connection was accepted on that socket (which stays open until
    // closed()): takes hold of its peer.
    void admit(quintptr connection, int socket);
    // The client check for an admitted connection; logs the outcome.
    bool checkClient(quintptr connection);
    // Checks the connection first when it has not been accepted yet.
    std::optional<Error> start(quintptr connection);
    void stop(quintptr connection);
    // The connection closed: its acceptance ends, and its stream stops.
    void closed(quintptr connection);

    // Whether frames from this connection are taken now.
    bool takesFrom(quintptr connection) const { return m_running && m_client == connection; }
    bool isAccepted(quintptr connection) const { return m_accepted.contains(connection); }
    // Whether a frame of this connection may be shown now: its frames are
    // taken, and after a spell in which nobody could see them it passes the
    // check again first (and is cut off when it fails).
    bool mayShow(quintptr connection);
    // A frame copied out of the connection's ring, for the relay.
    void frame(quintptr connection, const QImage &image);
    // A frame of the connection's let go unread, as nobody could see it;
    // counted like the others.
    void unseen(quintptr connection);

    bool running() const { return m_running; }
    qint64 received() const { return m_received; }

    // A running connection failed its check again; the owner cuts it off.
    std::function<void(quintptr connection)> onRefused;

private:
    // What was learnt of a connection's peer when it was accepted.
    struct Peer
    {
        int socket = -1;
        PeerLookup::Credentials credentials;
        int credentialsError = 0; // no credentials at all
        std::unique_ptr<PeerLookup::Process> process;
        int pinError = 0; // set: the process could not be held on to
        quint64 startTime = 0;
        PeerLookup::Result<QString> executable; // when it was accepted
    };
    struct Verdict
    {
        bool accepted = false;
        QString detail;
    };

    Verdict verify(const Peer *peer) const;
    void count(quintptr connection);
    void log(const Verdict &verdict, pid_t pid) const;
    void recheck();

    const PeerLookup &m_peers;
    Relay &m_relay;
    QSet<QString> m_known;
    QHash<quintptr, std::shared_ptr<Peer>> m_admitted;
    QSet<quintptr> m_accepted;
    std::optional<quintptr> m_client;
    // The connections that started the stream and have not stopped it, with the
    // frames each has had taken since.
    QHash<quintptr, qint64> m_started;
    bool m_running = false;
    qint64 m_received = 0;
    QTimer m_recheck;
};
