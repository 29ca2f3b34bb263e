#pragma once

#include "platform/virtualcam/FrameRing.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

// Video nodes appearing in the device folder, for a camera that has no loopback
// device yet: the administrator loads the module after the camera started (the
// setup guide asks for it then). The kernel makes the node and udev then gives
// it its group and the user's access, so a node counts as new when it is made,
// moved in or has its permissions changed. A device held by another program
// (its format, its writing, or buffers it set up) is looked at again whenever
// one of its openers closes it, at most once a second: another program waiting
// for the device the same way closes it after each of its own looks, and the
// two would otherwise keep each other looking. Nothing is polled: inotify
// wakes this only when the folder or that node changes.
class LoopbackWatch : public QObject
{
    Q_OBJECT

public:
    explicit LoopbackWatch(const QString &folder, QObject *parent = nullptr);
    ~LoopbackWatch() override;

    bool watching() const { return m_notifier != nullptr; }
    // Closes of the node at `path` count as changes too, until unwatchNode().
    void watchNode(const QString &path);
    void unwatchNode();
    // Drops the closes this process's own look at the node caused; other
    // changes are still told, later.
    void dropOwnCloses();

signals:
    // A node named "video…" appeared or changed.
    void nodeChanged(const QString &path);

private:
    void readEvents(bool closes);

    void tellClose();

    QString m_folder;
    UniqueFd m_inotify;
    QSocketNotifier *m_notifier = nullptr;
    int m_nodeWatch = -1;
    QString m_node;
    // Closes heard within a second of the last one told wait for its end.
    QTimer m_closeRest;
    bool m_closeWaits = false;
};
