/*
 * Verifies a downloaded archive, unpacks it and later swaps the result with the installed bundle,
 * using blocking file calls. stage() reads the file into memory, checks the signature, unpacks
 * into a side folder, renames the bundle to its target and inspects it there. installStaged()
 * comes afterwards and expects a path that stage() accepted. Failures travel up as text, and an
 * empty text means success.
 */
#include "platform/updates/UpdateStaging.h"

#include "platform/base/RemoveTree.h"
#include "platform/bundle/BundleInfo.h"
#include "platform/crypto/Ed25519Key.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace UpdateStaging {

namespace {

const QString bundleName = QStringLiteral("Quillo.app");

// The archive's bytes, read once through one descriptor: the bytes whose signature
// is checked are the bytes unpacked, whatever happens at the path meanwhile.
std::optional<QByteArray> readArchive(const QString &archivePath)
{
    // O_NOFOLLOW makes the open fail when the last component of the path is a link.
    const int fd = ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    char block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        // A signal can interrupt the read before a byte arrives; that is no failure, so it is
        // tried again.
        if (got < 0 && errno == EINTR)
            continue;
        // Tested before the append, so the buffer stays bounded even if the file grows while it is
        // read. A file of exactly maxArchiveBytes still passes.
        if (got < 0 || bytes.size() + got > maxArchiveBytes) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(block, qsizetype(got));
    }
    ::close(fd);
    return bytes;
}

bool isSignedBy(const QByteArray &bytes, const QByteArray &publicKey, const QByteArray &signature)
{
    try {
        return Ed25519Key(publicKey).isValidSignature(signature, bytes);
    } catch (const Ed25519KeyError &) {
        // A key that Ed25519Key refuses counts as a signature that doesn't match, so stage() has
        // one refusal to report for both.
        return false;
    }
}

// An entry's path inside the archive, checked before libarchive sees it: relative,
// no "." or ".." component, and inside Quillo.app.
std::optional<QString> entryPath(const char *raw)
{
    if (!raw)
        return std::nullopt;
    QString path = QString::fromUtf8(raw);
    // "./Quillo.app/Contents/" becomes "Quillo.app/Contents". A bare "./" entry ends up empty and
    // is refused below, and with it the whole archive.
    while (path.startsWith(QLatin1String("./")))
        path.remove(0, 2);
    if (path.endsWith(u'/'))
        path.chop(1);
    if (path.isEmpty() || path.startsWith(u'/'))
        return std::nullopt;
    // An empty part comes from a doubled slash, as in "Quillo.app//Contents".
    const QStringList parts = path.split(u'/');
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    if (parts.first() != bundleName)
        return std::nullopt;
    return path;
}

// Copies entry by entry from the tar reader to the disk writer and stops at the first problem,
// leaving what was written for stage() to remove. Both handles are freed on return. Freeing the
// writer also closes it, which is when libarchive applies the directory permissions and times it
// had put off, so the tree is finished only once this method has returned.
QString unpack(const QByteArray &archiveBytes, const QString &folder)
{
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_memory(reader.get(), archiveBytes.constData(), size_t(archiveBytes.size())) != ARCHIVE_OK)
        return QStringLiteral("the archive can't be read: %1").arg(QString::fromUtf8(archive_error_string(reader.get())));
    archive_entry *entry = nullptr;
    for (;;) {
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        // Warnings refuse the archive too: only ARCHIVE_OK goes on.
        if (next != ARCHIVE_OK)
            return QStringLiteral("the archive can't be read: %1").arg(QString::fromUtf8(archive_error_string(reader.get())));
        const auto path = entryPath(archive_entry_pathname(entry));
        if (!path)
            return QStringLiteral("the archive holds a path outside Quillo.app: %1")
                .arg(QString::fromUtf8(archive_entry_pathname(entry)));
        const auto type = archive_entry_filetype(entry);
        // A hard link names a second path, which entryPath() hasn't checked, so it is refused
        // along with devices, FIFOs and sockets.
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
            return QStringLiteral("the archive holds an entry of an unexpected kind: %1").arg(*path);
        archive_entry_set_pathname(entry, QFile::encodeName(folder + u'/' + *path).constData());
        // Drops the set-user-ID, set-group-ID and sticky bits and the write access of group and
        // others: 04775 becomes 0755, and 0664 becomes 0644.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return QStringLiteral("the archive can't be unpacked: %1")
                .arg(QString::fromUtf8(archive_error_string(writer.get())));
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int read = ARCHIVE_OK;
        // Blocks carry their own offsets because a sparse entry may skip ranges.
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return QStringLiteral("the archive can't be unpacked: %1")
                    .arg(QString::fromUtf8(archive_error_string(writer.get())));
        }
        // ARCHIVE_EOF means the end of this entry's data here, not the end of the archive.
        if (read != ARCHIVE_EOF)
            return QStringLiteral("the archive can't be read: %1").arg(QString::fromUtf8(archive_error_string(reader.get())));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return QStringLiteral("the archive can't be unpacked: %1")
                .arg(QString::fromUtf8(archive_error_string(writer.get())));
    }
    return {};
}

