#pragma once

#include "connectors/ConnectorAuth.h"
#include "connectors/ConnectorStore.h"
#include "setup/SetupRules.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

#include <functional>

struct SetupServices;

// The onboarding tools page's connector rows over the connector store: which
// rows show, each one's control, and the Connect and Cancel buttons. Made in
// QML, it takes the store the root object handed over. Main thread only.
class ToolsStepModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Maps of id, title, detail, control ("connected", "signingIn", "connect"),
    // connectPrimary, connectEnabled, logo (an asset name, maybe empty) and
    // symbol (the logo's fallback).
    Q_PROPERTY(QVariantList rows READ rowMaps NOTIFY rowsChanged)
    // The store the rows come from: a row's status lines are read from it as the
    // connector card reads them.
    Q_PROPERTY(ConnectorStore *store READ store CONSTANT)

public:
    using SetUp = std::function<bool(ConnectorAuth)>;

    explicit ToolsStepModel(QObject *parent = nullptr);
    ToolsStepModel(ConnectorStore *store, SetUp setUp, QObject *parent = nullptr);

private:
    ToolsStepModel(const SetupServices &services, QObject *parent);

public:
    ConnectorStore *store() const { return m_store; }
    QList<SetupRules::ToolRow> rows() const;
    QVariantList rowMaps() const;

    Q_INVOKABLE void connectTool(const QString &id);
    Q_INVOKABLE void cancelSignIn(const QString &id);

signals:
    void rowsChanged();

private:
    QPointer<ConnectorStore> m_store;
    SetUp m_setUp;
};
