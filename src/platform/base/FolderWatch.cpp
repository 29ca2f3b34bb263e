#include "platform/base/FolderWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

namespace {
constexpr uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t parentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
} // namespace

FolderWatch::FolderWatch(const QString &folder) : m_folder(QDir::cleanPath(folder))
{
    m_name = QFile::encodeName(QFileInfo(m_folder).fileName());
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0 && !m_folder.isEmpty())
        arm();
}

FolderWatch::~FolderWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderWatch::arm()
{
    if (m_folderWatch >= 0)
        return false;
    m_folderWatch = ::inotify_add_watch(m_fd, QFile::encodeName(m_folder).constData(), folderEvents);
    if (m_folderWatch >= 0) {
        // The parent's own traffic (a runtime folder has plenty) no longer matters.
        if (m_parentWatch >= 0)
            ::inotify_rm_watch(m_fd, m_parentWatch);
        m_parentWatch = -1;
        return true;
    }
    if (m_parentWatch < 0) {
        const QByteArray parent = QFile::encodeName(QFileInfo(m_folder).path());
        m_parentWatch = ::inotify_add_watch(m_fd, parent.constData(), parentEvents);
    }
    return false;
}

bool FolderWatch::changed()
{
    if (m_fd < 0)
        return false;
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->wd == m_folderWatch) {
                // The folder itself went away (or was moved): its watch is over.
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    if (!(event->mask & IN_IGNORED))
                        ::inotify_rm_watch(m_fd, m_folderWatch);
                    m_folderWatch = -1;
                }
                any = true;
            } else if (event->wd == m_parentWatch && event->len > 0 && QByteArray(event->name) == m_name) {
                any = true;
            }
        }
    }
    // Whatever came or went, the folder is watched again if it is there; one
    // that appeared counts as a change, as something may already be in it.
    if (m_folderWatch < 0 && arm())
        any = true;
    return any;
}
