/*
 * Signs the app in to its backend and sends requests with the resulting device token. The
 * constructor settles the base address and install ID, then loadToken() looks for a stored token;
 * redeem() gets a new one and signOut() drops it. These three overlap across awaits, so each notes
 * or advances m_generation, and a result from an older generation is discarded. send() instead
 * compares the token it sent with the current one before it signs out.
 */
#include "core/Account.h"

#include "core/AccountError.h"
#include "core/Keychain.h"
#include "core/CoreLog.h"
#include "core/KestroIDs.h"
#include "platform/base/Detached.h"
#include "platform/keychain/KeychainLog.h"
#include "platform/base/Preferences.h"
#include "core/WorkerAPI.h"

#include <QPointer>
#include <QUrlQuery>
#include <QUuid>

Account::Account(Preferences &prefs, Keychain &keychain, QNetworkAccessManager &network, QObject *parent)
    : QObject(parent), m_prefs(prefs), m_keychain(keychain), m_network(network)
{
    // Needed before loadToken(), which derives its key in the secret store from this address.
    m_apiBase = WorkerAPI::base(m_prefs);

    // Made once and saved, so later starts register with the same ID.
    const QString installKey = QString::fromLatin1(Preferences::Key::installID);
    if (const auto stored = m_prefs.string(installKey)) {
        m_installID = *stored;
    } else {
        m_installID = KestroIDs::uuidString(QUuid::createUuid());
        m_prefs.setValue(installKey, m_installID);
    }

    // "signing in" until the secret store answers; a store that answers at once
    // (the in-memory one) settles the state before the constructor returns.
    loadToken();
}

QCoro::Task<> Account::loadToken()
{
    // Noted, not advanced: a redeem() or signOut() during the read moves the generation on, and
    // the stored token found here is then ignored.
    const quint64 generation = m_generation;
    QPointer<Account> self(this);
    std::optional<QString> token = co_await m_keychain.read(keychainAccount());
    if (!self || generation != m_generation)
        co_return;
    // An empty entry counts as no token, so m_token never holds an empty string from the store.
    if (token && token->isEmpty())
        token.reset();
    m_token = token;
    qCInfo(lcAccount, "%s for %s", m_token ? "signed in" : "signed out",
           qUtf8Printable(m_apiBase.toString(QUrl::RemoveUserInfo)));
    setState(m_token ? State::SignedIn : State::SignedOut);
}

// The port keeps backends on one host apart: no host with port 8080 gives
// "device-token@local:8080". 443 stands in for a missing port whatever the scheme. Changing this
// format would orphan tokens already stored.
QString Account::keychainAccount(const QUrl &apiBase)
{
    const QString host = apiBase.host().isEmpty() ? QStringLiteral("local") : apiBase.host();
    return QStringLiteral("device-token@%1:%2").arg(host).arg(apiBase.port(443));
}

// Text given with any state but Failed is dropped. A second failure with other words still
// notifies, while the same state and words don't.
void Account::setState(State state, const QString &failureMessage)
{
    const QString message = state == State::Failed ? failureMessage : QString();
    if (state == m_state && message == m_failureMessage)
        return;
    m_state = state;
    m_failureMessage = message;
    emit stateChanged();
}

// The copy in memory goes at once, without waiting for the store's removal. The state is left to
// the caller, which must set it next.
void Account::forgetToken()
{
    detached(m_keychain.remove(keychainAccount()), lcKeychain());
    m_token.reset();
}

