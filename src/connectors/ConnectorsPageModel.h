#pragma once

#include "connectors/Catalog.h"
#include "connectors/ConnectorSpec.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class ConnectorStore;

// The connectors page's rules: the cards' order, the search and kind filters,
// the sections, the warning and the disconnect confirmation. The page's view
// only lays out what this answers; `changed` tells it to read again.
class ConnectorsPageModel : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("connectors/ConnectorStore.h")
    Q_PROPERTY(ConnectorStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(QStringList kinds READ kinds CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(bool pageTakesConnectors READ pageTakesConnectors WRITE setPageTakesConnectors NOTIFY changed)
    Q_PROPERTY(QStringList connectedIDs READ connectedIDs NOTIFY changed)
    Q_PROPERTY(QStringList availableIDs READ availableIDs NOTIFY changed)
    Q_PROPERTY(bool showsCustomCard READ showsCustomCard NOTIFY changed)
    Q_PROPERTY(QStringList plannedIDs READ plannedIDs NOTIFY changed)
    Q_PROPERTY(QString connectedTitle READ connectedTitle NOTIFY changed)
    Q_PROPERTY(bool showsWarning READ showsWarning NOTIFY changed)
    Q_PROPERTY(bool showsNoMatch READ showsNoMatch NOTIFY changed)
    Q_PROPERTY(bool confirming READ confirming NOTIFY changed)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY changed)
    Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY changed)
    Q_PROPERTY(QString confirmButton READ confirmButton NOTIFY changed)

public:
    explicit ConnectorsPageModel(ConnectorStore *store = nullptr, QObject *parent = nullptr);

    ConnectorStore *store() const { return m_store; }
    void setStore(ConnectorStore *store);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    // A kind's text value ("Chat"); empty: every kind.
    QString filter() const;
    void setFilter(const QString &kindText);
    bool pageTakesConnectors() const { return m_pageTakesConnectors; }
    void setPageTakesConnectors(bool takes);

    // The chips' labels after "All", in kind order.
    static QStringList kinds();
    // A planned connector's id, name, about and logo asset; empty for an unknown id.
    Q_INVOKABLE static QVariantMap planned(const QString &id);

    // Connector ids of the cards of each section, in page order.
    QStringList connectedIDs() const;
    QStringList availableIDs() const;
    bool showsCustomCard() const;
    QStringList plannedIDs() const;
    // "Connected · 2".
    QString connectedTitle() const;
    bool showsWarning() const;
    bool showsNoMatch() const;

    // The disconnect confirmation: a card asks, the presenter confirms or not.
    Q_INVOKABLE void requestDisconnect(const QString &id);
    Q_INVOKABLE void confirmDisconnect();
    Q_INVOKABLE void cancelDisconnect();
    bool confirming() const { return m_disconnecting.has_value(); }
    QString disconnecting() const { return m_disconnecting ? m_disconnecting->id : QString(); }
    QString confirmTitle() const;
    QString confirmMessage() const;
    QString confirmButton() const;

    // The empty cells that fill a section's short last row.
    Q_INVOKABLE static int fillers(int cards, int columns);

signals:
    void changed();

private:
    QList<ConnectorSpec> sortedMatching(bool connected) const;
    bool matches(const ConnectorSpec &spec) const;
    QString trimmedQuery() const;

    QPointer<ConnectorStore> m_store;
    QMetaObject::Connection m_storeChanges;
    QString m_query;
    std::optional<ConnectorKind> m_filter;
    bool m_pageTakesConnectors = false;
    std::optional<ConnectorSpec> m_disconnecting;
};