QString checkBundle(const QString &bundle, const Expected &expected)
{
    const auto info = BundleInfo::read(bundle);
    if (!info)
        return QStringLiteral("the update carries no readable Info.plist");
    if (info->string(QStringLiteral("CFBundleIdentifier")) != expected.bundleID)
        return QStringLiteral("the update is not the release app");
    // Compared as text: build 42 matches "42" but not "042".
    if (info->string(QStringLiteral("CFBundleVersion")) != QString::number(expected.build))
        return QStringLiteral("the update is not build %1").arg(expected.build);
    const QFileInfo executable(bundle + QStringLiteral("/Contents/MacOS/") + expected.executable);
    // isFile() follows links, so a link to a real program needs its own test.
    if (!executable.isFile() || executable.isSymLink() || !executable.isExecutable())
        return QStringLiteral("the update carries no executable");
    return {};
}

} // namespace

QString stagedPath(const QString &applicationsFolder, qint64 build)
{
    return QDir(applicationsFolder).filePath(QStringLiteral(".Quillo.app.update-%1").arg(build));
}

QString stage(const QString &archivePath, const QString &target, const Expected &expected)
{
    // The signature comes before the clearing and unpacking, so bytes that fail it never reach
    // libarchive.
    const std::optional<QByteArray> bytes = readArchive(archivePath);
    if (!bytes || !isSignedBy(*bytes, expected.publicKey, expected.signature))
        return QStringLiteral("the update's signature is not valid");
    removeTree(target);
    // The name keeps the target's prefix, so a folder left by a crash matches the pattern that
    // UpdaterController::start() clears. Being a sibling of the target also keeps it on the same
    // volume, which the rename() below needs.
    const QString unpackFolder = target + QStringLiteral(".unpack");
    removeTree(unpackFolder);
    // Made afresh: a folder (or link) that reappeared since the clearing is refused.
    if (!QDir().mkdir(unpackFolder))
        return QStringLiteral("the update can't be unpacked: %1 can't be made").arg(unpackFolder);
    QString error = unpack(*bytes, unpackFolder);
    if (error.isEmpty()) {
        const QString unpacked = unpackFolder + u'/' + bundleName;
        if (!QFileInfo(unpacked).isDir() || QFileInfo(unpacked).isSymLink())
            error = QStringLiteral("the archive holds no Quillo.app");
        else if (::rename(QFile::encodeName(unpacked).constData(), QFile::encodeName(target).constData()) != 0)
            error = QStringLiteral("the update can't be staged: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        else
            error = checkBundle(target, expected);
    }
    // Done whatever the outcome: after a failure the folder may hold a partial tree, and after a
    // success it is empty, since the one top-level entry was moved out.
    removeTree(unpackFolder);
    // checkBundle() runs after the rename, so a bundle it refuses already sits at the target.
    if (!error.isEmpty())
        removeTree(target);
    return error;
}

QString installStaged(const QString &staged, const QString &bundle)
{
    // The exchange is atomic and needs both paths to exist on one filesystem. The bundle's path
    // therefore names a complete copy throughout, first the old and then the new.
    if (::renameat2(AT_FDCWD, QFile::encodeName(staged).constData(), AT_FDCWD, QFile::encodeName(bundle).constData(),
                    RENAME_EXCHANGE) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The staged name now holds the old copy. When it can't be deleted it stays
    // there, and the next staging of that build clears it.
    removeTree(staged);
    return {};
}

} // namespace UpdateStaging
