/*
 * Keeps connector credentials and address logins in memory and mirrors them in the keychain, each
 * under its own account name. Memory changes at once; the keychain follows in coroutines that
 * queue per account through m_itemTurns. Every change moves the account's generation on, and work
 * that had to wait compares it with the one it began with, so a late read, write or refresh can't
 * undo something newer. bind() has to come before the restore calls, because an item that names an
 * address is taken only if that address is the one bound to the id. Callers that need a fresh
 * token for the same credential share one request.
 */
#include "connectors/ConnectorCredentials.h"

#include "connectors/ConnectorStoreHelpers.h"
#include "connectors/ConnectorsLog.h"
#include "connectors/SignInFlows.h"
#include "core/Keychain.h"
#include "core/SessionLogSecrets.h"
#include "platform/base/Detached.h"
#include "tools/MCPError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

#include <QCoroFuture>

using ConnectorStoreHelpers::addressPasswordAccount;
using ConnectorStoreHelpers::keychainAccount;

std::optional<AddressLogin> AddressLogin::of(const QUrl &address)
{
    // The user ends at the first raw ":"; an escaped one ("%3A") is the user's own.
    const bool password = address.userInfo(QUrl::FullyEncoded).contains(QLatin1Char(':'));
    // For me:pw@host this gives "me" and "pw"; for a%3Ab@host the user is "a:b" and the password
    // is empty.
    AddressLogin login{address.userName(QUrl::FullyDecoded), password ? address.password(QUrl::FullyDecoded) : QString()};
    // Either half alone is still a login; only an address with neither has none.
    if (login.user.isEmpty() && login.password.isEmpty())
        return std::nullopt;
    return login;
}

QString AddressLogin::basic() const
{
    // User "me" with password "pw" gives "Basic bWU6cHc=". The text is made UTF-8 before base64,
    // so other scripts survive; the base64 itself is plain ASCII.
    return QStringLiteral("Basic ") + QString::fromLatin1((user + QLatin1Char(':') + password).toUtf8().toBase64());
}

ConnectorCredentials::ConnectorCredentials(Keychain &keychain, SignInFlows &flows, QObject *parent)
    : QObject(parent), m_keychain(keychain), m_flows(flows)
{
}

ConnectorCredentials::~ConnectorCredentials() = default;

