#pragma once

#include "tools/MCPTool.h"
#include "tools/MCPToolResult.h"

#include "platform/net/Http.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

// Every tool back end (an MCP server, the Graph tools, the calendar tools) sits
// behind this. Callers hold it through std::shared_ptr<ToolServer> only; an
// implementation keeps itself alive while one of its calls is in flight, so an
// owner may drop it mid-call.
//
// Both operations throw MCPError for failures the server reported or its answer
// showed; the HTTP path's TransportError passes through; anything thrown is a
// KestroError whose message() is the text to show.
class ToolServer
{
public:
    virtual ~ToolServer() = default;

    // The server's tools, in the server's order.
    virtual QCoro::Task<QList<MCPTool>> listTools() = 0;
    // Calls a tool by its own name (not the agent-facing one) with the UTF-8
    // JSON text of one JSON object. An abort ends the call's request in flight
    // (TransportError), so a caller that gave up leaves no request running.
    virtual QCoro::Task<MCPToolResult> callTool(QString name, QByteArray arguments, Http::Abort abort = {}) = 0;
};