// Runs in two awaited steps, the exchange and then the store write, and checks the generation
// after each. If a first call takes generation 1 and a second takes 2, the first one's answer
// finds 1 != 2 and changes nothing. A blank code returns before any of this and leaves the state
// as it was.
QCoro::Task<> Account::redeem(QString code)
{
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        co_return;

    // Only the latest exchange may decide the state; an older answer that comes
    // late is dropped.
    const quint64 generation = ++m_generation;
    setState(State::Redeeming);
    QPointer<Account> self(this);

    QString failure;
    try {
        const QJsonObject answer = co_await WorkerAPI::load(m_network,
                                                            WorkerAPI::registerRequest(m_apiBase, trimmed, m_installID));
        // `self` is tested first because m_generation can't be read once the account is destroyed.
        if (!self || generation != m_generation)
            co_return;
        const QJsonValue token = answer.value(QStringLiteral("token"));
        // A success answer without a usable token ends in the AccountError handler below, as a
        // refusal does.
        if (!token.isString() || token.toString().isEmpty())
            throw AccountError::server(200, QStringLiteral("no token in the answer"));
        Keychain &keychain = m_keychain;
        const QString account = keychainAccount();
        // Stored before it is used: if the write throws, m_token isn't changed and the sign-in
        // ends as Failed.
        co_await keychain.write(token.toString(), account);
        // The entry is left alone while a token is held or a newer exchange runs, since both use
        // this same key and a removal could take out the newer token.
        if (!self || generation != m_generation) {
            // Signed out (or another sign-in began) while the token was being
            // stored: it must not stay in the store.
            if (self && !self->m_token && self->m_state != State::Redeeming)
                detached(keychain.remove(account), lcKeychain());
            co_return;
        }
        m_token = token.toString();
        setState(State::SignedIn);
        qCInfo(lcAccount, "signed in");
        co_return;
    } catch (const AccountError &error) {
        if (!self || generation != m_generation)
            co_return;
        qCCritical(lcAccount, "sign-in failed: %s", qUtf8Printable(error.message()));
        // The backend's own words come first; without any, a code of 404 reads "The invite didn't
        // work (404)."
        if (error.kind() == AccountError::Kind::Server) {
            failure = error.serverMessage().isEmpty() ? QStringLiteral("The invite didn't work (%1).").arg(error.code())
                                                      : error.serverMessage();
        } else {
            failure = QStringLiteral("Can't reach Quillo. Check your internet connection.");
        }
    } catch (const std::exception &error) {
        if (!self || generation != m_generation)
            co_return;
        qCCritical(lcAccount, "sign-in failed: %s", error.what());
        failure = QStringLiteral("Can't reach Quillo. Check your internet connection.");
    }
    setState(State::Failed, failure);
}

void Account::signOut(const std::optional<QString> &reason)
{
    // Makes a pending loadToken() or redeem() drop its result, which could otherwise sign the app
    // in again.
    ++m_generation;
    forgetToken();
    if (reason)
        setState(State::Failed, *reason);
    else
        setState(State::SignedOut);
}

std::optional<QString> Account::inviteCode(const QUrl &url)
{
    if (url.scheme() != QLatin1String("kestro") || url.host() != QLatin1String("invite") || !url.hasQuery())
        return std::nullopt;
    const QUrlQuery query(url);
    // The first "code" decides, even when empty: "code=&code=abc" gives nothing. Values are fully
    // decoded, so "a%2Bb" gives "a+b".
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("code"))
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    return std::nullopt;
}

QCoro::Task<QJsonObject> Account::send(QString path, QJsonObject body, std::chrono::milliseconds timeout, Http::Abort abort)
{
    if (!m_token)
        throw AccountError::signedOut();
    // Copied because m_token may change during the await; the check at the end needs the token
    // this request really carried.
    const QString sentToken = *m_token;
    // Counted before sending, so failed requests have a number too; a call without a token isn't
    // counted.
    const quint64 request = ++m_requestsSent;
    QPointer<Account> self(this);
    try {
        QJsonObject answer = co_await WorkerAPI::load(
            m_network, WorkerAPI::request(m_apiBase, path, sentToken, body, timeout), abort);
        if (self)
            emit self->backendAnswered(request);
        co_return answer;
    } catch (const AccountError &error) {
        // A refusal also shows that the backend was reachable, so it is reported like a success.
        if (self && error.isBackendsAnswer())
            emit self->backendAnswered(request);
        // Only a refused token goes on past the handlers; other errors reach the caller unchanged.
        if (error.kind() != AccountError::Kind::Unauthorized) {
            qCCritical(lcAccount, "%s failed: %s", qUtf8Printable(path), qUtf8Printable(error.message()));
            throw;
        }
    } catch (const KestroError &error) {
        // A request its caller dropped did not fail.
        if (abort.aborted())
            qCInfo(lcAccount, "%s: cancelled", qUtf8Printable(path));
        else
            qCCritical(lcAccount, "%s failed: %s", qUtf8Printable(path), qUtf8Printable(error.message()));
        throw;
    }
    // The backend refused the token. Sign out only when that token is still the
    // one in use: an answer about a token already replaced must not end the new one.
    if (self && self->m_token == sentToken) {
        qCCritical(lcAccount, "%s: token refused, signing out", qUtf8Printable(path));
        self->forgetToken();
        self->setState(State::Failed, QString::fromLatin1(expiredMessage));
    }
    // Thrown even when a newer token is in use: the request isn't repeated with it.
    throw AccountError::signedOut();
}

#include "moc_Account.cpp"