std::optional<Credential> ConnectorCredentials::credential(const QString &id) const
{
    const auto found = m_held.constFind(id);
    if (found == m_held.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QString> ConnectorCredentials::accessToken(const QString &id) const
{
    const auto found = m_held.constFind(id);
    if (found == m_held.constEnd())
        return std::nullopt;
    return found->accessToken;
}

// Counted per keychain account, so the credential in memory and its stored item share one
// generation.
quint64 ConnectorCredentials::generation(const QString &id) const
{
    return itemGeneration(keychainAccount(id));
}

// Shared by sign-ins, refreshes and restores, so taking an item from the keychain counts as a
// change as well. The new generation is in place before `changed` goes out, and a write still
// waiting with the older credential gives up when it sees it.
void ConnectorCredentials::hold(const QString &id, const Credential &credential)
{
    m_held.insert(id, credential);
    SessionLogSecrets::add({credential.accessToken, credential.refreshToken.value_or(QString())});
    itemChanged(keychainAccount(id));
    emit changed(id);
}

void ConnectorCredentials::bind(const QString &id, const QString &address, Listed listed)
{
    m_addresses.insert(id, address);
    // Decides how fits() judges an item without an address: for an id listed here it is refused,
    // otherwise it passes as Unnamed.
    if (listed == Listed::Here)
        m_listedHere.insert(id);
    else
        m_listedHere.remove(id);
}

ConnectorCredentials::Fits ConnectorCredentials::fits(const QString &id, const QJsonValue &address) const
{
    // No server this version listed had its items written without its address:
    // such an item is a removed server's that the keyring kept.
    if (address.isUndefined())
        return m_listedHere.contains(id) ? Fits::No : Fits::Unnamed;
    // An item that does name an address needs an exact match; if nothing is bound to the id, the
    // answer is No.
    const auto bound = m_addresses.constFind(id);
    return bound != m_addresses.constEnd() && address == QJsonValue(*bound) ? Fits::Yes : Fits::No;
}

QString ConnectorCredentials::credentialText(const QString &id, const Credential &credential) const
{
    const QByteArray encoded = credential.encode();
    const auto bound = m_addresses.constFind(id);
    if (bound == m_addresses.constEnd())
        return QString::fromUtf8(encoded);
    // The address is added beside the credential's own fields. takeCredential decodes this same
    // text with the address still in it, so Credential::decode must go on accepting the extra key.
    QJsonObject item = QJsonDocument::fromJson(encoded).object();
    item.insert(QStringLiteral("address"), *bound);
    return QString::fromUtf8(QJsonDocument(item).toJson(QJsonDocument::Compact));
}

QString ConnectorCredentials::addressLoginText(const QString &id, const AddressLogin &login) const
{
    const QJsonObject item{{QStringLiteral("address"), m_addresses.value(id)},
                           {QStringLiteral("user"), login.user},
                           {QStringLiteral("password"), login.password}};
    return QString::fromUtf8(QJsonDocument(item).toJson(QJsonDocument::Compact));
}

QCoro::Task<> ConnectorCredentials::restoreItems(QStringList ids, QString (*account)(const QString &id), Take take)
{
    QPointer<ConnectorCredentials> self(this);
    // A change while the items are read (a disconnect, a sign-in) is newer than
    // what they say: an item read before a disconnect's delete must not bring
    // its secret back into memory.
    QHash<QString, quint64> before;
    // All generations are noted before the first read, since the last id can change while the
    // first is still being read.
    for (const QString &id : std::as_const(ids))
        before.insert(id, itemGeneration(account(id)));
    for (const QString &id : std::as_const(ids)) {
        const std::optional<QString> text = co_await m_keychain.read(account(id));
        if (!self)
            co_return;
        if (!text || itemGeneration(account(id)) != before.value(id))
            continue;
        // `take` returns a text when the item should be stored again in today's form. The
        // generation is read afresh here because taking the item has just moved it on; the one in
        // `before` would make the rewrite give up. The loop doesn't wait for the rewrite.
        if (const std::optional<QString> again = (this->*take)(id, *text))
            detached(rewrite(account(id), itemGeneration(account(id)), *again), lcConnectors());
    }
}

QCoro::Task<> ConnectorCredentials::restore(QStringList ids)
{
    // A named task: GCC 12 destroys a temporary inside co_await twice.
    QCoro::Task<> reading = restoreItems(std::move(ids), &keychainAccount, &ConnectorCredentials::takeCredential);
    co_await std::move(reading);
}

std::optional<QString> ConnectorCredentials::takeCredential(const QString &id, const QString &text)
{
    // Whatever is already held came from a sign-in or an earlier restore and isn't replaced by the
    // stored item.
    if (m_held.contains(id))
        return std::nullopt;
    const Fits fit = fits(id, QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("address")));
    const std::optional<Credential> credential = Credential::decode(text.toUtf8());
    if (fit == Fits::No || !credential)
        return std::nullopt;
    hold(id, *credential);
    // An older item without an address is written back with the bound one, so that next time it is
    // matched by address.
    if (fit == Fits::Unnamed && m_addresses.contains(id))
        return credentialText(id, *credential);
    return std::nullopt;
}

// Puts the caller at the end of the account's queue and returns the future of the call before it,
// which the caller must await before touching the keychain. When `done` is destroyed at the end of
// the caller's coroutine, its future finishes and the next call goes on, also after an early
// return.
QFuture<void> ConnectorCredentials::takeTurn(const QString &account, QPromise<void> &done)
{
    done.start();
    // None yet: a default future is already over.
    const QFuture<void> before = m_itemTurns.value(account);
    m_itemTurns.insert(account, done.future());
    return before;
}

// `kept` is the generation that `text` belongs to. It is checked before the write, to skip one
// that is out of date, and again after it, since a change may have come while the keychain was
// busy. Replaced is therefore not a failure: the newer change has queued its own call and settles
// what the item holds.
QCoro::Task<ConnectorCredentials::Saved> ConnectorCredentials::write(QString account, quint64 kept, QString text)
{
    QPointer<ConnectorCredentials> self(this);
    Keychain &keychain = m_keychain;
    QPromise<void> done; // ends with this call, and lets the next one go
    QFuture<void> before = takeTurn(account, done);
    co_await before;
    if (!self || itemGeneration(account) != kept)
        co_return Saved::Replaced; // the change since has its own call, after this one
    const bool saved = co_await keychain.write(text, account);
    if (!self || itemGeneration(account) != kept)
        co_return Saved::Replaced;
    co_return saved ? Saved::Yes : Saved::No;
}

QCoro::Task<> ConnectorCredentials::rewrite(QString account, quint64 kept, QString text)
{
    // A named task: GCC 12 destroys a temporary inside co_await twice.
    QCoro::Task<Saved> writing = write(std::move(account), kept, std::move(text));
    co_await std::move(writing); // refused, the item stays as it was, and is taken as it is
}

QCoro::Task<> ConnectorCredentials::remove(QString account)
{
    // Taken out now because the delete goes ahead even if this object is gone after the wait, when
    // m_keychain could no longer be read. There is no generation check either: a newer write
    // queues behind the delete and so has the last word.
    Keychain &keychain = m_keychain;
    QPromise<void> done;
    QFuture<void> before = takeTurn(account, done);
    co_await before;
    co_await keychain.remove(account);
}

void ConnectorCredentials::forgetItem(const QString &account)
{
    // Comes before the delete so that a write still waiting in the queue finds its generation
    // outdated and stores nothing.
    itemChanged(account);
    detached(remove(account), lcConnectors());
}

void ConnectorCredentials::put(const QString &id, const Credential &credential)
{
    hold(id, credential);
    // The write is started as an argument, after hold(), so it carries the generation hold() has
    // just set. `kept` is emitted only once the keychain has the item; a replaced write passes in
    // silence. The credential stays usable in memory even if the keychain refuses it.
    detached(
        [](QPointer<ConnectorCredentials> self, QCoro::Task<Saved> writing, QString id) -> QCoro::Task<> {
            const Saved saved = co_await std::move(writing);
            if (saved == Saved::No)
                qCWarning(lcConnectors, "%s: the credential could not be kept in the secret store",
                          qUtf8Printable(keychainAccount(id)));
            else if (saved == Saved::Yes && self)
                emit self->kept(id);
        }(this, write(keychainAccount(id), generation(id), credentialText(id, credential)), id),
        lcConnectors());
}

// Like put(), but the outcome goes to the caller, with no log line and no `kept` signal.
QCoro::Task<ConnectorCredentials::Saved> ConnectorCredentials::keep(QString id, Credential credential)
{
    hold(id, credential);
    // A named task: GCC 12 destroys a temporary inside co_await twice.
    QCoro::Task<Saved> writing = write(keychainAccount(id), generation(id), credentialText(id, credential));
    co_return co_await std::move(writing);
}

// Memory is cleared first, so accessToken() has nothing to give while the delete waits its turn.
// Unlike forgetAddressLogin, this emits `changed` even if nothing was held.
void ConnectorCredentials::forget(const QString &id)
{
    m_held.remove(id);
    forgetItem(keychainAccount(id));
    emit changed(id);
}

std::optional<AddressLogin> ConnectorCredentials::addressLogin(const QString &id) const
{
    const auto found = m_logins.constFind(id);
    if (found == m_logins.constEnd())
        return std::nullopt;
    return *found;
}

void ConnectorCredentials::holdAddressLogin(const QString &id, const AddressLogin &login)
{
    m_logins.insert(id, login);
    SessionLogSecrets::add(login.password);
    // The login's item has its own account and generation, so a new login doesn't stop a
    // credential's write. Listeners get the same changed(id) for both.
    itemChanged(addressPasswordAccount(id));
    emit changed(id);
}

QCoro::Task<> ConnectorCredentials::restoreAddressLogins(QStringList ids)
{
    // A named task: GCC 12 destroys a temporary inside co_await twice.
    QCoro::Task<> reading = restoreItems(std::move(ids), &addressPasswordAccount, &ConnectorCredentials::takeAddressLogin);
    co_await std::move(reading);
}

std::optional<QString> ConnectorCredentials::takeAddressLogin(const QString &id, const QString &text)
{
    if (m_logins.contains(id))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isObject()) {
        const QJsonObject item = document.object();
        const QJsonValue user = item.value(QStringLiteral("user"));
        const QJsonValue password = item.value(QStringLiteral("password"));
        // Stricter than for credentials: an item in this form is written with an address, so only
        // an exact match is taken.
        if (fits(id, item.value(QStringLiteral("address"))) == Fits::Yes && user.isString() && password.isString())
            holdAddressLogin(id, AddressLogin{user.toString(), password.toString()});
        return std::nullopt;
    }
    // Written before items named their address: the password alone, as the
    // address had it, escapes and all (so never a JSON object); the user is in
    // the address the list keeps.
    if (text.isEmpty() || fits(id, QJsonValue(QJsonValue::Undefined)) == Fits::No)
        return std::nullopt;
    // A stored "p%40ss" becomes "p@ss", and the user comes from the bound address, unescaped in
    // the same way. With no address bound the user is empty, and the item isn't rewritten below.
    const AddressLogin login{QUrl(m_addresses.value(id)).userName(QUrl::FullyDecoded),
                             QUrl::fromPercentEncoding(text.toUtf8())};
    holdAddressLogin(id, login);
    return m_addresses.contains(id) ? std::optional<QString>(addressLoginText(id, login)) : std::nullopt;
}

