/*
 * Turns a provider path into a full URL, on the provider's real host or below the development
 * origin. Every endpoint function passes its host and key to at(), which asks devOrigin() anew on
 * each call.
 */
#include "connectors/oauth/ProviderURLs.h"

#include "connectors/ProviderHosts.h"
#include "core/WorkerAPI.h"
#include "platform/base/UrlSafety.h"

namespace ProviderURLs {

namespace {

QUrl at(const char *origin, const char *devKey, const QString &path)
{
    const QUrl dev = devOrigin();
    if (!dev.isEmpty())
        return WorkerAPI::appendPath(dev, QString::fromLatin1(devKey) + QLatin1Char('/') + path);
    return WorkerAPI::appendPath(QUrl(QString::fromLatin1(origin)), path);
}

} // namespace

QUrl devOrigin()
{
    // ProviderHosts owns the rule for KESTRO_DEV_PROVIDERS; its Slack root is the
    // development origin plus "/slack" exactly when the rule applies.
    QUrl root = ProviderHosts::root(ProviderHosts::Host::Slack);
    // The real Slack root is not plain http on a loopback host, so it gives an empty URL here.
    if (root.scheme() != QLatin1String("http") || !UrlSafety::isLoopbackHost(root.host()))
        return {};
    root.setPath(QString());
    return root;
}

QUrl slack(const QString &path)
{
    return at("https://slack.com", "slack-web", path);
}
QUrl slackAPI(const QString &path)
{
    return at("https://api.slack.com", "slack-api", path);
}
QUrl googleAccounts(const QString &path)
{
    return at("https://accounts.google.com", "google-accounts", path);
}
QUrl googleToken(const QString &path)
{
    return at("https://oauth2.googleapis.com", "google-oauth2", path);
}
QUrl microsoftLogin(const QString &path)
{
    return at("https://login.microsoftonline.com", "microsoft-login", path);
}
QUrl gitHubWeb(const QString &path)
{
    return at("https://github.com", "github-web", path);
}
QUrl gitHubAPI(const QString &path)
{
    return at("https://api.github.com", "github-api", path);
}

} // namespace ProviderURLs
