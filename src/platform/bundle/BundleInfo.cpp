/*
 * Turns a property list into a map of keys to values with a forward-only XML reader. Reading a
 * bundle loads its file and hands the bytes to the parser, which takes key and value elements in
 * turn and gives up at the first one that doesn't fit. Version text is parsed separately, by hand,
 * so that the accepted form and range are exact.
 */
#include "platform/bundle/BundleInfo.h"

#include <QFile>
#include <QXmlStreamReader>

#include <limits>

namespace {

// Skips the element the reader stands on, with everything inside it.
bool skipElement(QXmlStreamReader &xml)
{
    xml.skipCurrentElement();
    return !xml.hasError();
}

// One value element; `value` stays invalid for the types that aren't kept.
bool readValue(QXmlStreamReader &xml, QVariant &value)
{
    const QStringView name = xml.name();
    if (name == u"string") {
        value = xml.readElementText();
    } else if (name == u"integer") {
        bool ok = false;
        const qint64 number = xml.readElementText().trimmed().toLongLong(&ok);
        if (!ok)
            return false;
        value = number;
    } else if (name == u"real") {
        bool ok = false;
        const double number = xml.readElementText().trimmed().toDouble(&ok);
        if (!ok)
            return false;
        value = number;
    } else if (name == u"true" || name == u"false") {
        value = name == u"true";
        return skipElement(xml);
    } else if (name == u"array" || name == u"dict" || name == u"data" || name == u"date") {
        // The key is still stored with this invalid value, so contains() finds it while string()
        // gives none.
        value = QVariant();
        return skipElement(xml);
    } else {
        return false;
    }
    return !xml.hasError();
}

} // namespace

std::optional<BundleInfo> BundleInfo::read(const QString &bundlePath)
{
    QFile file(bundlePath + QStringLiteral("/Contents/Info.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An information list is a few kilobytes; anything far larger isn't one.
    constexpr qint64 limit = 1 << 20;
    if (file.size() > limit)
        return std::nullopt;
    return parse(file.readAll());
}

std::optional<BundleInfo> BundleInfo::parse(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != u"plist")
        return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != u"dict")
        return std::nullopt;
    BundleInfo info;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key")
            return std::nullopt;
        // Reading the text leaves the reader on the key's end tag, so the next start element must
        // be its value. A last key without one refuses the whole list.
        const QString key = xml.readElementText();
        if (xml.hasError() || !xml.readNextStartElement())
            return std::nullopt;
        QVariant value;
        if (!readValue(xml, value))
            return std::nullopt;
        // A repeated key keeps its last value.
        info.m_values.insert(key, value);
    }
    if (xml.hasError())
        return std::nullopt;
    // Nothing but the end of the list may follow the dictionary.
    if (xml.readNextStartElement() || xml.hasError())
        return std::nullopt;
    return info;
}

std::optional<QString> BundleInfo::string(const QString &key) const
{
    const QVariant value = m_values.value(key);
    // The type is checked first because toString() would turn a number or a truth value into text
    // too. A missing key gives an invalid value and fails here as well.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> BundleInfo::parseVersion(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative number, which reaches the minimum as well.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tests for overflow before it can happen; the division rounds toward zero. From
        // -922337203685477580, digit 8 passes and lands exactly on the minimum, while digit 9
        // makes the bound -922337203685477579 and is refused.
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus is out
        // of range.
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}
