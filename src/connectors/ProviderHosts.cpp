/*
 * Resolves each host to a root URL: the one compiled in, or a path under a loopback origin taken
 * from the environment. root() answers with the compiled-in address until
 * honourDevelopmentSetting() has run; after that it passes the setting it read to rootFor(), which
 * checks it and appends the host's key. A URL fetched before that call therefore keeps the
 * compiled-in address.
 */
#include "connectors/ProviderHosts.h"

#include "connectors/ConnectorsLog.h"
#include "platform/base/UrlSafety.h"

#include <atomic>

namespace ProviderHosts {

namespace {

QUrl builtIn(Host host)
{
    switch (host) {
    case Host::Slack:
        return QUrl(QStringLiteral(KESTRO_SLACK_MCP_ORIGIN));
    case Host::GitHub:
        return QUrl(QStringLiteral(KESTRO_GITHUB_MCP_ORIGIN));
    case Host::Gmail:
        return QUrl(QStringLiteral(KESTRO_GMAIL_MCP_ORIGIN));
    case Host::GoogleCalendar:
        return QUrl(QStringLiteral(KESTRO_GOOGLE_CALENDAR_MCP_ORIGIN));
    case Host::Drive:
        return QUrl(QStringLiteral(KESTRO_DRIVE_MCP_ORIGIN));
    case Host::Google:
        return QUrl(QStringLiteral(KESTRO_GOOGLE_API_BASE));
    case Host::Graph:
        return QUrl(QStringLiteral(KESTRO_GRAPH_API_ROOT));
    }
    return {};
}

// A loopback http origin (no path beyond "/", no query), else an empty URL.
QUrl devOrigin(const QString &setting)
{
    if (setting.isEmpty())
        return {};
    QUrl url(setting, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !UrlSafety::isLoopbackHost(url.host()) ||
        url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty() ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return {};
    // Drops a lone "/", so a setting with or without it gives the same origin.
    url.setPath(QString());
    return url;
}

} // namespace

QString key(Host host)
{
    switch (host) {
    case Host::Slack:
        return QStringLiteral("slack");
    case Host::GitHub:
        return QStringLiteral("github");
    case Host::Gmail:
        return QStringLiteral("gmail");
    case Host::GoogleCalendar:
        return QStringLiteral("calendar");
    case Host::Drive:
        return QStringLiteral("drive");
    case Host::Google:
        return QStringLiteral("google");
    case Host::Graph:
        return QStringLiteral("graph");
    }
    return {};
}

QUrl rootFor(Host host, const QString &devProviders)
{
    QUrl origin = devOrigin(devProviders);
    // Empty for a missing setting as well as a rejected one, so both fall back to the compiled-in
    // root.
    if (origin.isEmpty())
        return builtIn(host);
    // The Graph root carries its version, as the built-in one does.
    origin.setPath(QLatin1Char('/') + key(host) + (host == Host::Graph ? QStringLiteral("/v1.0") : QString()));
    return origin;
}

namespace {
std::atomic<bool> honoured{false};
} // namespace

void honourDevelopmentSetting()
{
    honoured = true;
}

QUrl root(Host host)
{
    // Tested ahead of the static below, so an early call doesn't read the environment or fix the
    // setting.
    if (!honoured)
        return builtIn(host);
    // Initialized once, even with several threads calling; a later change to the variable has no
    // effect. A rejected value is stored as an empty string, which rootFor() treats as no setting.
    static const QString setting = [] {
        const QString value = qEnvironmentVariable("KESTRO_DEV_PROVIDERS");
        const QUrl origin = devOrigin(value);
        if (!origin.isEmpty()) {
            qCInfo(lcConnectors, "providers: development fakes at %s", qUtf8Printable(origin.toString()));
            return value;
        }
        return QString();
    }();
    return rootFor(host, setting);
}

QString googleScope(const QString &path)
{
    // Uses builtIn() and not root(), so the scope text stays the same under a development origin.
    // setPath replaces whatever path the base has.
    QUrl url = builtIn(Host::Google);
    url.setPath(QLatin1Char('/') + path);
    return url.toString();
}

} // namespace ProviderHosts
