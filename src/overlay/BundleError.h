#pragma once

#include "platform/base/KestroError.h"
#include "platform/crypto/Ed25519Key.h"

#include <QNetworkReply>
#include <QString>

// The failures of card bundles: verification, download and install. message()
// is the description the logs carry.
class BundleError : public KestroError
{
public:
    enum class Kind { Incompatible, BadFile, Network, BadEnvelope, WrongKey, BadSignature };

    // "bundle not compatible: " + reason
    static BundleError incompatible(const QString &reason);
    // "file failed its hash check: " + path
    static BundleError badFile(const QString &path);
    // "download failed (" + status + ")"; 0 when the answer was not HTTP
    static BundleError network(int status);
    static BundleError badEnvelope();
    static BundleError wrongKey();
    static BundleError badSignature();

    // The reasons of incompatible().
    static QString bridgeMismatch(qint64 bridge);
    static QString appTooOld(qint64 minApp, qint64 appBuild);
    static QString entryMissing();
    static QString unsafePath();

    Kind kind() const { return m_kind; }
    // The reason, path or status the case carries.
    QString detail() const { return m_detail; }
    int status() const { return m_status; }
    QString description() const { return message(); }

    bool operator==(const BundleError &other) const
    {
        return m_kind == other.m_kind && m_detail == other.m_detail && m_status == other.m_status;
    }

private:
    BundleError(Kind kind, QString detail, int status, const QString &description);

    Kind m_kind;
    QString m_detail;
    int m_status = 0;
};

// A payload that is signed but is not a manifest, as the JSON decoder reports it.
class BundleDecodeError : public KestroError
{
public:
    using KestroError::KestroError;
};

// The built-in public key could not be made into an Ed25519 key.
using BundleKeyError = Ed25519KeyError;

// A file or folder of the store could not be written, created, copied or moved.
class BundleFileError : public KestroError
{
public:
    using KestroError::KestroError;
};
