#pragma once

#include "connectors/ConnectorStore.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// The company Slack app sheet's state: the client-ID field and the last refusal,
// which goes with any edit of the field.
// Using an ID (or none, for Quillo's own app) hands it to the store, which starts
// Slack's sign-in; the sheet closes unless the store refused it.
class SlackAppSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ConnectorStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(QString clientID READ clientID WRITE setClientID NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canUse READ canUse NOTIFY changed)
    Q_PROPERTY(bool companyAppSet READ companyAppSet NOTIFY changed)

public:
    explicit SlackAppSheetModel(QObject *parent = nullptr);

    ConnectorStore *store() const { return m_store; }
    void setStore(ConnectorStore *store);
    QString clientID() const { return m_clientID; }
    void setClientID(const QString &clientID);
    QString error() const { return m_error; }
    // Something is left of the field after trimming spaces and tabs.
    bool canUse() const;
    // The store holds a company app's client ID ("Use Quillo's App Again" shows).
    bool companyAppSet() const;

    // The sheet is shown: the field takes the stored ID.
    Q_INVOKABLE void fill();
    // Hands the typed ID to the store; true when the sheet may close.
    Q_INVOKABLE bool use();
    // Back to Quillo's own Slack app; true when the sheet may close.
    Q_INVOKABLE bool useQuilloApp();

signals:
    void changed();

private:
    bool setID(const std::optional<QString> &id);

    QPointer<ConnectorStore> m_store;
    QMetaObject::Connection m_storeChanges;
    QString m_clientID;
    QString m_error;
};
