#pragma once

#include "platform/virtualcam/FrameRing.h"
#include "platform/virtualcam/VirtualCamProtocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QSocketNotifier;

// One end of a connection on the camera's Unix-domain socket, on the thread that
// made it. Messages arrive through a socket notifier, whole and with their
// header checked; a descriptor travels with the ring messages only. Anything
// malformed breaks the link: `onBroken` is called once with the reason and the
// link goes quiet; the owner logs it and deletes the link.
class VirtualCamLink : public QObject
{
    Q_OBJECT

public:
    struct Message
    {
        VirtualCamProtocol::Type type = VirtualCamProtocol::Type::Done;
        QByteArray payload;
        UniqueFd fd; // set only for the ring messages
    };

    // Takes a connected, non-blocking stream socket.
    explicit VirtualCamLink(UniqueFd socket, QObject *parent = nullptr);
    ~VirtualCamLink() override;

    // Connects to the camera's socket without blocking, giving up after
    // `deadlineMs` (ETIMEDOUT) when the camera takes no connection; nothing when
    // no camera answers there. The socket comes back non-blocking.
    static UniqueFd connectTo(const QString &path, int *error = nullptr, int deadlineMs = 100);
    // "$XDG_RUNTIME_DIR/ai.brightloom.kestro.camera/camera.sock"
    static QString socketFolder();
    static QString socketPath();

    // How many messages one wake-up hands on before the link yields.
    static constexpr int messagesPerWake = 32;

    int fd() const { return m_socket.get(); }
    bool broken() const { return m_broken; }

    // Queues a message (and the descriptor to pass with it, kept open by the
    // caller). False when it does not go: a payload longer than a message may
    // carry is not sent, and the link stays as it was; or the link broke.
    bool send(VirtualCamProtocol::Type type, const QByteArray &payload = {}, int fd = -1);
    // Breaks the link on purpose, as a malformed message would.
    void breakLink(const QString &reason);

    std::function<void(Message &)> onMessage;
    std::function<void(const QString &reason)> onBroken;

private:
    struct Outgoing
    {
        QByteArray bytes;
        int fd = -1;
        qsizetype sent = 0;
    };
    struct Received
    {
        qint64 offset = 0;
        UniqueFd fd;
    };

    void readable();
    void writable();
    void flush();
    // Hands on whole messages from the buffer, at most `budget` of them.
    void parse(int &budget);

    UniqueFd m_socket;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_in;
    qint64 m_inOffset = 0; // stream offset of m_in's first byte
    std::deque<Received> m_fds;
    QList<Outgoing> m_out;
    qsizetype m_outBytes = 0;
    bool m_broken = false;
    bool m_resumeQueued = false;
};
