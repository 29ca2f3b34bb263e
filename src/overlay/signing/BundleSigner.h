#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

// Makes signed card bundles: the build's starter bundle, the development
// backend's bundles and the tests' fixtures. The app itself only verifies, so
// it never links this. A private key handled here never reaches a log line.
class BundleSigner
{
public:
    // A fresh key that lives only in memory (tests make one per run).
    static BundleSigner generate();
    // The key of a PEM file, or nothing when it is missing or not an Ed25519 key.
    static std::optional<BundleSigner> fromPemFile(const QString &path);
    // Writes a new key to a PEM file readable by its owner only. A file that
    // exists already is kept. Answers whether the file holds a key afterwards.
    static bool ensurePemFile(const QString &path);

    // The raw 32-byte public key and its standard Base64 text.
    QByteArray publicKey() const;
    QString publicKeyBase64() const;
    // 16 lowercase hexadecimal digits: the start of the SHA-256 of the public key.
    QString keyID() const;

    // The 64-byte Ed25519 signature of the message.
    QByteArray sign(const QByteArray &message) const;
    // The envelope JSON ({"keyId","payload","signature"}) of a payload.
    QByteArray envelope(const QByteArray &payload, const std::optional<QString> &keyID = std::nullopt) const;

    // The manifest JSON of the files under a folder, listed in path order with
    // their SHA-256 and size. Answers nothing when the folder cannot be read.
    struct ManifestFields
    {
        QString version;
        qint64 build = 1;
        qint64 minApp = 1;
        qint64 bridge = 3;
        qint64 schema = 1;
        QString channel = QStringLiteral("stable");
        QString entry = QStringLiteral("index.html");
    };
    static std::optional<QJsonObject> manifestForFolder(const QString &filesDir, const ManifestFields &fields);

    // The file entry of one file's bytes.
    static QJsonObject fileEntry(const QString &path, const QByteArray &bytes);

private:
    explicit BundleSigner(std::shared_ptr<EVP_PKEY> key);
    std::shared_ptr<EVP_PKEY> m_key;
};