QCoro::Task<ConnectorCredentials::Saved> ConnectorCredentials::keepAddressLogin(QString id, AddressLogin login)
{
    holdAddressLogin(id, login);
    const QString account = addressPasswordAccount(id);
    // A named task: GCC 12 destroys a temporary inside co_await twice.
    QCoro::Task<Saved> writing = write(account, itemGeneration(account), addressLoginText(id, login));
    co_return co_await std::move(writing);
}

void ConnectorCredentials::forgetAddressLogin(const QString &id)
{
    // The item is deleted in any case, since the keychain may have one that was never restored;
    // `changed` goes out only if a login was in memory.
    const bool held = m_logins.remove(id) > 0;
    forgetItem(addressPasswordAccount(id));
    if (held)
        emit changed(id);
}

QCoro::Task<> ConnectorCredentials::refresh(QString id, ConnectorAuth auth)
{
    QPointer<ConnectorCredentials> self(this);
    const auto found = m_held.constFind(id);
    if (found == m_held.constEnd())
        throw MCPError::unauthorized();
    // The credential this refresh starts from. It decides below whether a running request can be
    // joined, and later whether its result still applies.
    const quint64 from = generation(id);

    Refresh shared = m_refreshes.value(id);
    // Two callers at generation 4 share one request. If a sign-in then makes it 5, a third caller
    // starts its own, because the running one refreshes a credential that is no longer held.
    if (!m_refreshes.contains(id) || shared.from != from) {
        auto promise = std::make_shared<QPromise<RefreshResult>>();
        promise->start();
        shared = Refresh{++m_refreshSerial, from, promise->future()};
        m_refreshes.insert(id, shared);
        detached(runRefresh(m_flows, promise, auth, *found), lcConnectors());
    }
    const RefreshResult result = co_await shared.future;
    if (!self)
        throw MCPError::unauthorized();
    // The entry may belong to a newer refresh by now, so only the one awaited here is removed.
    // Once it is gone, a call after a failure asks again.
    if (m_refreshes.contains(id) && m_refreshes.value(id).serial == shared.serial)
        m_refreshes.remove(id);
    // Every waiter on the shared request gets the same error.
    if (result.error)
        std::rethrow_exception(result.error);
    if (!m_held.contains(id))
        throw MCPError::unauthorized(); // forgotten meanwhile: the new one is dropped
    if (generation(id) != shared.from)
        co_return; // another waiter stored it, or a sign-in replaced it: that one stays
    // The first waiter to get here stores the result, which moves the generation on and sends the
    // others out at the test above.
    put(id, *result.credential);
}

// Uses nothing of the ConnectorCredentials object, only the flows and its own copies, so it can
// finish after that object is gone. The shared pointer keeps the promise alive until then.
QCoro::Task<> ConnectorCredentials::runRefresh(SignInFlows &flows, std::shared_ptr<QPromise<RefreshResult>> promise,
                                               ConnectorAuth auth, Credential credential)
{
    RefreshResult result;
    try {
        result.credential = co_await flows.refresh(auth, std::move(credential));
    } catch (...) {
        // Kept as a value in the result rather than thrown, because this runs detached and the
        // error is meant for the waiters in refresh().
        result.error = std::current_exception();
    }
    // The result goes in before finish(), which wakes the waiters to read it.
    promise->addResult(result);
    promise->finish();
}

#include "moc_ConnectorCredentials.cpp"
