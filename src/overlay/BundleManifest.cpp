/*
 * Converts signed envelopes and card-bundle manifests between JSON and structs. Reading follows
 * one strict path: the bytes must parse to an object, then typed getters fetch each key, so a
 * missing key or a wrong type throws BundleDecodeError before a struct is returned. Only the shape
 * is judged here: ranges, file paths, digests and signatures pass unchecked, and an envelope's
 * payload stays Base64 text. Unknown keys are dropped on reading, so writing a manifest back need
 * not reproduce the bytes that were signed.
 */
#include "overlay/BundleManifest.h"

#include "overlay/BundleError.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QJsonObject parseObject(const QByteArray &json, const char *what)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw BundleDecodeError(QStringLiteral("%1 is not valid JSON: %2").arg(QLatin1String(what), error.errorString()));
    // Valid JSON can still be an array: "[]" passes the parse above and is refused here.
    if (!document.isObject())
        throw BundleDecodeError(QStringLiteral("%1 is not a JSON object").arg(QLatin1String(what)));
    return document.object();
}

QJsonValue required(const QJsonObject &object, const char *key, const char *what)
{
    // Looking the key up with an iterator tells an absent key from one set to null. A null is
    // returned as found, and the caller's type check then refuses it.
    const auto it = object.constFind(QLatin1String(key));
    if (it == object.constEnd())
        throw BundleDecodeError(QStringLiteral("%1 key \"%2\" is missing").arg(QLatin1String(what), QLatin1String(key)));
    return *it;
}

QString string(const QJsonObject &object, const char *key, const char *what)
{
    const QJsonValue value = required(object, key, what);
    if (!value.isString())
        throw BundleDecodeError(
            QStringLiteral("%1 key \"%2\" is not a string").arg(QLatin1String(what), QLatin1String(key)));
    return value.toString();
}

// Qt keeps a whole JSON number that fits 64 bits as an integer, exactly; a
// fraction or a number out of range stays a double and is refused here.
qint64 integer(const QJsonObject &object, const char *key, const char *what)
{
    const QJsonValue value = required(object, key, what);
    // QJsonValue reports whole and fractional numbers alike as Double; the CBOR form shows which
    // one is stored. So 42 passes, while 1.5 and the text "42" throw. Negative numbers pass too.
    const QCborValue exact = QCborValue::fromJsonValue(value);
    if (!exact.isInteger())
        throw BundleDecodeError(
            QStringLiteral("%1 key \"%2\" is not an integer").arg(QLatin1String(what), QLatin1String(key)));
    return exact.toInteger();
}

} // namespace

BundleEnvelope BundleEnvelope::fromJson(const QByteArray &json)
{
    const QJsonObject object = parseObject(json, "envelope");
    // The values fill the struct by position. All three are QString, so a swapped pair would still
    // compile.
    return {string(object, "keyId", "envelope"), string(object, "payload", "envelope"),
            string(object, "signature", "envelope")};
}

QJsonObject BundleEnvelope::toJson() const
{
    return {
        {QStringLiteral("keyId"), keyId}, {QStringLiteral("payload"), payload}, {QStringLiteral("signature"), signature}};
}

BundleManifest BundleManifest::fromJson(const QByteArray &json)
{
    return fromJson(parseObject(json, "manifest"));
}

BundleManifest BundleManifest::fromJson(const QJsonObject &object)
{
    BundleManifest manifest;
    manifest.schema = integer(object, "schema", "manifest");
    manifest.channel = string(object, "channel", "manifest");
    manifest.version = string(object, "version", "manifest");
    manifest.build = integer(object, "build", "manifest");
    manifest.bridge = integer(object, "bridge", "manifest");
    manifest.minApp = integer(object, "minApp", "manifest");
    manifest.entry = string(object, "entry", "manifest");
    const QJsonValue files = required(object, "files", "manifest");
    if (!files.isArray())
        throw BundleDecodeError(QStringLiteral("manifest key \"files\" is not an array"));
    const QJsonArray list = files.toArray();
    // An empty array is accepted and gives a manifest without files.
    manifest.files.reserve(list.size());
    for (const QJsonValue &entry : list) {
        // One malformed entry rejects the whole manifest, so a caller never gets a shortened file
        // list.
        if (!entry.isObject())
            throw BundleDecodeError(QStringLiteral("a file of the manifest is not an object"));
        const QJsonObject file = entry.toObject();
        manifest.files.append(
            {string(file, "path", "file"), string(file, "sha256", "file"), integer(file, "size", "file")});
    }
    return manifest;
}

QJsonObject BundleManifest::toJson() const
{
    // An array keeps the order of the files, which the store relies on when it fetches and copies
    // them.
    QJsonArray list;
    for (const File &file : files) {
        list.append(QJsonObject{{QStringLiteral("path"), file.path},
                                {QStringLiteral("sha256"), file.sha256},
                                {QStringLiteral("size"), file.size}});
    }
    return {{QStringLiteral("schema"), schema},   {QStringLiteral("channel"), channel},
            {QStringLiteral("version"), version}, {QStringLiteral("build"), build},
            {QStringLiteral("bridge"), bridge},   {QStringLiteral("minApp"), minApp},
            {QStringLiteral("entry"), entry},     {QStringLiteral("files"), list}};
}

QByteArray BundleManifest::toJsonBytes() const
{
    // QJsonObject keeps its keys sorted and the compact form adds no whitespace, so equal
    // manifests give equal bytes.
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}
