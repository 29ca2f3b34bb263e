#pragma once

// Where the outside MCP peers are and how Node runs them, for the peer tests.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>

namespace McpPeers {

inline QString folder()
{
    return QStringLiteral(KESTRO_MCP_PEERS);
}

inline QString node()
{
    return QStandardPaths::findExecutable(QStringLiteral("node"));
}

// Why the peers can't run, or empty when they can.
inline QString missing(const QString &script)
{
    if (node().isEmpty())
        return QStringLiteral("no node on PATH: run scripts/install-deps");
    if (!QFileInfo::exists(folder() + QLatin1Char('/') + script))
        return QStringLiteral("no MCP peers in %1: run scripts/mcp-peers <build folder>").arg(folder());
    return {};
}

// Node 18 has no global crypto unless asked; the reference server needs it.
inline QProcessEnvironment environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess check;
    check.start(node(), {QStringLiteral("-e"), QStringLiteral("globalThis.crypto||process.exit(1)")});
    if (!check.waitForFinished(30000) || check.exitCode() != 0) {
        const QString options = environment.value(QStringLiteral("NODE_OPTIONS"));
        environment.insert(QStringLiteral("NODE_OPTIONS"),
                           (options + QStringLiteral(" --experimental-global-webcrypto")).trimmed());
    }
    return environment;
}

inline quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace McpPeers
