/*
 * Describes the services the app can connect to: where each server is, how to sign in, which
 * scopes to ask for and which tools may be used. Each built-in connector is a function that builds
 * its spec once and returns a reference to it; all() gathers them, while planned() lists entries
 * that have only a description and kinds. forCustomServer makes the same sort of spec from a
 * server the user has entered. Kinds are looked up by connector id, apart from the specs, so a new
 * connector needs an entry in kinds() too.
 */
#include "connectors/Catalog.h"

#include "connectors/CustomServer.h"
#include "connectors/ProviderHosts.h"

using Host = ProviderHosts::Host;

namespace {

// Appends to the root's own path instead of replacing it, so a root that already has a path keeps
// it. The paths given here start with a slash, so the root's path should not end in one.
QUrl endpoint(Host host, const QString &path)
{
    QUrl url = ProviderHosts::root(host);
    url.setPath(url.path() + path);
    return url;
}

// Names are read as Latin-1, so they must stay plain ASCII to match. Repeated names collapse into
// one.
QSet<QString> names(std::initializer_list<const char *> list)
{
    QSet<QString> set;
    for (const char *name : list)
        set.insert(QString::fromLatin1(name));
    return set;
}

// The calendar tools that change events, by the same names at Google and Outlook.
QSet<QString> eventWrites()
{
    // Used both at Google Calendar and at Outlook, whose full tool lists repeat these three names.
    // A renamed or added write must change here and in those lists.
    return names({"create_event", "update_event", "delete_event"});
}

} // namespace

// The connector and its single server share the custom server's id and name. The user's
// allowWrites decides between all tools and the read-only policy, since the tool names of such a
// server can't be listed in advance.
ConnectorSpec ConnectorSpec::forCustomServer(const CustomServer &server)
{
    ServerSpec spec;
    spec.id = server.id;
    spec.name = server.name;
    spec.endpoint = ServerSpec::Endpoint::mcp(server.url);
    spec.tools = server.allowWrites ? ToolPolicy::all() : ToolPolicy::readOnly();
    // The members are filled by position, so a change of their order in ConnectorSpec must be
    // followed here and in each built-in spec. The two empty braces stand where the built-in
    // connectors have their description and sign-in hint, and the closing flag is true only here.
    return ConnectorSpec{server.id, server.name, ConnectorAuth::Token, {spec}, {}, {}, true};
}

