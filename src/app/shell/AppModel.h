#pragma once

#include "Account.h"

#include <QObject>
#include <QQmlEngine>

#include <memory>

struct AppServices;
class SessionLog;

// Lets QML name the account's states (Account.SignedIn, …).
struct AccountForeign
{
    Q_GADGET
    QML_FOREIGN(Account)
    QML_NAMED_ELEMENT(Account)
    QML_UNCREATABLE("The account belongs to the root object")
};

// The root object: creates every long-lived service of the app once, in a fixed
// order, keeps them for the life of the process, republishes their change
// notices so windows observe one object, and wires them together in start().
// Everything here lives on the main thread.
class AppModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Account *account READ account CONSTANT)

public:
    explicit AppModel(AppServices &services, QObject *parent = nullptr);
    ~AppModel() override;

    // The one instance the app made; QML's AppModel singleton is this object.
    static AppModel *shared();
    static AppModel *create(QQmlEngine *, QJSEngine *engine);

    Account *account() const { return m_account.get(); }
    SessionLog &sessionLog() const { return *m_sessionLog; }
    AppServices &services() const { return m_services; }

    // Wires and starts everything. Only the first call does anything.
    void start();
    bool isStarted() const { return m_started; }

signals:
    // Any change of a republished service.
    void changed();

private:
    void republish(QObject *service, const char *signal);

    AppServices &m_services;
    std::unique_ptr<Account> m_account;
    std::unique_ptr<SessionLog> m_sessionLog;
    bool m_started = false;
};
