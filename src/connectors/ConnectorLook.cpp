#include "connectors/ConnectorLook.h"

namespace ConnectorLook {

QString symbol(ConnectorAuth auth)
{
    switch (auth) {
    case ConnectorAuth::Slack:
        return QStringLiteral("number");
    case ConnectorAuth::Google:
        return QStringLiteral("envelope");
    case ConnectorAuth::Microsoft:
        return QStringLiteral("tray.full");
    case ConnectorAuth::GitHub:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case ConnectorAuth::Token:
        break;
    }
    return QStringLiteral("server.rack");
}

QString logo(const QString &connectorID)
{
    static const QList<std::pair<QString, QString>> logos = {
        {QStringLiteral("google"), QStringLiteral("LogoGoogle")},
        {QStringLiteral("slack"), QStringLiteral("LogoSlack")},
        {QStringLiteral("github"), QStringLiteral("LogoGitHub")},
        {QStringLiteral("microsoft"), QStringLiteral("LogoMicrosoft")},
        {QStringLiteral("figma"), QStringLiteral("LogoFigma")},
        {QStringLiteral("posthog"), QStringLiteral("LogoPostHog")},
        {QStringLiteral("linear"), QStringLiteral("LogoLinear")},
        {QStringLiteral("notion"), QStringLiteral("LogoNotion")},
    };
    for (const auto &[id, asset] : logos) {
        if (id == connectorID)
            return asset;
    }
    return {};
}

QString displayName(const ConnectorSpec &spec)
{
    return spec.id == QLatin1String("microsoft") ? QStringLiteral("Microsoft 365") : spec.name;
}

QString blurb(const ConnectorSpec &spec)
{
    if (spec.id == QLatin1String("google"))
        return QStringLiteral("Gmail, Calendar and Drive with one sign-in. Finds free times, schedules follow-ups, "
                              "looks things up in your files.");
    if (spec.id == QLatin1String("slack"))
        return QStringLiteral("Searches channels and posts meeting follow-ups.");
    if (spec.id == QLatin1String("github"))
        return QStringLiteral("Looks up issues, pull requests and releases.");
    if (spec.id == QLatin1String("microsoft"))
        return QStringLiteral("Outlook mail and calendar, and OneDrive files, with one sign-in.");
    if (spec.custom && !spec.servers.isEmpty()) {
        if (const std::optional<QString> host = spec.servers.first().host(); host && !host->isEmpty())
            return *host;
    }
    return spec.about;
}

QString disconnectWarning(const ConnectorSpec &spec)
{
    if (spec.id == QLatin1String("slack"))
        return QStringLiteral("Quillo won’t be able to search your channels or post follow-ups. You can connect "
                              "again any time.");
    if (spec.id == QLatin1String("google"))
        return QStringLiteral("Quillo won’t be able to find free times, schedule follow-ups or look things up in "
                              "your mail and files. You can connect again any time.");
    if (spec.id == QLatin1String("github"))
        return QStringLiteral("Quillo won’t be able to look up issues and pull requests or file new ones. You can "
                              "connect again any time.");
    if (spec.id == QLatin1String("microsoft"))
        return QStringLiteral("Quillo won’t be able to look things up in your Outlook mail, calendar and OneDrive. "
                              "You can connect again any time.");
    return QStringLiteral("Quillo won’t be able to use its tools. You can add it again any time.");
}

} // namespace ConnectorLook
