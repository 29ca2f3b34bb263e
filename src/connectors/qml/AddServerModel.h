#pragma once

#include "connectors/ConnectorError.h"
#include "connectors/ConnectorStore.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

// The add-server sheet's state: the typed fields, whether an add is under way and
// the last failure. An add reads the fields as it starts, so edits made while it
// checks don't reach it; closing the sheet doesn't stop it.
class AddServerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ConnectorStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY changed)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY changed)
    Q_PROPERTY(bool allowWrites READ allowWrites WRITE setAllowWrites NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(QString addLabel READ addLabel NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)

public:
    explicit AddServerModel(QObject *parent = nullptr);

    ConnectorStore *store() const { return m_store; }
    void setStore(ConnectorStore *store);
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString url() const { return m_url; }
    void setUrl(const QString &url);
    QString token() const { return m_token; }
    void setToken(const QString &token);
    bool allowWrites() const { return m_allowWrites; }
    void setAllowWrites(bool allow);
    bool checking() const { return m_checking; }
    // The last failure's text; empty when there is none. It goes with the next
    // Add, or once what it is about (the name, the address, the token or the
    // checkbox) changes; a server that couldn't be reached, with any change.
    QString error() const { return m_error; }

    // Not while checking, nor before a name or an address has been typed (what
    // is left after trimming spaces and tabs); a missing one is then refused in
    // words, as every other fault is.
    bool canAdd() const;
    // "Checking…" while an add is under way, else "Add".
    QString addLabel() const;
    QString explanation() const;

    // Starts an add when canAdd; `added` with the new connector's id when it lands.
    Q_INVOKABLE void add();

signals:
    void storeChanged();
    void changed();
    void added(const QString &serverID);

private:
    static QCoro::Task<> run(QPointer<AddServerModel> self, QPointer<ConnectorStore> store, QString name, QString url,
                             QString token, bool allowWrites);
    void setField(QString &field, const QString &value);
    // The typed thing changed: an error about it goes.
    void mended(AddServerError::Field field);

    QPointer<ConnectorStore> m_store;
    QString m_name;
    QString m_url;
    QString m_token; // typed by the presenter; never logged
    bool m_allowWrites = false;
    bool m_checking = false;
    QString m_error;
    std::optional<AddServerError::Field> m_errorField;
};
