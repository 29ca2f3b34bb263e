/*
 * Judges a URL by its scheme and host: the encrypted scheme passes with any host, the plain one
 * only with a loopback host.
 */
#include "platform/base/UrlSafety.h"

#include <QHostAddress>

namespace UrlSafety {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Only a literal address parses here and no name is looked up, so other names for this machine
    // don't count.
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

static bool isSafe(const QUrl &url, QLatin1String secure, QLatin1String plain)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == secure)
        return true;
    return scheme == plain && isLoopbackHost(url.host());
}

bool isSafeHttpURL(const QUrl &url)
{
    return isSafe(url, QLatin1String("https"), QLatin1String("http"));
}

bool isSafeWebSocketURL(const QUrl &url)
{
    return isSafe(url, QLatin1String("wss"), QLatin1String("ws"));
}

} // namespace UrlSafety
