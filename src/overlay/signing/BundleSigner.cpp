/*
 * Makes and loads Ed25519 keys through OpenSSL, signs bytes with them, and describes a folder as a
 * JSON manifest. A signer comes from generate or fromPemFile, and copies of it share one key. A
 * bundle takes two steps: manifestForFolder lists the files with their hashes, then envelope wraps
 * the serialised manifest with a signature over its bytes. An unreadable file or folder gives an
 * empty or false result, while failed key generation, signing or public key reading throws
 * std::runtime_error.
 */
#include "overlay/signing/BundleSigner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace {

// Takes over the caller's reference: the last copy to go calls EVP_PKEY_free, so a key passed in
// here must not be freed by hand.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY *key)
{
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::shared_ptr<EVP_PKEY> newKey()
{
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1) {
        EVP_PKEY_CTX_free(context);
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    EVP_PKEY_CTX_free(context);
    return own(key);
}

} // namespace

BundleSigner::BundleSigner(std::shared_ptr<EVP_PKEY> key) : m_key(std::move(key)) {}

BundleSigner BundleSigner::generate()
{
    return BundleSigner(newKey());
}

std::optional<BundleSigner> BundleSigner::fromPemFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray pem = file.readAll();
    // The BIO reads straight from pem without copying it, so pem has to outlive it.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key)
        return std::nullopt;
    // A PEM file can hold another kind of key, such as RSA. No shared pointer owns it yet, so it
    // is freed by hand.
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return std::nullopt;
    }
    return BundleSigner(own(key));
}

bool BundleSigner::ensurePemFile(const QString &path)
{
    if (fromPemFile(path))
        return true;
    if (QFileInfo::exists(path))
        return false; // something else lives there; never overwrite it
    QDir().mkpath(QFileInfo(path).absolutePath());

    const std::shared_ptr<EVP_PKEY> key = newKey();
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        BIO_free(bio);
        return false;
    }
    char *data = nullptr;
    // data points into the BIO's own memory, so the bytes are copied before the BIO is freed.
    const long length = BIO_get_mem_data(bio, &data);
    const QByteArray pem(data, length);
    BIO_free(bio);

    // Created owner-only before the key goes in, so it is never readable by others.
    QFile file(path);
    // NewOnly makes the open fail if a file has appeared since the check above, so that file is
    // kept too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const bool written = file.write(pem) == pem.size();
    file.close();
    // QFile buffers, so write can report the full count before the bytes reach the file; reading
    // the key back after close shows whether they did.
    return written && fromPemFile(path).has_value();
}

QByteArray BundleSigner::publicKey() const
{
    QByteArray raw(32, '\0');
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(raw.data()), &length) != 1)
        throw std::runtime_error("cannot read the public key");
    raw.resize(qsizetype(length));
    return raw;
}

QString BundleSigner::publicKeyBase64() const
{
    return QString::fromLatin1(publicKey().toBase64());
}

QString BundleSigner::keyID() const
{
    // The 32-byte hash gives 64 digits; the first 16 stand for its first 8 bytes.
    return QString::fromLatin1(QCryptographicHash::hash(publicKey(), QCryptographicHash::Sha256).toHex().left(16));
}

QByteArray BundleSigner::sign(const QByteArray &message) const
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    // Ed25519 does its own hashing, so no digest is named and the whole message goes in with one
    // call, not in pieces.
    const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key.get()) == 1 &&
                    EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                                   reinterpret_cast<const unsigned char *>(message.constData()),
                                   size_t(message.size())) == 1;
    EVP_MD_CTX_free(context);
    if (!ok)
        throw std::runtime_error("cannot sign");
    signature.resize(qsizetype(length));
    return signature;
}

// The signature covers the raw payload bytes, not their Base64 text, so a reader must decode
// before verifying. A keyID passed in changes only the label; the signature still comes from
// m_key.
QByteArray BundleSigner::envelope(const QByteArray &payload, const std::optional<QString> &keyID) const
{
    const QJsonObject object{
        {QStringLiteral("keyId"), keyID.value_or(this->keyID())},
        {QStringLiteral("payload"), QString::fromLatin1(payload.toBase64())},
        {QStringLiteral("signature"), QString::fromLatin1(sign(payload).toBase64())},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject BundleSigner::fileEntry(const QString &path, const QByteArray &bytes)
{
    return {
        {QStringLiteral("path"), path},
        {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("size"), qint64(bytes.size())},
    };
}

std::optional<QJsonObject> BundleSigner::manifestForFolder(const QString &filesDir, const ManifestFields &fields)
{
    const QDir root(filesDir);
    if (!root.exists())
        return std::nullopt;
    QStringList paths;
    QDirIterator it(filesDir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(root.relativeFilePath(it.next()));
    // The iterator promises no order, so sorting gives the same list for the same folder. It goes
    // by character code: B.js comes before a.js.
    paths.sort();

    QJsonArray files;
    for (const QString &path : std::as_const(paths)) {
        QFile file(root.filePath(path));
        // One unreadable file gives up the whole manifest, so a returned list never leaves out a
        // file that was found.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        files.append(fileEntry(path, file.readAll()));
    }
    return QJsonObject{
        {QStringLiteral("schema"), fields.schema},   {QStringLiteral("channel"), fields.channel},
        {QStringLiteral("version"), fields.version}, {QStringLiteral("build"), fields.build},
        {QStringLiteral("bridge"), fields.bridge},   {QStringLiteral("minApp"), fields.minApp},
        {QStringLiteral("entry"), fields.entry},     {QStringLiteral("files"), files},
    };
}
