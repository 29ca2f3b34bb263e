#pragma once

#include "platform/virtualcam/FrameRing.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/stat.h>
#include <sys/types.h>

class QSocketNotifier;

// Who reads the loopback device, told as soon as a reader opens or closes it.
// Newer v4l2loopback modules post a client-usage event with the count; older ones
// (0.12, as Debian 12 ships it) answer EINVAL to that subscription. Then the
// device node is watched with inotify, which sees every open and close by any
// process, and each one recounts the processes holding the node open from
// /proc/*/fd (a call app of the same user is readable there), this process
// aside. A holder that inherited the descriptor closes it without an event, so
// the count is also taken again every second while someone reads.
class LoopbackReaders : public QObject
{
    Q_OBJECT

public:
    // `fd` is this process's own open descriptor of the node at `path`.
    LoopbackReaders(int fd, const QString &path, QObject *parent = nullptr);
    ~LoopbackReaders() override;

    int readers() const { return m_readers; }
    // Whether the module's own event tells the count.
    bool usesModuleEvent() const { return m_moduleEvent; }

    // The processes other than `self` that hold the node open.
    static int countHolders(const struct stat &node, pid_t self);

signals:
    void readersChanged(int readers);

private:
    void readModuleEvents();
    void readNodeEvents();
    void recount();
    void setReaders(int readers);

    int m_fd;
    QString m_path;
    struct stat m_node = {};
    bool m_moduleEvent = false;
    UniqueFd m_inotify;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_recount;
    int m_readers = 0;
};
