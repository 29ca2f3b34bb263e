/*
 * Turns one store entry into the texts, flags and button names that a connector card shows. The
 * entry is looked up again through entry() on each read, so the store holds the state and the view
 * only has to hear `changed`. That signal is raised by the store's own changes, by the setters
 * here and by a token check. Actions go the other way, to the store under the same id. Several
 * getters test the same status separately, so a change to one state's rules usually touches
 * style(), trailing(), message(), showsActionRow() and buttons() together.
 */
#include "connectors/ConnectorCardModel.h"

#include "connectors/ConnectorLook.h"
#include "connectors/ConnectorsLog.h"
#include "connectors/SignInFlows.h"
#include "platform/base/Detached.h"
#include "platform/base/KestroError.h"

ConnectorCardModel::ConnectorCardModel(ConnectorStore *store, SignInFlows *flows, QObject *parent)
    : QObject(parent), m_flows(flows)
{
    // The setter makes the signal connections; a null store ends there at once, since m_store
    // starts out null.
    setStore(store);
}

void ConnectorCardModel::setStore(ConnectorStore *store)
{
    if (store == m_store)
        return;
    // Only the connections made here are cut, by their handles. The qualified name is needed
    // because this class has a button name called `disconnect`, which hides QObject's function.
    for (const QMetaObject::Connection &connection : std::as_const(m_storeChanges))
        QObject::disconnect(connection);
    m_storeChanges.clear();
    m_store = store;
    if (store) {
        m_storeChanges.append(QObject::connect(store, &ConnectorStore::entriesChanged, this, &ConnectorCardModel::changed));
        m_storeChanges.append(
            QObject::connect(store, &ConnectorStore::slackClientIDChanged, this, &ConnectorCardModel::changed));
    }
    emit changed();
}

void ConnectorCardModel::setConnectorID(const QString &id)
{
    if (id == m_id)
        return;
    m_id = id;
    emit changed();
}

void ConnectorCardModel::setHovering(bool hovering)
{
    // The pointer's position matters to buttons() alone, which shows Disconnect on a plain
    // connected card while hovered.
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    emit changed();
}

// Null without a store or without an entry for the id, so callers test it first. They use the
// pointer within one call and don't keep it. A non-null result also means m_store is set, which
// lets them use m_store unchecked afterwards.
const ConnectorStore::Entry *ConnectorCardModel::entry() const
{
    return m_store ? m_store->entry(m_id) : nullptr;
}

// Signing in looks the same as not connected; trailing() tells the two apart. Trouble and
// Reconnect share one look.
QString ConnectorCardModel::style() const
{
    const ConnectorStore::Entry *e = entry();
    if (!e)
        return QStringLiteral("available");
    if (e->status.is<ConnectorStatus::On>())
        return QStringLiteral("connected");
    if (e->status.is<ConnectorStatus::Trouble>() || e->status.is<ConnectorStatus::Reconnect>())
        return QStringLiteral("expired");
    return QStringLiteral("available");
}

QString ConnectorCardModel::trailing() const
{
    const ConnectorStore::Entry *e = entry();
    if (!e || e->status.is<ConnectorStatus::Off>())
        return QStringLiteral("connect");
    if (e->status.is<ConnectorStatus::Reconnect>())
        return QStringLiteral("expired");
    if (e->status.is<ConnectorStatus::SigningIn>())
        return QStringLiteral("signingIn");
    // Trouble ends up here together with On: the badge still says connected, while style() gives
    // "expired" and message() says the server can't be reached.
    return QStringLiteral("connected");
}

bool ConnectorCardModel::connectEnabled() const
{
    const ConnectorStore::Entry *e = entry();
    if (!e)
        return false;
    // Flows given to the constructor decide before the store's own answer.
    return m_flows ? m_flows->isSetUp(e->spec.auth) : m_store->isSetUp(e->spec.auth);
}

// An id without an entry isn't enabled either, so it gets the same text.
QString ConnectorCardModel::connectTooltip() const
{
    return connectEnabled() ? QString() : QStringLiteral("Not set up in this build of Quillo");
}

QString ConnectorCardModel::title() const
{
    const ConnectorStore::Entry *e = entry();
    return e ? ConnectorLook::displayName(e->spec) : QString();
}

QString ConnectorCardModel::blurb() const
{
    const ConnectorStore::Entry *e = entry();
    return e ? ConnectorLook::blurb(e->spec) : QString();
}

