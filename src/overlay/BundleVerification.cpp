// The static side of BundleStore: envelope verification, the app build, path
// safety and hashing. No state beyond the built-in key; any thread.
#include "overlay/BundleStore.h"

#include "overlay/BundleError.h"
#include "platform/crypto/Ed25519Key.h"
#include "platform/crypto/StrictBase64.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#ifndef KESTRO_BUILD_NUMBER
#define KESTRO_BUILD_NUMBER "1"
#endif

namespace {

std::optional<QByteArray> decodeBase64(const QString &text)
{
    // Anything outside Latin-1 turns into "?", which the decoder refuses.
    return StrictBase64::decode(text.toLatin1());
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

BundleManifest BundleStore::verify(const QByteArray &envelope)
{
    return verify(envelope, BundleTrust::builtIn());
}

BundleManifest BundleStore::verify(const QByteArray &bytes, const BundleTrust &trust)
{
    BundleEnvelope envelope;
    try {
        envelope = BundleEnvelope::fromJson(bytes);
    } catch (const BundleDecodeError &) {
        throw BundleError::badEnvelope();
    }
    const std::optional<QByteArray> payload = decodeBase64(envelope.payload);
    if (!payload)
        throw BundleError::badEnvelope();
    const std::optional<QByteArray> signature = decodeBase64(envelope.signature);
    if (!signature)
        throw BundleError::badEnvelope();
    if (envelope.keyId != trust.keyID)
        throw BundleError::wrongKey();
    const Ed25519Key key(trust.publicKey);
    if (!key.isValidSignature(*signature, *payload))
        throw BundleError::badSignature();

    BundleManifest manifest = BundleManifest::fromJson(*payload);
    if (manifest.bridge != bridgeVersion)
        throw BundleError::incompatible(BundleError::bridgeMismatch(manifest.bridge));
    if (trust.appBuild < manifest.minApp)
        throw BundleError::incompatible(BundleError::appTooOld(manifest.minApp, trust.appBuild));
    const bool entryListed = std::any_of(manifest.files.cbegin(), manifest.files.cend(),
                                         [&](const BundleManifest::File &file) { return file.path == manifest.entry; });
    if (!entryListed)
        throw BundleError::incompatible(BundleError::entryMissing());
    for (const BundleManifest::File &file : std::as_const(manifest.files)) {
        if (!isSafePath(file.path))
            throw BundleError::incompatible(BundleError::unsafePath());
    }
    return manifest;
}

qint64 BundleStore::appBuild()
{
    static const qint64 build = parseAppBuild(QString::fromUtf8(KESTRO_BUILD_NUMBER));
    return build;
}

qint64 BundleStore::parseAppBuild(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return 1;
    const QString &value = *text;
    qsizetype i = (value[0] == QLatin1Char('+') || value[0] == QLatin1Char('-')) ? 1 : 0;
    if (i == value.size())
        return 1;
    for (; i < value.size(); ++i) {
        if (value[i] < QLatin1Char('0') || value[i] > QLatin1Char('9'))
            return 1;
    }
    bool ok = false;
    const qint64 parsed = value.toLongLong(&ok, 10);
    return ok ? parsed : 1;
}

bool BundleStore::isSafePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    // Control characters have no place in a file name and can forge log lines.
    if (hasControlCharacter(path))
        return false;
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    bool namesSomething = false;
    for (const QString &piece : pieces) {
        if (piece == QLatin1String(".."))
            return false;
        if (piece != QLatin1String("."))
            namesSomething = true;
    }
    // "." or "./" is the bundle root itself, not a file below it.
    return namesSomething;
}

std::optional<QString> BundleStore::resolve(const QString &root, const QString &path)
{
    if (!isSafePath(path))
        return std::nullopt;
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    const QString joined = QDir::cleanPath(prefix + path);
    if (!joined.startsWith(prefix) || joined.size() == prefix.size())
        return std::nullopt;

    // A link inside the folder must not lead out of it: the nearest part of the
    // path that exists must, once links are followed, still lie inside the root.
    const QString canonicalRoot = QFileInfo(cleanRoot).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return joined; // nothing exists yet, so nothing can lead elsewhere
    QString existing = joined;
    while (existing.size() > prefix.size() && !QFileInfo::exists(existing))
        existing = QFileInfo(existing).path();
    if (existing.size() <= prefix.size())
        return joined;
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    const QString canonicalPrefix = canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot
                                                                             : canonicalRoot + QLatin1Char('/');
    if (canonical.isEmpty() || !canonical.startsWith(canonicalPrefix))
        return std::nullopt;
    return joined;
}

QString BundleStore::sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool BundleStore::isUsableVersion(const QString &version)
{
    if (version.isEmpty() || version == QLatin1String(".") || version == QLatin1String("..") ||
        version.contains(QLatin1Char('/')) || hasControlCharacter(version))
        return false;
    // Such a folder would be taken for another version's staging folder and
    // removed by that version's next install.
    return !version.startsWith(QLatin1String(".staging-"));
}

QString BundleStore::defaultStarterDir()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kestro/StarterBundle"));
}
