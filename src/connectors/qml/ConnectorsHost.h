#pragma once

#include "connectors/ConnectorStore.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QJSEngine;
class QQmlEngine;

// What the connectors' views take from the app: the one store, whether the card
// page now loaded takes connected tools, and the pages opened in the browser.
// The app makes it and sets it up; QML's ConnectorsHost singleton is that object
// (an empty one, with no store, where no app made one).
class ConnectorsHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(ConnectorStore *store READ store NOTIFY changed)
    Q_PROPERTY(bool pageTakesConnectors READ pageTakesConnectors NOTIFY changed)

public:
    // No default: QML would make its own host instead of asking create() for the app's.
    explicit ConnectorsHost(QObject *parent);
    ~ConnectorsHost() override;

    static ConnectorsHost *shared();
    static ConnectorsHost *create(QQmlEngine *, QJSEngine *);

    ConnectorStore *store() const { return m_store; }
    void setStore(ConnectorStore *store);
    bool pageTakesConnectors() const { return m_pageTakesConnectors; }
    void setPageTakesConnectors(bool takes);

    // Opens a page in the presenter's browser; nothing opens until the app sets it.
    std::function<void(const QUrl &)> openPage;
    // The address the Slack sign-in comes back to (the backend's relay page).
    std::function<QUrl()> slackRedirect;

    // Clears the clipboard, then puts the text on it; an empty text touches nothing.
    Q_INVOKABLE static void copyText(const QString &text);
    // Slack's app-creation page with Quillo's manifest filled in.
    Q_INVOKABLE void openSlackAppPage();
    // Signs a connector in again, as a card's "Sign in again" does.
    Q_INVOKABLE void reconnect(const QString &id);

signals:
    void changed();

private:
    QPointer<ConnectorStore> m_store;
    bool m_pageTakesConnectors = true;
};