QString ConnectorCardModel::logo() const
{
    // Goes by the id alone, so a logo can be asked for before the store has the entry.
    return ConnectorLook::logo(m_id);
}

QString ConnectorCardModel::symbol() const
{
    const ConnectorStore::Entry *e = entry();
    return ConnectorLook::symbol(e ? e->spec.auth : ConnectorAuth::Token);
}

// The first match wins, so at most one line shows. A sign-in that lasts for this run only is
// tested before an error on the same connected entry and hides it. An entry that is signing in has
// no message.
QString ConnectorCardModel::message() const
{
    const ConnectorStore::Entry *e = entry();
    if (!e)
        return {};
    if (e->status.is<ConnectorStatus::Trouble>())
        return QStringLiteral("Quillo can’t reach ") + title() + QStringLiteral(" right now.");
    if (e->status.is<ConnectorStatus::Reconnect>())
        return e->status.text();
    if (e->status.is<ConnectorStatus::On>() && e->thisRunOnly) {
        if (e->spec.custom)
            return QStringLiteral("The keyring didn’t take the token, so Quillo asks for it again at the next start.");
        return QStringLiteral("Signed in for this run only: the keyring didn’t take the sign-in.");
    }
    if (e->status.is<ConnectorStatus::Off>() && e->error)
        return QStringLiteral("Couldn’t connect: ") + *e->error;
    if (e->status.is<ConnectorStatus::On>() && e->error)
        return QStringLiteral("Couldn’t sign in again: ") + *e->error;
    return {};
}

// A message that isn't empty proves there is an entry, so `e` needs no test of its own below. Off
// has a message only after a failed connect, hence "danger"; the other states still have a
// connection to repair.
QString ConnectorCardModel::messageTone() const
{
    const ConnectorStore::Entry *e = entry();
    if (message().isEmpty())
        return {};
    return e->status.is<ConnectorStatus::Off>() ? QStringLiteral("danger") : QStringLiteral("warning");
}

bool ConnectorCardModel::showsActionRow() const
{
    const ConnectorStore::Entry *e = entry();
    if (!e)
        return false;
    // Has to agree with buttons(): when Off, only a custom server (Remove) and Slack (the
    // company's app) have something to put in the row. In the other states the row stays, even for
    // a connected card whose buttons wait for the pointer.
    if (e->status.is<ConnectorStatus::Off>())
        return e->spec.custom || e->spec.auth == ConnectorAuth::Slack;
    return true;
}

QString ConnectorCardModel::actionText() const
{
    const ConnectorStore::Entry *e = entry();
    if (!e)
        return {};
    // With a device code the user has something to type, so the code and its page come first;
    // otherwise the connector's own hint goes before the general browser text.
    if (const auto *signingIn = std::get_if<ConnectorStatus::SigningIn>(&e->status.value)) {
        if (signingIn->code)
            return deviceCodeText(*signingIn->code);
        return e->spec.signInHint.isEmpty() ? QStringLiteral("Finish signing in in your browser…") : e->spec.signInHint;
    }
    if (e->status.is<ConnectorStatus::On>())
        return detailsLine(*e, e->spec.auth == ConnectorAuth::Slack && m_store->slackClientID().has_value());
    return {};
}

QStringList ConnectorCardModel::buttons() const
{
    const ConnectorStore::Entry *e = entry();
    if (!e)
        return {};
    if (const auto *signingIn = std::get_if<ConnectorStatus::SigningIn>(&e->status.value))
        return signingIn->code ? QStringList{copyCode, cancel} : QStringList{cancel};
    if (e->status.is<ConnectorStatus::Trouble>())
        return {tryAgain, disconnect};
    if (e->status.is<ConnectorStatus::Reconnect>())
        return {signInAgain, disconnect};
    if (e->status.is<ConnectorStatus::Off>()) {
        // The button is named `disconnect` here too, but disconnectLabel() words it "Remove" for a
        // custom server.
        if (e->spec.custom)
            return {disconnect};
        if (e->spec.auth == ConnectorAuth::Slack)
            return {slackApp};
        return {};
    }
    // What is left is a connected entry. With everything allowed the list is empty until the
    // pointer is over the card; with something not allowed it is allowRest, disconnect, hovered or
    // not.
    QStringList on;
    if (!e->notAllowed.isEmpty())
        on.append(allowRest);
    if (m_hovering || !e->notAllowed.isEmpty())
        on.append(disconnect);
    return on;
}

