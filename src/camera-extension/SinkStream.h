#pragma once

#include "platform/virtualcam/PeerLookup.h"

#include <QImage>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class Relay;

// The stream only the app may write. Each connection that wants to start it is
// checked once: same user as this process, the executable one of the app's known
// paths letter for letter, and the process's start time the same before and after
// its path was read, so a pid reused in between cannot pass. Acceptance belongs
// to that connection and ends when it closes. Frames are taken only from the
// newest accepted connection that started the stream. Runs on the main thread.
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

    // The client check for the connection with that socket; logs the outcome.
    bool checkClient(quintptr connection, int socket);
    // Checks the connection first when it has not been accepted yet.
    std::optional<Error> start(quintptr connection, int socket);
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
    const PeerLookup &m_peers;
    Relay &m_relay;
    QSet<QString> m_known;
    QSet<quintptr> m_accepted;
    std::optional<quintptr> m_client;
    bool m_running = false;
    qint64 m_received = 0;
};
