#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>

// Root ignores file permission bits, so a test that needs a write refused to
// root mounts the file or folder read-only over itself, in a mount namespace of
// the test program's own.
namespace TestSupport {

// Called before any thread starts, so that every thread and child of the
// program shares it: the mounts made in it never reach the rest of the machine.
// False where the program may not have one (not root, or no namespaces here).
inline bool enterPrivateMountNamespace()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A file or folder mounted read-only over itself while this lives.
class ReadOnlyMount
{
public:
    explicit ReadOnlyMount(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_on = ::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) == 0;
        if (m_on && ::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            restore();
    }
    ~ReadOnlyMount() { restore(); }
    ReadOnlyMount(const ReadOnlyMount &) = delete;
    ReadOnlyMount &operator=(const ReadOnlyMount &) = delete;

    bool isOn() const { return m_on; }
    void restore()
    {
        if (m_on)
            ::umount2(m_path.constData(), MNT_DETACH);
        m_on = false;
    }

private:
    QByteArray m_path;
    bool m_on = false;
};

} // namespace TestSupport
