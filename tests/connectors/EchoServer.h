// A tool server with one read tool, "echo", for the connector store's tests: its
// list fails when asked to, and waits while the flag it is given is set.
#pragma once

#include "platform/base/KestroError.h"
#include "tools/ToolServer.h"

#include <QCoroTimer>

#include <chrono>

class EchoServer final : public ToolServer
{
public:
    explicit EchoServer(bool fails, const bool *held = nullptr) : m_fails(fails), m_held(held) {}
    QCoro::Task<QList<MCPTool>> listTools() override
    {
        while (m_held && *m_held)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (m_fails)
            throw KestroError(QStringLiteral("the server answered 500"));
        co_return QList<MCPTool>{MCPTool{QStringLiteral("echo"), QStringLiteral("Says"), R"({"type":"object"})", true}};
    }
    QCoro::Task<MCPToolResult> callTool(QString, QByteArray, Http::Abort) override { co_return MCPToolResult{}; }

private:
    bool m_fails;
    const bool *m_held;
};
