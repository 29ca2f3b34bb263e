/*
 * Plays a loopback video module with plain files: each device number has a node in the device
 * folder, and a state file holding the raw bytes of its Device. load writes the state and then
 * reveals the node, device reads the state back after closing openers that are gone, and unload
 * deletes it all. The environment it hands out names the preload library and the same state
 * folder, so a process started with it can be pointed at these files.
 */
#include "support/loopback/FakeLoopbackModule.h"

#include <QDir>
#include <QFile>

#include <cstring>

#include <sys/file.h>
#include <sys/stat.h>

FakeLoopbackModule::FakeLoopbackModule(QString stateFolder, QString deviceFolder)
    : m_state(std::move(stateFolder)), m_devices(std::move(deviceFolder))
{
    QDir().mkpath(m_state);
    QDir().mkpath(m_devices);
}

QString FakeLoopbackModule::stateFile(int nr) const
{
    return m_state + QStringLiteral("/video%1.state").arg(nr);
}

QString FakeLoopbackModule::load(int nr, const QString &cardLabel, bool exclusiveCaps)
{
    const QString node = m_devices + QStringLiteral("/video%1").arg(nr);
    // The node is made in a side folder first, so that it shows in the device
    // folder only once the state knows it, in one rename.
    const QString staging = m_state + QStringLiteral("/staging-video%1").arg(nr);
    // Creates the empty file, which closes again at the end of the statement; it must exist before
    // its identity can be read below.
    QFile(staging).open(QIODevice::WriteOnly);
    struct stat st = {};
    ::stat(QFile::encodeName(staging).constData(), &st);

    LoopbackModule::Device device;
    device.nr = nr;
    const QByteArray label = cardLabel.toUtf8();
    // Copies at most one byte less than the field holds, so a long label is cut and the last byte
    // stays untouched.
    std::memcpy(device.card, label.constData(), std::min<size_t>(size_t(label.size()), sizeof device.card - 1));
    // A rename keeps the inode, so this pair still identifies the node after the move. That needs
    // both folders on one file system, since rename can't cross to another.
    device.nodeDev = st.st_dev;
    device.nodeIno = st.st_ino;
    // The two flags are opposites: exclusive caps on stores 0, off stores 1.
    device.announceAllCaps = exclusiveCaps ? 0 : 1;
    QFile state(stateFile(nr));
    state.open(QIODevice::WriteOnly | QIODevice::Truncate);
    state.write(reinterpret_cast<const char *>(&device), sizeof device);
    state.close();

    const QString sys = sysfsFolder() + QStringLiteral("/video%1").arg(nr);
    QDir().mkpath(sys);
    QFile name(sys + QStringLiteral("/name"));
    name.open(QIODevice::WriteOnly | QIODevice::Truncate);
    name.write(label + '\n');
    name.close();

    ::rename(QFile::encodeName(staging).constData(), QFile::encodeName(node).constData());
    return node;
}

// The node goes first, so nobody can open it by path while its state is being removed. Files that
// aren't there are passed over.
void FakeLoopbackModule::unload(int nr)
{
    QFile::remove(m_devices + QStringLiteral("/video%1").arg(nr));
    QDir(sysfsFolder() + QStringLiteral("/video%1").arg(nr)).removeRecursively();
    QFile::remove(stateFile(nr));
    QFile::remove(m_state + QStringLiteral("/video%1.frame").arg(nr));
}

std::optional<LoopbackModule::Device> FakeLoopbackModule::device(int nr) const
{
    QFile state(stateFile(nr));
    // Opened for writing as well, because reading also stores the cleaned-up openers. The
    // exclusive lock covers the whole read, change and write.
    if (!state.open(QIODevice::ReadWrite))
        return std::nullopt;
    ::flock(state.handle(), LOCK_EX);
    LoopbackModule::Device device;
    const bool read = state.read(reinterpret_cast<char *>(&device), sizeof device) == qint64(sizeof device);
    if (read) {
        // As the kernel has it: the files of processes that ended are closed.
        for (LoopbackModule::Opener &opener : device.openers) {
            // A pid of 0 marks an unused entry.
            if (opener.pid != 0 && !LoopbackModule::holds(device, opener))
                LoopbackModule::close(device, opener);
        }
        // The read left the position at the end, so it goes back to overwrite the record in place.
        state.seek(0);
        state.write(reinterpret_cast<const char *>(&device), sizeof device);
        // QFile buffers writes; without the flush the lock could be released before the new bytes
        // reach the file.
        state.flush();
    }
    ::flock(state.handle(), LOCK_UN);
    if (!read)
        return std::nullopt;
    return device;
}

QString FakeLoopbackModule::preloadLibrary()
{
    return QStringLiteral(KESTRO_LOOPBACK_PRELOAD);
}

QStringList FakeLoopbackModule::environment() const
{
    return {QStringLiteral("LD_PRELOAD=") + preloadLibrary(), QStringLiteral("KESTRO_LOOPBACK_STATE=") + m_state};
}
