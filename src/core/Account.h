#pragma once

#include "platform/net/Http.h"

#include <QJsonObject>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class Keychain;
class Preferences;
class QNetworkAccessManager;

// The app's sign-in to the product's backend. An invite code is exchanged for a
// device token, kept in the secret store for the backend that issued it; every later
// backend call goes through send(), and a refused token signs the app out.
// Lives on the main thread.
class Account : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account belongs to the root object")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stateChanged)
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY stateChanged)
    Q_PROPERTY(QUrl apiBase READ apiBase CONSTANT)

public:
    // SigningIn: the device token is still being read from the secret store at start.
    enum class State { Failed, SignedOut, Redeeming, SignedIn, SigningIn };
    Q_ENUM(State)

    static constexpr const char *expiredMessage = "Your Quillo sign-in expired. Enter your invite code again.";

    Account(Preferences &prefs, Keychain &keychain, QNetworkAccessManager &network, QObject *parent = nullptr);

    State state() const { return m_state; }
    // The presenter's text of a Failed state; empty otherwise.
    QString failureMessage() const { return m_failureMessage; }
    bool isSignedIn() const { return m_state == State::SignedIn; }

    QUrl apiBase() const { return m_apiBase; }
    QString installID() const { return m_installID; }
    std::optional<QString> token() const { return m_token; }

    // "device-token@" + host + ":" + port, "local" for no host and 443 for no port.
    static QString keychainAccount(const QUrl &apiBase);
    QString keychainAccount() const { return keychainAccount(m_apiBase); }

    // Exchanges the invite code for a device token; reports only through state.
    QCoro::Task<> redeem(QString code);
    Q_INVOKABLE void redeemCode(const QString &code) { redeem(code); }
    Q_INVOKABLE void signOut() { signOut(std::nullopt); }
    void signOut(const std::optional<QString> &reason);

    // The code an invite link kestro://invite?code=<code> carries (the first
    // "code", decoded), or nothing for any other link. Redeeming it is the
    // shell's call, after asking the presenter.
    static std::optional<QString> inviteCode(const QUrl &url);

    // The authorised POST to the backend. Throws AccountError (signedOut without
    // sending when there is no token, signedOut after a refused token) or the
    // transport's error. `abort`, when the caller made one, drops the request in
    // flight: the send then throws the transport's error.
    QCoro::Task<QJsonObject> send(QString path, QJsonObject body = {},
                                  std::chrono::milliseconds timeout = std::chrono::seconds(15), Http::Abort abort = {});
    // How many requests send() has sent; the next one is this plus one.
    quint64 requestsSent() const { return m_requestsSent; }

signals:
    void stateChanged();
    // The request send() sent as `request` (its count, as requestsSent()
    // told before it) got the backend's own answer, success or not: the
    // backend was reachable when it was sent.
    void backendAnswered(quint64 request);

private:
    void setState(State state, const QString &failureMessage = {});
    void forgetToken();
    QCoro::Task<> loadToken();

    Preferences &m_prefs;
    Keychain &m_keychain;
    QNetworkAccessManager &m_network;
    QUrl m_apiBase;
    QString m_installID;
    std::optional<QString> m_token;
    quint64 m_requestsSent = 0;
    State m_state = State::SigningIn;
    QString m_failureMessage;
    // Moves on with every sign-in and sign-out: an await that comes back to an
    // older generation drops its result.
    quint64 m_generation = 0;
};
