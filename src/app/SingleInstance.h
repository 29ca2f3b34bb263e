#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QUrl>

#include <chrono>

// One running Quillo per user. The first launch listens on a user-only local
// socket in the user's runtime folder (or, when that is unusable, a 0700 folder
// of the user's own: never a shared one); a later launch hands its opened links
// (or a plain "reopen") to it and exits, and only to a listener running as the
// same user.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // socketPath: empty for "<runtime folder>/ai.brightloom.kestro.sock".
    explicit SingleInstance(const QString &socketPath = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultSocketPath();
    // The folder for the socket: the runtime folder when it is the user's own with
    // no access for others, else "<cache folder>/Kestro" made 0700. Empty when
    // neither is usable.
    static QString socketDir(const QString &runtimeDir);
    // Whether the peer of the connected local socket runs as this user.
    static bool peerIsSameUser(qintptr socketDescriptor);
    QString socketPath() const { return m_path; }

    // Becomes the running instance; false when another one already runs.
    bool claim();
    // Sends the links (or a reopen when there are none) to the running instance.
    bool handOff(const QList<QUrl> &urls, std::chrono::milliseconds timeout = std::chrono::seconds(3));

signals:
    void reopenRequested();
    void urlsOpened(const QList<QUrl> &urls);

private:
    void onConnection();

    QString m_path;
    QLocalServer m_server;
};