namespace Catalog {

const ConnectorSpec &slack()
{
    // A local static is built at the first call, once even if several threads call together, and
    // the reference stays valid until the program ends. The other built-in connectors work the
    // same way.
    static const ConnectorSpec spec = [] {
        ServerSpec server;
        server.id = QStringLiteral("slack");
        server.name = QStringLiteral("Slack");
        server.endpoint = ServerSpec::Endpoint::mcp(endpoint(Host::Slack, QStringLiteral("/mcp")));
        // An explicit list, so a tool the server adds later is not picked up until it is named
        // here. These all search, read or list.
        server.tools = ToolPolicy::only(
            names({"slack_search_public_and_private", "slack_search_public", "slack_search_channels",
                   "slack_search_users", "slack_read_channel", "slack_read_thread", "slack_read_canvas",
                   "slack_read_user_profile", "slack_list_channel_members", "slack_list_user_channels"}));
        return ConnectorSpec{QStringLiteral("slack"),
                             QStringLiteral("Slack"),
                             ConnectorAuth::Slack,
                             {server},
                             QStringLiteral("Messages, channels, threads and canvases"),
                             QStringLiteral("In the browser, pick your workspace at the top right if it isn't the "
                                            "one shown, then click Allow."),
                             false};
    }();
    return spec;
}

const ConnectorSpec &github()
{
    static const ConnectorSpec spec = [] {
        ServerSpec server;
        server.id = QStringLiteral("github");
        server.name = QStringLiteral("GitHub");
        // The path asks for the server's read-only variant, so the limit to reading doesn't rest
        // on the tool list alone.
        server.endpoint = ServerSpec::Endpoint::mcp(endpoint(Host::GitHub, QStringLiteral("/mcp/readonly")));
        // The header tells the server which groups of tools to offer. A tool from another group
        // needs its group added here as well as its name below.
        server.headers = {{QStringLiteral("X-MCP-Toolsets"), QStringLiteral("repos,issues,pull_requests")}};
        server.tools = ToolPolicy::only(
            names({"search_issues", "search_pull_requests", "issue_read", "pull_request_read", "list_issues",
                   "list_pull_requests", "list_commits", "get_commit", "search_code", "search_repositories",
                   "get_file_contents", "list_releases", "get_latest_release"}));
        // The empty text is the sign-in hint: unlike the other three, this connector has none.
        return ConnectorSpec{QStringLiteral("github"),
                             QStringLiteral("GitHub"),
                             ConnectorAuth::GitHub,
                             {server},
                             QStringLiteral("Issues, pull requests, commits and code"),
                             QString(),
                             false};
    }();
    return spec;
}

const ConnectorSpec &google()
{
    // One sign-in covers three servers, each with its own endpoint, scopes and tools.
    static const ConnectorSpec spec = [] {
        ServerSpec gmail;
        gmail.id = QStringLiteral("gmail");
        gmail.name = QStringLiteral("Gmail");
        gmail.endpoint = ServerSpec::Endpoint::mcp(endpoint(Host::Gmail, QStringLiteral("/mcp/v1")));
        gmail.scopes = {ProviderHosts::googleScope(QStringLiteral("auth/gmail.modify"))};
        // The scope also covers changes to mail, but only searching and reading tools are named.
        gmail.tools = ToolPolicy::only(names({"search_threads", "get_thread", "get_message"}));

        ServerSpec calendar;
        calendar.id = QStringLiteral("calendar");
        calendar.name = QStringLiteral("Google Calendar");
        // Calendar has an endpoint type of its own, although its path looks like that of the MCP
        // servers beside it.
        calendar.endpoint = ServerSpec::Endpoint::calendar(endpoint(Host::GoogleCalendar, QStringLiteral("/mcp/v1")));
        calendar.scopes = {ProviderHosts::googleScope(QStringLiteral("auth/calendar"))};
        // The first set is everything allowed, the second the part of it that changes events; a
        // write has to be in both.
        calendar.tools = ToolPolicy::only(
            names({"list_events", "get_event", "search_events", "create_event", "update_event", "delete_event"}),
            eventWrites());

        ServerSpec drive;
        drive.id = QStringLiteral("drive");
        drive.name = QStringLiteral("Google Drive");
        drive.endpoint = ServerSpec::Endpoint::mcp(endpoint(Host::Drive, QStringLiteral("/mcp/v1")));
        // As with Gmail, the scope is wider than the tools named, which only search, list and
        // read.
        drive.scopes = {ProviderHosts::googleScope(QStringLiteral("auth/drive"))};
        drive.tools = ToolPolicy::only(
            names({"search_files", "read_file_content", "get_file_metadata", "list_recent_files"}));

        return ConnectorSpec{QStringLiteral("google"),
                             QStringLiteral("Google"),
                             ConnectorAuth::Google,
                             {gmail, calendar, drive},
                             QStringLiteral("Gmail, Calendar and Drive"),
                             QStringLiteral("In the browser, pick your account, then tick Select all, so Gmail, "
                                            "Calendar and Drive are all allowed."),
                             false};
    }();
    return spec;
}

const ConnectorSpec &microsoft()
{
    static const ConnectorSpec spec = [] {
        ServerSpec outlook;
        outlook.id = QStringLiteral("outlook");
        outlook.name = QStringLiteral("Outlook");
        // Microsoft's two servers are reached through Graph, so the endpoint takes a service name
        // and not a URL.
        outlook.endpoint = ServerSpec::Endpoint::graph(QStringLiteral("outlook"));
        outlook.scopes = {QStringLiteral("Mail.Read"), QStringLiteral("Calendars.Read")};
        // The write permission is kept apart from the reading scopes. Google's single calendar
        // scope covers both, so its spec has no such split.
        outlook.writeScopes = {QStringLiteral("Calendars.ReadWrite")};
        outlook.tools = ToolPolicy::only(
            names({"search_mail", "read_mail", "list_events", "create_event", "update_event", "delete_event"}),
            eventWrites());

        ServerSpec onedrive;
        onedrive.id = QStringLiteral("onedrive");
        onedrive.name = QStringLiteral("OneDrive");
        onedrive.endpoint = ServerSpec::Endpoint::graph(QStringLiteral("onedrive"));
        onedrive.scopes = {QStringLiteral("Files.Read")};
        // No tool names here: OneDrive gets the general read-only policy, the one a custom server
        // without writes gets.
        onedrive.tools = ToolPolicy::readOnly();

        return ConnectorSpec{QStringLiteral("microsoft"),
                             QStringLiteral("Microsoft"),
                             ConnectorAuth::Microsoft,
                             {outlook, onedrive},
                             QStringLiteral("Outlook mail and calendar, OneDrive"),
                             QStringLiteral("In your browser, pick your work or personal account and click Accept. "
                                            "Some organizations need an admin to approve Quillo first."),
                             false};
    }();
    return spec;
}

// Holds copies of the four specs, in this order; the first call also builds those not yet built.
// Custom servers and planned connectors are not in it.
const QList<ConnectorSpec> &all()
{
    static const QList<ConnectorSpec> list{slack(), github(), google(), microsoft()};
    return list;
}

const QList<PlannedConnector> &planned()
{
    // These entries have no server, sign-in or tools. A connector may have no kind, as Linear
    // shows, so code that groups by kind must cope with an empty set.
    static const QList<PlannedConnector> list{
        {QStringLiteral("figma"),
         QStringLiteral("Figma"),
         QStringLiteral("Shows designs and frames when they come up."),
         {ConnectorKind::Design}},
        {QStringLiteral("posthog"),
         QStringLiteral("PostHog"),
         QStringLiteral("Answers product questions with live analytics."),
         {ConnectorKind::Analytics}},
        {QStringLiteral("linear"),
         QStringLiteral("Linear"),
         QStringLiteral("Finds issues and files new ones from action items."),
         {}},
        {QStringLiteral("notion"),
         QStringLiteral("Notion"),
         QString::fromUtf8("Searches your team\u2019s pages and docs."),
         {ConnectorKind::Files}},
    };
    return list;
}

// The ids must match those in the specs letter for letter. Google and Microsoft count as both mail
// and files, with their calendars under Mail, whose text is "Calendar & mail". Any other id, a
// planned connector's or a custom server's included, gives an empty set.
QSet<ConnectorKind> kinds(const QString &connectorID)
{
    if (connectorID == QLatin1String("google") || connectorID == QLatin1String("microsoft"))
        return {ConnectorKind::Mail, ConnectorKind::Files};
    if (connectorID == QLatin1String("slack"))
        return {ConnectorKind::Chat};
    if (connectorID == QLatin1String("github"))
        return {ConnectorKind::Files};
    return {};
}

QString kindText(ConnectorKind kind)
{
    // No default case, so a compiler that checks enum switches can point out a kind added without
    // a text. The empty string after the switch is for a value outside the enum.
    switch (kind) {
    case ConnectorKind::Mail:
        return QStringLiteral("Calendar & mail");
    case ConnectorKind::Files:
        return QStringLiteral("Files & docs");
    case ConnectorKind::Design:
        return QStringLiteral("Design");
    case ConnectorKind::Analytics:
        return QStringLiteral("Analytics");
    case ConnectorKind::Chat:
        return QStringLiteral("Chat");
    }
    return {};
}

// Kept by hand beside the enum. A kind left out here can't be found by kindFromText, even if
// kindText has a text for it.
QList<ConnectorKind> allKinds()
{
    return {ConnectorKind::Mail, ConnectorKind::Files, ConnectorKind::Design, ConnectorKind::Analytics,
            ConnectorKind::Chat};
}

// The reverse of kindText, found by comparing each kind's text, so the texts must stay different
// from one another. The match is exact: "Chat" gives Chat, while "chat" or an empty text gives
// nothing.
std::optional<ConnectorKind> kindFromText(const QString &text)
{
    for (ConnectorKind kind : allKinds()) {
        if (kindText(kind) == text)
            return kind;
    }
    return std::nullopt;
}

} // namespace Catalog
