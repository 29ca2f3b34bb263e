/*
 * Keeps a count of the device's readers and signals when it changes. The constructor picks one of
 * two sources: the module's own event, which carries the count, or inotify on the node, whose
 * events only trigger a recount of the processes holding it. Both paths end in setReaders(), which
 * drops repeats and runs the one-second recount for the inotify path.
 */
#include "camera-extension/LoopbackReaders.h"

#include "camera-extension/CameraLog.h"
#include "platform/virtualcam/ProcessHolders.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// v4l2loopback's client-usage event (from 0.13 on), which carries the number of readers.
constexpr quint32 clientUsageEvent = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;

bool sameNode(const struct stat &a, const struct stat &node)
{
    // Device nodes are matched by device number, so a second node for the same device, at another
    // path, counts too. A plain file has no such number and is matched by file system and inode.
    if (S_ISCHR(node.st_mode))
        return S_ISCHR(a.st_mode) && a.st_rdev == node.st_rdev;
    return a.st_dev == node.st_dev && a.st_ino == node.st_ino;
}

} // namespace

// A count taken in here is signalled before anyone can connect, so the owner gets the first value
// from readers().
LoopbackReaders::LoopbackReaders(int fd, const QString &path, QObject *parent) : QObject(parent), m_fd(fd), m_path(path)
{
    m_recount.setInterval(1000);
    connect(&m_recount, &QTimer::timeout, this, &LoopbackReaders::recount);

    v4l2_event_subscription subscription = {};
    subscription.type = clientUsageEvent;
    if (::ioctl(m_fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0) {
        m_moduleEvent = true;
        // V4L2 announces a waiting event as an exceptional condition, not as readable data, so a
        // Read notifier would miss it.
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &LoopbackReaders::readModuleEvents);
        return;
    }
    // Kept now because the calls below may overwrite errno before the log line uses it.
    const int subscribeError = errno;
    if (::fstat(m_fd, &m_node) != 0) {
        qCWarning(lcCamera, "loopback %s cannot be told apart: %s", qUtf8Printable(m_path), std::strerror(errno));
        return;
    }
    m_inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_inotify.valid() ||
        ::inotify_add_watch(m_inotify.get(), QFile::encodeName(m_path).constData(), IN_OPEN | IN_CLOSE) < 0) {
        qCWarning(lcCamera, "loopback %s does not report its readers: %s", qUtf8Printable(m_path), std::strerror(errno));
        m_inotify.reset();
        return;
    }
    qCInfo(lcCamera, "loopback %s has no reader events (%s): watching its opens", qUtf8Printable(m_path),
           std::strerror(subscribeError));
    m_notifier = new QSocketNotifier(m_inotify.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LoopbackReaders::readNodeEvents);
    // Readers that opened before this process started.
    recount();
}

LoopbackReaders::~LoopbackReaders() = default;

int LoopbackReaders::countHolders(const struct stat &node, pid_t self)
{
    // With flags 0, fstatat follows the descriptor's link, so the open node itself is compared and
    // not the link.
    const std::optional<QList<pid_t>> holding = processesHolding([&node](int fdDir, const char *name) {
        struct stat st = {};
        return ::fstatat(fdDir, name, &st, 0) == 0 && sameNode(st, node);
    });
    // This process holds the node as well and is taken out: three holders including it give 2. A
    // failed scan counts as 0.
    return holding ? int(holding->size() - holding->count(self)) : 0;
}

void LoopbackReaders::readModuleEvents()
{
    v4l2_event event = {};
    // Ends when the ioctl fails because the queue is empty. That needs a non-blocking descriptor;
    // on a blocking one the call would wait for the next event.
    while (::ioctl(m_fd, VIDIOC_DQEVENT, &event) == 0) {
        if (event.type != clientUsageEvent)
            continue;
        quint32 readers = 0;
        std::memcpy(&readers, event.u.data, sizeof readers);
        setReaders(int(readers));
    }
}

void LoopbackReaders::readNodeEvents()
{
    // Every event only says "look again": drain them all, then count once.
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (any)
        recount();
}

void LoopbackReaders::recount()
{
    setReaders(countHolders(m_node, ::getpid()));
}

void LoopbackReaders::setReaders(int readers)
{
    // Done before the check for an unchanged count. An active timer is left running, since
    // restarting it on each recount would push its next tick back.
    if (!m_moduleEvent) {
        if (readers > 0 && !m_recount.isActive())
            m_recount.start();
        else if (readers == 0)
            m_recount.stop();
    }
    if (readers == m_readers)
        return;
    m_readers = readers;
    emit readersChanged(readers);
}

#include "moc_LoopbackReaders.cpp"
