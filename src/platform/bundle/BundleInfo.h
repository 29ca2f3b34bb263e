#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// A bundle's information list ("Contents/Info.plist"), read strictly: an XML
// property list whose top element is one dictionary. Only string, integer, real,
// true and false values are kept; arrays and nested dictionaries are skipped as
// values of no known type. Anything malformed gives no information at all.
class BundleInfo
{
public:
    // The list of the bundle folder at `bundlePath`; none when it is missing or malformed.
    static std::optional<BundleInfo> read(const QString &bundlePath);
    // The same, from the bytes of an information list.
    static std::optional<BundleInfo> parse(const QByteArray &xml);

    // The value under `key` when it is a string; none when it is missing or of another type.
    std::optional<QString> string(const QString &key) const;
    bool contains(const QString &key) const { return m_values.contains(key); }

    // "CFBundleVersion" read as a decimal integer: an optional "+" or "-", then
    // only the digits 0-9, within the signed 64-bit range.
    static std::optional<qint64> parseVersion(const QString &text);

private:
    QVariantMap m_values; // other types are kept as an invalid QVariant
};
