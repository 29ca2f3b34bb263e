#pragma once

#include <QByteArray>
#include <QString>

// One tool as its server lists it.
struct MCPTool
{
    QString name;           // the tool's name at its server, as callTool takes it
    QString description;    // empty when the server gave none
    QByteArray inputSchema; // the UTF-8 JSON text of one JSON object
    bool readOnly = false;  // the tool only reads

    friend bool operator==(const MCPTool &, const MCPTool &) = default;
};
