/*
 * Builds the bundle errors through named factories, each fixing the kind, the detail or status
 * that goes with it, and the log text. The constructor is private, so callers go through these.
 * The last four functions only return reason texts, meant to be passed to incompatible().
 */
#include "overlay/BundleError.h"

#include "overlay/BundleStore.h"

BundleError::BundleError(Kind kind, QString detail, int status, const QString &description)
    : KestroError(description), m_kind(kind), m_detail(std::move(detail)), m_status(status)
{
}

BundleError BundleError::incompatible(const QString &reason)
{
    // The reason is stored twice, bare as the detail, which operator== compares, and prefixed in
    // the message: appTooOld(120, 115) ends up as "bundle not compatible: needs app build 120,
    // this is 115".
    return {Kind::Incompatible, reason, 0, QStringLiteral("bundle not compatible: ") + reason};
}

BundleError BundleError::badFile(const QString &path)
{
    return {Kind::BadFile, path, 0, QStringLiteral("file failed its hash check: ") + path};
}

BundleError BundleError::network(int status)
{
    return {Kind::Network, {}, status, QStringLiteral("download failed (%1)").arg(status)};
}

BundleError BundleError::badEnvelope()
{
    return {Kind::BadEnvelope, {}, 0, QStringLiteral("manifest is not a signed envelope")};
}

BundleError BundleError::wrongKey()
{
    return {Kind::WrongKey, {}, 0, QStringLiteral("manifest signed by an unknown key")};
}

BundleError BundleError::badSignature()
{
    return {Kind::BadSignature, {}, 0, QStringLiteral("manifest signature is invalid")};
}

QString BundleError::bridgeMismatch(qint64 bridge)
{
    return QStringLiteral("bridge %1, app speaks %2").arg(bridge).arg(BundleStore::bridgeVersion);
}

QString BundleError::appTooOld(qint64 minApp, qint64 appBuild)
{
    return QStringLiteral("needs app build %1, this is %2").arg(minApp).arg(appBuild);
}

QString BundleError::entryMissing()
{
    return QStringLiteral("entry missing");
}

QString BundleError::unsafePath()
{
    return QStringLiteral("unsafe path");
}
