// BundleStore's install and garbage collection: downloads into the blob store,
// assembly in a staging folder, the move into place, and the clean-up after.
#include "overlay/BundleStore.h"

#include "overlay/BundleError.h"
#include "overlay/OverlayLog.h"
#include "overlay/OffThread.h"

#include "platform/net/Http.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QSaveFile>

#include <algorithm>

namespace {

// The system HTTP client's own request time-out; Qt has none by default, and a
// held connection must not keep the updater busy for ever.
constexpr int downloadTimeoutMs = 60 * 1000;

bool isHex64(const QString &text)
{
    if (text.size() != 64)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

QString encodeSegments(const QString &path)
{
    QStringList pieces = path.split(QLatin1Char('/'));
    for (QString &piece : pieces)
        piece = QString::fromLatin1(QUrl::toPercentEncoding(piece));
    return pieces.join(QLatin1Char('/'));
}

// base + an already percent-encoded relative path, one "/" between them.
QUrl appendEncoded(const QUrl &base, const QString &encodedPath)
{
    QUrl url = base;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + encodedPath, QUrl::TolerantMode);
    return url;
}

void removePath(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Whether the blob is there with the content its name promises. A blob that
// has gone bad on disk is removed so that it is downloaded again.
bool reuseBlob(const QString &blob, const BundleManifest::File &file)
{
    const QFileInfo info(blob);
    if (!info.exists())
        return false;
    QFile in(blob);
    bool matches = false;
    if (info.isFile() && info.size() == file.size && in.open(QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        matches = hash.addData(&in) && QString::fromLatin1(hash.result().toHex()) == file.sha256;
        in.close();
    }
    if (!matches)
        removePath(blob);
    return matches;
}

void writeBlob(const QString &blob, const QByteArray &body)
{
    QSaveFile out(blob);
    if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size() || !out.commit())
        throw BundleFileError(QStringLiteral("could not write %1: %2").arg(blob, out.errorString()));
}

} // namespace

QCoro::Task<> BundleStore::install(BundleManifest manifest, QByteArray envelope, QUrl apiBase)
{
    // Everything that names a file is checked before anything is written.
    if (!isUsableVersion(manifest.version))
        throw BundleError::incompatible(BundleError::unsafePath());
    for (const BundleManifest::File &file : std::as_const(manifest.files)) {
        if (!isHex64(file.sha256))
            throw BundleError::badFile(file.path);
    }
    for (const BundleManifest::File &file : std::as_const(manifest.files)) {
        if (!isSafePath(file.path))
            throw BundleError::incompatible(BundleError::unsafePath());
    }

    const QUrl folder = appendEncoded(apiBase, QStringLiteral("bundles/v/") + encodeSegments(manifest.version) +
                                                   QLatin1Char('/'));
    for (qsizetype i = 0; i < manifest.files.size(); ++i) {
        const BundleManifest::File file = manifest.files.at(i);
        const QString blob = blobsDir() + QLatin1Char('/') + file.sha256;
        const bool present = co_await reuseBlobOffThread(blob, file);
        if (present)
            continue;
        const QUrl url = appendEncoded(folder, encodeSegments(file.path));
        const QByteArray body = co_await download(url, file);
        co_await storeBlobOffThread(blob, body, file);
    }
    co_await assembleOffThread(manifest, envelope);
}

// The lambdas are made in plain functions: GCC 12 miscompiles lambdas that
// capture by copy inside a coroutine body, destroying their captures twice.
OffThread::Awaiter<bool> BundleStore::reuseBlobOffThread(const QString &blob, const BundleManifest::File &file)
{
    return OffThread::run([blob, file] { return reuseBlob(blob, file); });
}

OffThread::Awaiter<void> BundleStore::storeBlobOffThread(const QString &blob, const QByteArray &body,
                                                         const BundleManifest::File &file)
{
    return OffThread::run([blob, body, file] {
        if (sha256Hex(body) != file.sha256)
            throw BundleError::badFile(file.path);
        writeBlob(blob, body);
    });
}

OffThread::Awaiter<void> BundleStore::assembleOffThread(const BundleManifest &manifest, const QByteArray &envelope)
{
    return OffThread::run([this, manifest, envelope] { assemble(manifest, envelope); });
}

QCoro::Task<QByteArray> BundleStore::download(const QUrl &url, const BundleManifest::File &file)
{
    // A body longer than promised fails its check anyway; reading stops early so
    // that a wrong answer cannot fill memory.
    Http::Options options;
    options.timeout = std::chrono::milliseconds(downloadTimeoutMs);
    options.maxBodyBytes = file.size;
    std::optional<HttpReply> reply;
    try {
        reply = co_await Http::send(*m_network, QNetworkRequest(url), QByteArrayLiteral("GET"), {}, options);
    } catch (const TransportError &error) {
        if (error.kind() != TransportError::Kind::TooLarge)
            throw;
        // Only the body of a 200 is the file; any other answer keeps its status.
        if (error.status().value_or(200) != 200)
            throw BundleError::network(*error.status());
        throw BundleError::badFile(file.path);
    }
    if (reply->status != 200)
        throw BundleError::network(reply->status);
    if (reply->body.size() != file.size)
        throw BundleError::badFile(file.path);
    co_return reply->body;
}

void BundleStore::assemble(const BundleManifest &manifest, const QByteArray &envelope)
{
    const QString staging = bundlesDir() + QStringLiteral("/.staging-") + manifest.version;
    removePath(staging);

    for (const BundleManifest::File &file : manifest.files) {
        const std::optional<QString> destination = resolve(staging, file.path);
        if (!destination)
            throw BundleError::incompatible(BundleError::unsafePath());
        const QString parent = QFileInfo(*destination).path();
        if (!QDir().mkpath(parent))
            throw BundleFileError(QStringLiteral("could not create the folder %1").arg(parent));
        const QString blob = blobsDir() + QLatin1Char('/') + file.sha256;
        QFile source(blob);
        if (!source.copy(*destination))
            throw BundleFileError(QStringLiteral("could not copy %1: %2").arg(file.path, source.errorString()));
    }

    QFile manifestFile(staging + QStringLiteral("/manifest.json"));
    if (!manifestFile.open(QIODevice::WriteOnly) || manifestFile.write(envelope) != envelope.size()) {
        throw BundleFileError(
            QStringLiteral("could not write the manifest of %1: %2").arg(manifest.version, manifestFile.errorString()));
    }
    manifestFile.close();

    // Swap in three renames so that a failure leaves the old bundle in place:
    // the old folder goes aside (outside "bundles", so it is never listed), the
    // new one moves in, and only then does the old one go.
    const QString target = bundlesDir() + QLatin1Char('/') + manifest.version;
    const QString aside = m_base + QStringLiteral("/.replaced-") + manifest.version;
    removePath(aside);
    const bool hadOld = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    if (hadOld && !QDir().rename(target, aside))
        throw BundleFileError(QStringLiteral("could not move the installed %1 aside").arg(manifest.version));
    if (!QDir().rename(staging, target)) {
        if (hadOld)
            QDir().rename(aside, target);
        throw BundleFileError(QStringLiteral("could not move %1 into place").arg(manifest.version));
    }
    if (hadOld)
        removePath(aside);

    qCInfo(lcBundles, "installed bundle %s", qUtf8Printable(manifest.version));
    collectGarbage();
}

void BundleStore::collectGarbage()
{
    QList<Candidate> candidates = installedCandidates();
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.manifest.build > b.manifest.build; });
    const std::optional<QString> pin = pinned();

    QSet<QString> referenced;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Candidate &candidate = candidates[i];
        if (i < 3) {
            for (const BundleManifest::File &file : candidate.manifest.files)
                referenced.insert(file.sha256);
        } else if (!(pin && candidate.manifest.version == *pin)) {
            // The pinned version is on screen; its folder must outlive newer installs.
            removePath(candidate.root);
        }
    }

    const QDir blobs(blobsDir());
    const QStringList names = blobs.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!referenced.contains(name))
            removePath(blobs.filePath(name));
    }
}
