#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QUrl>

// One running Quillo per user. The first launch listens on a user-only local
// socket in the user's runtime folder; a later launch hands its opened links (or
// a plain "reopen") to it and exits.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // socketPath: empty for "<runtime folder>/ai.brightloom.kestro.sock".
    explicit SingleInstance(const QString &socketPath = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultSocketPath();
    QString socketPath() const { return m_path; }

    // Becomes the running instance; false when another one already runs.
    bool claim();
    // Sends the links (or a reopen when there are none) to the running instance.
    bool handOff(const QList<QUrl> &urls, int timeoutMs = 3000);

signals:
    void reopenRequested();
    void urlsOpened(const QList<QUrl> &urls);

private:
    void onConnection();

    QString m_path;
    QLocalServer m_server;
};
