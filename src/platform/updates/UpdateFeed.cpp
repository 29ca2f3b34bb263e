/*
 * Turns the bytes of an update feed into the one build to offer, or into a reason for refusing the
 * feed. read() walks the XML once, hands an enclosure that sits directly in an item to itemOf(),
 * and keeps the highest build above the running one. An unusable enclosure drops only itself,
 * while a DTD or an XML error drops what was found before it.
 */
#include "platform/updates/UpdateFeed.h"

#include "platform/base/UrlSafety.h"
#include "platform/crypto/StrictBase64.h"

#include <QXmlStreamReader>

namespace UpdateFeed {

namespace {

// Eighteen digits at most: 999999999999999999 is below the qint64 limit of 9223372036854775807, so
// toLongLong() in itemOf() can't overflow. Signs, spaces and digits outside ASCII fail too.
bool isPlainDigits(const QString &text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

std::optional<UpdateItem> itemOf(const QXmlStreamAttributes &attributes)
{
    const QString version = attributes.value(QLatin1String(ns), QStringLiteral("version")).toString();
    const QString url = attributes.value(QString(), QStringLiteral("url")).toString();
    const QString length = attributes.value(QString(), QStringLiteral("length")).toString();
    const QString signature = attributes.value(QLatin1String(ns), QStringLiteral("edSignature")).toString();
    if (!isPlainDigits(version) || url.isEmpty() || !isPlainDigits(length) || signature.isEmpty())
        return std::nullopt;
    UpdateItem item;
    item.build = version.toLongLong();
    item.url = QUrl(url, QUrl::StrictMode);
    item.length = length.toLongLong();
    item.shortVersion = attributes.value(QLatin1String(ns), QStringLiteral("shortVersion")).toString();
    const auto decoded = StrictBase64::decode(signature.toLatin1());
    // An Ed25519 signature is 64 bytes, so one of another length could never verify.
    if (!decoded || decoded->size() != 64 || !isAllowedURL(item.url))
        return std::nullopt;
    item.signature = *decoded;
    return item;
}

} // namespace

bool isAllowedURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && UrlSafety::isLoopbackHost(url.host());
}

Reading read(const QByteArray &xml, qint64 runningBuild)
{
    Reading reading;
    QXmlStreamReader reader(xml);
    int itemDepth = -1;
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            reading.error = QStringLiteral("the feed carries a document type");
            reading.newest.reset();
            return reading;
        }
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // Depths count from 1: in rss/channel/item the item is at 3, so only an enclosure at 4
            // belongs to it.
            if (reader.namespaceUri().isEmpty() && reader.name() == QLatin1String("item"))
                itemDepth = depth;
            else if (itemDepth > 0 && depth == itemDepth + 1 && reader.namespaceUri().isEmpty() &&
                     reader.name() == QLatin1String("enclosure")) {
                const auto item = itemOf(reader.attributes());
                // Strictly greater, so of two items with the same build the first stays.
                if (item && item->build > runningBuild && (!reading.newest || item->build > reading.newest->build))
                    reading.newest = item;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == itemDepth)
                itemDepth = -1;
            --depth;
        }
    }
    if (reader.hasError()) {
        reading.error = QStringLiteral("the feed is not well-formed XML: %1").arg(reader.errorString());
        // The error may come after good items were read, as in a feed cut off halfway; those must
        // not be offered.
        reading.newest.reset();
        return reading;
    }
    reading.wellFormed = true;
    return reading;
}

} // namespace UpdateFeed
