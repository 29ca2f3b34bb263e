#pragma once

#include "connectors/ConnectorStore.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

// One connector card's rules: its style, trailing control, status area and
// texts, read from the store's entry for `connectorID`. The card's view only
// lays these out; `changed` tells it to read again.
class ConnectorCardModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ConnectorStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(QString connectorID READ connectorID WRITE setConnectorID NOTIFY changed)
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY changed)
    Q_PROPERTY(QString style READ style NOTIFY changed)
    Q_PROPERTY(QString trailing READ trailing NOTIFY changed)
    Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY changed)
    Q_PROPERTY(QString connectTooltip READ connectTooltip NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString blurb READ blurb NOTIFY changed)
    Q_PROPERTY(QString logo READ logo NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString messageTone READ messageTone NOTIFY changed)
    Q_PROPERTY(bool showsActionRow READ showsActionRow NOTIFY changed)
    Q_PROPERTY(QString actionText READ actionText NOTIFY changed)
    Q_PROPERTY(QStringList buttons READ buttons NOTIFY changed)
    Q_PROPERTY(QString disconnectLabel READ disconnectLabel NOTIFY changed)
    Q_PROPERTY(QString allowRestTooltip READ allowRestTooltip NOTIFY changed)
    Q_PROPERTY(QString slackLinkTitle READ slackLinkTitle NOTIFY changed)
    Q_PROPERTY(QString userCode READ userCode NOTIFY changed)
    Q_PROPERTY(bool asksForToken READ asksForToken NOTIFY changed)
    Q_PROPERTY(bool checkingToken READ checkingToken NOTIFY changed)
    Q_PROPERTY(QString tokenError READ tokenError NOTIFY changed)

public:
    // The fixed names of `buttons`.
    static inline const QString copyCode = QStringLiteral("copyCode");
    static inline const QString cancel = QStringLiteral("cancel");
    static inline const QString tryAgain = QStringLiteral("tryAgain");
    static inline const QString signInAgain = QStringLiteral("signInAgain");
    static inline const QString allowRest = QStringLiteral("allowRest");
    static inline const QString disconnect = QStringLiteral("disconnect");
    static inline const QString slackApp = QStringLiteral("slackApp");

    // Without sign-in flows, the store's say whether a kind is set up.
    explicit ConnectorCardModel(QObject *parent = nullptr) : ConnectorCardModel(nullptr, nullptr, parent) {}
    ConnectorCardModel(ConnectorStore *store, SignInFlows *flows, QObject *parent = nullptr);

    ConnectorStore *store() const { return m_store; }
    void setStore(ConnectorStore *store);

    QString connectorID() const { return m_id; }
    void setConnectorID(const QString &id);
    bool hovering() const { return m_hovering; }
    void setHovering(bool hovering);

    // "available", "expired" or "connected".
    QString style() const;
    // "connect" (the button), or the badge: "connected", "expired", "signingIn".
    QString trailing() const;
    bool connectEnabled() const;
    QString connectTooltip() const;
    QString title() const;
    QString blurb() const;
    QString logo() const;
    QString symbol() const;
    // The message line, and "warning" or "danger" for its colour.
    QString message() const;
    QString messageTone() const;
    bool showsActionRow() const;
    QString actionText() const;
    // The action row's buttons, leading to trailing.
    QStringList buttons() const;
    QString disconnectLabel() const;
    QString allowRestTooltip() const;
    QString slackLinkTitle() const;
    QString userCode() const;
    // A custom server signs in again with a token typed on its card, not in a browser.
    bool asksForToken() const;
    bool checkingToken() const { return m_checkingToken; }
    // The last typed token's failure; empty when there is none.
    QString tokenError() const { return m_tokenError; }

    // "Enter ABCD-1234 at github.com/login/device", the code unbreakable and the page
    // with its port; GitHub's web host stands in for a page without one.
    static QString deviceCodeText(const GitHubDeviceCode &code);
    // The account, the company app and the servers not allowed, joined by " · ".
    static QString detailsLine(const ConnectorStore::Entry &entry, bool companySlackApp);

    Q_INVOKABLE void connectNow();
    Q_INVOKABLE void cancelSignIn();
    // Loads the tools again for every connected connector.
    Q_INVOKABLE void reload();
    // Checks and keeps a custom server's new token; tokenAccepted when it landed.
    Q_INVOKABLE void giveToken(const QString &token);

signals:
    void changed();
    void tokenAccepted();

private:
    const ConnectorStore::Entry *entry() const;

    QPointer<ConnectorStore> m_store;
    QList<QMetaObject::Connection> m_storeChanges;
    SignInFlows *m_flows;
    QString m_id;
    bool m_checkingToken = false;
    QString m_tokenError;
    bool m_hovering = false;
};
