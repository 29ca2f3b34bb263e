#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// The signed wrapper of a manifest: the file the updater fetches and the
// "manifest.json" of every bundle on disk.
struct BundleEnvelope
{
    QString keyId;
    QString payload;   // the manifest's JSON bytes in standard Base64
    QString signature; // standard Base64 of the Ed25519 signature over the payload bytes

    // Throws BundleDecodeError on bytes that are not an envelope object.
    static BundleEnvelope fromJson(const QByteArray &json);
    QJsonObject toJson() const;

    bool operator==(const BundleEnvelope &) const = default;
};

// What a card bundle holds and how it ranks. Integers are whole JSON numbers
// read exactly as 64-bit values, so builds above 2^53 keep their order.
struct BundleManifest
{
    struct File
    {
        QString path;   // below the bundle root, "/" between components
        QString sha256; // 64 lowercase hexadecimal digits
        qint64 size = 0;

        bool operator==(const File &) const = default;
    };

    qint64 schema = 0;
    QString channel;
    QString version; // folder name, bad/good list entry, download path
    qint64 build = 0;
    qint64 bridge = 0;
    qint64 minApp = 0;
    QString entry;
    QList<File> files; // in the order the store fetches and copies them

    // Throws BundleDecodeError on a missing key, a value of the wrong JSON type
    // or bytes that are not a JSON object. Other keys are ignored.
    static BundleManifest fromJson(const QByteArray &json);
    static BundleManifest fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    QByteArray toJsonBytes() const;

    bool operator==(const BundleManifest &) const = default;
};

Q_DECLARE_METATYPE(BundleManifest)