QString ConnectorCardModel::disconnectLabel() const
{
    const ConnectorStore::Entry *e = entry();
    return e && e->spec.custom ? QStringLiteral("Remove") : QStringLiteral("Disconnect");
}

QString ConnectorCardModel::allowRestTooltip() const
{
    const ConnectorStore::Entry *e = entry();
    if (!e || e->notAllowed.isEmpty())
        return {};
    return QStringLiteral("Sign in again and tick ") + e->notAllowed.join(QStringLiteral(", "));
}

QString ConnectorCardModel::slackLinkTitle() const
{
    return m_store && m_store->slackClientID() ? QStringLiteral("Your company’s app…")
                                               : QStringLiteral("Use your company’s app…");
}

// The code as it was given, without the word joiners that deviceCodeText adds for display.
QString ConnectorCardModel::userCode() const
{
    const ConnectorStore::Entry *e = entry();
    if (!e)
        return {};
    const auto *signingIn = std::get_if<ConnectorStatus::SigningIn>(&e->status.value);
    return signingIn && signingIn->code ? signingIn->code->user : QString();
}

QString ConnectorCardModel::deviceCodeText(const GitHubDeviceCode &code)
{
    // The code is read off as one word: a word joiner on either side of its hyphens
    // keeps a narrow line from breaking after them.
    QString user = code.user;
    user.replace(QLatin1Char('-'), QStringLiteral("\u2060-\u2060"));
    // The page as given, its port included (a local server's page is on one); only
    // the scheme and what follows the path are left out.
    QString page = code.verification
                       .adjusted(QUrl::RemoveScheme | QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                       .toString();
    if (code.verification.host().isEmpty())
        page = QStringLiteral("github.com") + code.verification.path();
    else if (page.startsWith(QLatin1String("//")))
        page.remove(0, 2);
    return QStringLiteral("Enter ") + user + QStringLiteral(" at ") + page;
}

// Absent parts leave no stray separator. With an account "work", the company's app and Mail and
// Files refused, the line is "work · your company’s app · Mail, Files not allowed"; with none of
// them it is empty.
QString ConnectorCardModel::detailsLine(const ConnectorStore::Entry &entry, bool companySlackApp)
{
    QStringList parts;
    if (entry.account && !entry.account->isEmpty())
        parts.append(*entry.account);
    if (companySlackApp)
        parts.append(QStringLiteral("your company’s app"));
    if (!entry.notAllowed.isEmpty())
        parts.append(entry.notAllowed.join(QStringLiteral(", ")) + QStringLiteral(" not allowed"));
    return parts.join(QStringLiteral(" · "));
}

void ConnectorCardModel::connectNow()
{
    if (m_store)
        m_store->connect(m_id);
}

void ConnectorCardModel::cancelSignIn()
{
    if (m_store)
        m_store->cancelSignIn(m_id);
}

void ConnectorCardModel::reload()
{
    if (m_store)
        m_store->start();
}

bool ConnectorCardModel::asksForToken() const
{
    const ConnectorStore::Entry *e = entry();
    return e && e->spec.custom;
}

void ConnectorCardModel::giveToken(const QString &token)
{
    // One check at a time: a second token given while the first is being checked is dropped, as is
    // one for a connector that isn't custom.
    if (!m_store || m_checkingToken || !asksForToken())
        return;
    m_checkingToken = true;
    m_tokenError.clear();
    emit changed();
    // The lambda captures nothing and gets everything as parameters, because a coroutine's frame
    // keeps its parameters, while captures would go away with the temporary lambda. The id is a
    // copy, so the token still goes to the right server if the card is given another id meanwhile.
    detached(
        [](QPointer<ConnectorCardModel> self, QPointer<ConnectorStore> store, QString id, QString token) -> QCoro::Task<> {
            QString failure;
            try {
                co_await store->replaceToken(std::move(id), std::move(token));
            } catch (const KestroError &error) {
                failure = error.message();
            }
            // The card may have been closed while the server was asked; the store has done its
            // part by then.
            if (!self)
                co_return;
            self->m_checkingToken = false;
            self->m_tokenError = failure;
            // The flag and the error are set before either signal, so a listener to tokenAccepted
            // finds the check already over.
            emit self->changed();
            if (failure.isEmpty())
                emit self->tokenAccepted();
        }(this, m_store, m_id, token),
        lcConnectors());
}

#include "moc_ConnectorCardModel.cpp"
