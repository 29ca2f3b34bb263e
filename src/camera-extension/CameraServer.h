#pragma once

#include "camera-extension/DeviceSource.h"
#include "camera-extension/Relay.h"
#include "camera-extension/SinkStream.h"
#include "platform/virtualcam/FrameRing.h"
#include "platform/virtualcam/PeerLookup.h"
#include "platform/virtualcam/VirtualCamLink.h"

#include <QHash>
#include <QLockFile>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <memory>

class LoopbackOutput;
class LoopbackWatch;
class QSocketNotifier;

// The camera process: one listening Unix-domain socket in a 0700 folder of the
// user's runtime folder, kept to one process per user by a lock file. It answers
// the device's requests, hands viewers the relay's frames in a ring of their
// own, and takes the app's frames from the ring the app passed. While nobody
// could see them (no loopback device, no viewer) it reads none of them: each
// goes back to the app as it comes. A malformed message drops only its sender,
// with one log line.
//
// Thread model: sockets, the device and the sink stream live on the main thread;
// the relay runs on a thread of its own, and its output comes back to the main
// thread as a queued call.
class CameraServer : public QObject
{
    Q_OBJECT

public:
    enum class ListenResult { Listening, AlreadyRunning, Failed };

    CameraServer(const PeerLookup &peers, QSet<QString> knownExecutables, QObject *parent = nullptr);
    ~CameraServer() override;

    // How long the listener rests when no descriptor is left for a connection.
    static constexpr int acceptPauseMs = 1000;

    ListenResult listen(const QString &folder);
    // Where call apps read the camera: the node given, or else the first loopback
    // device named like the camera in the device folder (/dev). Set before listen().
    void setLoopbackDevice(const QString &path) { m_loopbackDevice = path; }
    void setDeviceFolder(const QString &folder) { m_deviceFolder = folder; }
    // Where the camera tells the app how it stands with its loopback device, one
    // line: "writing", "none", "stuck", "other-format", "other-writer" or
    // "failed", then the node's path when there is one. Beside the socket, and
    // written before the socket first answers.
    static QString loopbackStatePath(const QString &folder) { return folder + QStringLiteral("/loopback"); }

private:
    struct Client;

    void acceptClients();
    // Out of descriptors: the listener rests until one comes free.
    void pauseAccepting(int error);
    // Whether a connection waits in the listener's backlog now; takes no descriptor.
    bool connectionWaiting() const;
    void resumeAccepting();
    void handle(Client &client, VirtualCamLink::Message &message);
    QString handleSink(Client &client, VirtualCamLink::Message &message);
    QString handleSource(Client &client, VirtualCamLink::Message &message);
    void drop(quintptr id, const QString &reason);
    QList<std::shared_ptr<Client>> clientsNow() const;
    // A loopback device to write or a viewer: someone could see the app's frames.
    bool framesSeen() const;
    void distribute(const QImage &frame, bool discontinuity, quint64 hostTimeNs);
    void sendTo(Client &client, const QImage &frame, bool discontinuity, quint64 hostTimeNs);
    void attachLoopback();
    void publishLoopback(int state, const QString &path);

    const PeerLookup &m_peers;
    QThread m_relayThread;
    Relay *m_relay = nullptr;
    std::unique_ptr<DeviceSource> m_device;
    std::unique_ptr<SinkStream> m_sink;
    std::unique_ptr<LoopbackOutput> m_loopback;
    QString m_loopbackDevice;
    QString m_deviceFolder = QStringLiteral("/dev");
    LoopbackWatch *m_loopbackWatch = nullptr;
    QString m_loopbackState;
    QString m_loopbackStatePath;
    std::unique_ptr<QLockFile> m_lock;
    UniqueFd m_listener;
    QString m_socketPath;
    QSocketNotifier *m_accept = nullptr;
    QTimer m_acceptResume;
    bool m_acceptPaused = false;
    QHash<quintptr, std::shared_ptr<Client>> m_clients;
    quintptr m_nextId = 1;
    quint64 m_sourceSequence = 0;
};
