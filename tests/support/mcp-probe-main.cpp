// kestro-mcp-probe: tries the MCP client against a server from the command line.
//
//   kestro-mcp-probe [--token T] [--header NAME:VALUE]... [--call TOOL [--args JSON]]
//                    [--calendar-api BASE [--time-zone ZONE]] URL
//   kestro-mcp-probe --graph outlook|onedrive [--token T] [--time-zone ZONE] [--call ...] GRAPH_ROOT
//
// With --calendar-api the server is Google's calendar tools over the MCP
// endpoint at URL: create_event, update_event and delete_event run on the events
// collection at BASE. With --graph the URL is a Microsoft Graph root (…/v1.0)
// and the tools are the Graph tools of that area. Both work in the time zone
// ZONE (the system's by default).
// Without --call it lists the tools, one line each: name, TAB, "read-only" or
// "writes", TAB, description. With --call it calls that tool without listing and
// prints the result's text. Exit 0 for a result, 2 for a result that reports
// the tool's failure, 1 for a failure (described on stderr). No token or header
// value is ever printed.
#include "platform/base/KestroError.h"
#include "tools/CalendarServer.h"
#include "tools/GraphServer.h"
#include "tools/MCPClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTextStream>

#include <QCoroTask>

namespace {

struct Probe
{
    QUrl url;
    std::optional<QString> token;
    QMap<QString, QString> headers;
    std::optional<QString> call;
    QByteArray arguments = "{}";
    std::optional<GraphServer::Area> graph;
    std::optional<QUrl> calendarApi;
    QTimeZone timeZone = QTimeZone::systemTimeZone();
};

std::shared_ptr<ToolServer> client(const Probe &probe, QNetworkAccessManager &network)
{
    if (probe.graph) {
        return std::make_shared<GraphServer>(*probe.graph, probe.token.value_or(QString()), network, probe.timeZone,
                                             probe.url);
    }
    std::shared_ptr<ToolServer> mcp = std::make_shared<MCPClient>(probe.url, probe.token, probe.headers, network);
    if (probe.calendarApi)
        return std::make_shared<CalendarServer>(mcp, probe.token.value_or(QString()), network, probe.timeZone,
                                                *probe.calendarApi);
    return mcp;
}

QCoro::Task<> run(Probe probe, QNetworkAccessManager &network, int *exitCode, bool *done)
{
    QTextStream out(stdout);
    try {
        const std::shared_ptr<ToolServer> server = client(probe, network);
        if (probe.call) {
            const MCPToolResult result = co_await server->callTool(*probe.call, probe.arguments);
            out << result.text << Qt::endl;
            *exitCode = result.isError ? 2 : 0;
        } else {
            const QList<MCPTool> tools = co_await server->listTools();
            for (const MCPTool &tool : tools) {
                out << tool.name << '\t' << (tool.readOnly ? "read-only" : "writes") << '\t' << tool.description
                    << Qt::endl;
            }
            *exitCode = 0;
        }
    } catch (const KestroError &error) {
        QTextStream(stderr) << "kestro-mcp-probe: " << error.message() << Qt::endl;
        *exitCode = 1;
    }
    *done = true;
    QCoreApplication::exit(*exitCode);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestro-mcp-probe"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists or calls the tools of an MCP server over HTTP"));
    parser.addHelpOption();
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("Bearer token to send."),
                                         QStringLiteral("T"));
    const QCommandLineOption headerOption(
        QStringLiteral("header"), QStringLiteral("Extra header, NAME:VALUE (repeatable)."), QStringLiteral("NAME:VALUE"));
    const QCommandLineOption callOption(QStringLiteral("call"), QStringLiteral("Tool to call instead of listing."),
                                        QStringLiteral("TOOL"));
    const QCommandLineOption argsOption(QStringLiteral("args"), QStringLiteral("The call's arguments, a JSON object."),
                                        QStringLiteral("JSON"));
    const QCommandLineOption graphOption(QStringLiteral("graph"),
                                         QStringLiteral("The Microsoft Graph tools of an area, outlook or onedrive."),
                                         QStringLiteral("AREA"));
    const QCommandLineOption calendarOption(
        QStringLiteral("calendar-api"),
        QStringLiteral("Google's calendar tools over the MCP endpoint, writing to this events collection."),
        QStringLiteral("BASE"));
    const QCommandLineOption zoneOption(QStringLiteral("time-zone"),
                                        QStringLiteral("The calendar tools' time zone (default: the system's)."),
                                        QStringLiteral("ZONE"));
    parser.addOptions({tokenOption, headerOption, callOption, argsOption, graphOption, calendarOption, zoneOption});
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("The server's MCP endpoint."));
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        QTextStream(stderr) << "kestro-mcp-probe: no URL given" << Qt::endl;
        return 1;
    }
    Probe probe;
    probe.url = QUrl::fromUserInput(positional.last());
    if (parser.isSet(tokenOption))
        probe.token = parser.value(tokenOption);
    for (const QString &header : parser.values(headerOption)) {
        const qsizetype colon = header.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            QTextStream(stderr) << "kestro-mcp-probe: a header is NAME:VALUE" << Qt::endl;
            return 1;
        }
        probe.headers.insert(header.left(colon).trimmed(), header.mid(colon + 1).trimmed());
    }
    if (parser.isSet(callOption))
        probe.call = parser.value(callOption);
    if (parser.isSet(argsOption))
        probe.arguments = parser.value(argsOption).toUtf8();
    if (parser.isSet(graphOption)) {
        probe.graph = GraphServer::areaFromText(parser.value(graphOption));
        if (!probe.graph) {
            QTextStream(stderr) << "kestro-mcp-probe: the Graph area is outlook or onedrive" << Qt::endl;
            return 1;
        }
    }
    if (parser.isSet(calendarOption))
        probe.calendarApi = QUrl::fromUserInput(parser.value(calendarOption));
    if (parser.isSet(zoneOption)) {
        probe.timeZone = QTimeZone(parser.value(zoneOption).toUtf8());
        if (!probe.timeZone.isValid()) {
            QTextStream(stderr) << "kestro-mcp-probe: unknown time zone " << parser.value(zoneOption) << Qt::endl;
            return 1;
        }
    }

    QNetworkAccessManager network;
    int exitCode = 1;
    bool done = false;
    run(probe, network, &exitCode, &done);
    if (done)
        return exitCode;
    return app.exec();
}
