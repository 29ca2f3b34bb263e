#pragma once

#include <QString>

// One tool call's answer: a text for an agent to read. A tool that reported its
// own failure still answers (isError set); only transport, server and sign-in
// failures throw.
struct MCPToolResult
{
    QString text;
    bool isError = false;

    friend bool operator==(const MCPToolResult &, const MCPToolResult &) = default;
};
