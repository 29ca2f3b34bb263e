#pragma once

#include "platform/virtualcam/PeerLookup.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Relay;

// The stream only the app may write. The process at the other end of each
// connection is held on to when the connection is accepted (its credentials
// read, the process pinned, the credentials read again, its executable noted).
// A connection that wants to start the stream is checked once, on that same
// process: same user as this process, still running, the executable it ran when
// it connected, and that one of the app's known paths letter for letter. So a
// process that connects, leaves the socket to a child and then becomes the app,
// or that is gone by then, is refused. Acceptance belongs to that connection
// and ends when it closes. Frames are taken only from the newest accepted
// connection that started the stream. Runs on the main thread.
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

    // A connection was accepted on that socket: takes hold of its peer.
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
    // A frame copied out of the connection's ring, for the relay.
    void frame(quintptr connection, const QImage &image);

    bool running() const { return m_running; }
    qint64 received() const { return m_received; }

private:
    // What was learnt of a connection's peer when it was accepted.
    struct Peer
    {
        PeerLookup::Credentials credentials;
        int credentialsError = 0; // no credentials at all
        std::unique_ptr<PeerLookup::Process> process;
        int pinError = 0; // set: the process could not be held on to
        QString pinDetail;
        PeerLookup::Result<QString> executable; // when it connected
    };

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
};
