#pragma once

#include "connectors/ConnectorStore.h"
#include "connectors/OfferedTool.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>

// What the ask session needs of the connectors: the entries with their tools,
// the granted scopes, a read call of an offered tool and a run with a token.
// The app hands in the connector store; tests hand in a scripted one.
class AskConnectors
{
public:
    virtual ~AskConnectors() = default;

    virtual const QList<ConnectorStore::Entry> &entries() const = 0;
    virtual bool hasScopes(const QString &id, const QStringList &scopes) const = 0;
    // Runs one of the offered tools; answers its text or throws. The abort ends
    // the tool's request in flight.
    virtual QCoro::Task<QString> callTool(QString name, QByteArray input, QList<OfferedTool> offered, Http::Abort abort) = 0;
    // Runs the operation with the connector's access token; throws MCPError::unauthorized without one.
    virtual QCoro::Task<QString> withToken(QString id, std::function<QCoro::Task<QString>(QString token)> operation) = 0;
};

// The connector store as the ask session sees it. The store must outlive it.
class StoreConnectors final : public AskConnectors
{
public:
    explicit StoreConnectors(ConnectorStore &store) : m_store(store) {}

    const QList<ConnectorStore::Entry> &entries() const override { return m_store.entries(); }
    bool hasScopes(const QString &id, const QStringList &scopes) const override
    {
        return m_store.hasScopes(id, scopes);
    }
    QCoro::Task<QString> callTool(QString name, QByteArray input, QList<OfferedTool> offered, Http::Abort abort) override
    {
        co_return co_await m_store.callTool(name, input, offered, abort);
    }
    QCoro::Task<QString> withToken(QString id, std::function<QCoro::Task<QString>(QString token)> operation) override
    {
        co_return co_await m_store.withToken<QString>(id, operation);
    }

private:
    ConnectorStore &m_store;
};
