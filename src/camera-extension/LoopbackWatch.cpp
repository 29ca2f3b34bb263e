/*
 * Turns inotify events into nodeChanged signals. One inotify descriptor carries both the folder's
 * watch and, while watchNode() is in force, a watch for closes of one node; readEvents() tells
 * them apart by watch descriptor. Folder changes are queued as signals directly, while closes pass
 * through tellClose() and its rest timer. Signals go out through the event loop, so a receiver may
 * call back into this object.
 */
#include "camera-extension/LoopbackWatch.h"

#include "camera-extension/CameraLog.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/inotify.h>
#include <unistd.h>

namespace {
// Example: closes at 0, 0.2 and 0.7 s are told twice, at 0 and once more at 1 s for the later two.
constexpr int closeRestMs = 1000;
} // namespace

LoopbackWatch::LoopbackWatch(const QString &folder, QObject *parent) : QObject(parent), m_folder(folder)
{
    m_closeRest.setSingleShot(true);
    m_closeRest.setInterval(closeRestMs);
    // The flag is cleared before telling, and tellClose() starts the next rest, so a steady run of
    // closes stays at one signal per second.
    connect(&m_closeRest, &QTimer::timeout, this, [this] {
        if (std::exchange(m_closeWaits, false))
            tellClose();
    });
    m_inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_inotify.valid() || ::inotify_add_watch(m_inotify.get(), QFile::encodeName(folder).constData(),
                                                  IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
        qCWarning(lcCamera, "%s cannot be watched for a loopback device: %s", qUtf8Printable(folder), std::strerror(errno));
        m_inotify.reset();
        return;
    }
    m_notifier = new QSocketNotifier(m_inotify.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(true); });
}

void LoopbackWatch::watchNode(const QString &path)
{
    // Asking again for the same node keeps the running rest; going through unwatchNode() would end
    // it and let the next close be told at once.
    if (!m_inotify.valid() || path == m_node)
        return;
    unwatchNode();
    m_nodeWatch = ::inotify_add_watch(m_inotify.get(), QFile::encodeName(path).constData(), IN_CLOSE);
    if (m_nodeWatch >= 0)
        m_node = path;
}

void LoopbackWatch::unwatchNode()
{
    if (m_nodeWatch >= 0)
        ::inotify_rm_watch(m_inotify.get(), m_nodeWatch);
    m_nodeWatch = -1;
    m_node.clear();
    m_closeRest.stop();
    m_closeWaits = false;
}

void LoopbackWatch::tellClose()
{
    m_closeRest.start();
    // Told from the event loop: a look at the node may be what called this.
    QMetaObject::invokeMethod(
        this,
        [this, node = m_node] {
            // The watch may have moved to another node or ended while this call was queued; such a
            // close no longer matters.
            if (node == m_node)
                emit nodeChanged(node);
        },
        Qt::QueuedConnection);
}

void LoopbackWatch::dropOwnCloses()
{
    // The kernel queues a close's event before close() returns, so all of this
    // process's are here now.
    if (m_inotify.valid())
        readEvents(false);
}

LoopbackWatch::~LoopbackWatch() = default;

void LoopbackWatch::readEvents(bool closes)
{
    alignas(inotify_event) char buffer[4096];
    QStringList changed;
    bool closed = false;
    for (;;) {
        const ssize_t n = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Records vary in length: the name's size, padding included, follows from len, so the
            // next one starts after header plus len.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // With closes false the event is still consumed here, just not told.
            if (event->wd == m_nodeWatch && (event->mask & IN_CLOSE)) {
                closed = closed || closes;
                continue;
            }
            // Events without a name concern a watched object itself, such as the notice that a
            // watch was removed or a close left over from an earlier node watch.
            if (event->len == 0)
                continue;
            const QString path = m_folder + QLatin1Char('/') + QFile::decodeName(event->name);
            if (QFile::decodeName(event->name).startsWith(QLatin1String("video")) && !changed.contains(path))
                changed.append(path);
        }
    }
    if (closed && !m_node.isEmpty()) {
        if (m_closeRest.isActive())
            m_closeWaits = true;
        else
            tellClose();
    }
    if (changed.isEmpty())
        return;
    // Told from the event loop: a look at the node may be what called this.
    QMetaObject::invokeMethod(
        this,
        [this, changed] {
            for (const QString &path : changed)
                emit nodeChanged(path);
        },
        Qt::QueuedConnection);
}

#include "moc_LoopbackWatch.cpp"
