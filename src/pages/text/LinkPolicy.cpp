#include "pages/text/LinkPolicy.h"

bool LinkPolicy::mayOpen(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // QUrl keeps schemes in lower case, so "MAILTO:" and "HTTPS:" arrive here as such.
    const QString scheme = url.scheme();
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    return scheme == u"mailto";
}
