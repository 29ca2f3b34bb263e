/*
 * Backs a form for a Slack client ID, kept apart from the store's own ID until use() hands it
 * over. Both use() and useQuilloApp() end in setID(), which turns a refusal by the store into
 * m_error and a false result.
 */
#include "connectors/qml/SlackAppSheetModel.h"

#include "platform/base/KestroError.h"
#include "platform/base/Text.h"

SlackAppSheetModel::SlackAppSheetModel(QObject *parent) : QObject(parent) {}

void SlackAppSheetModel::setStore(ConnectorStore *store)
{
    if (store == m_store)
        return;
    // Otherwise the earlier store, if still alive, would go on triggering `changed` here. Before
    // the first store the connection is empty and this does nothing.
    QObject::disconnect(m_storeChanges);
    m_store = store;
    if (store)
        m_storeChanges = QObject::connect(store, &ConnectorStore::slackClientIDChanged, this, &SlackAppSheetModel::changed);
    emit changed();
}

void SlackAppSheetModel::setClientID(const QString &clientID)
{
    if (clientID == m_clientID)
        return;
    m_clientID = clientID;
    // A refusal is about what was typed then; an edit makes it stale.
    m_error.clear();
    emit changed();
}

bool SlackAppSheetModel::canUse() const
{
    return !Text::trimSpaces(m_clientID).isEmpty();
}

bool SlackAppSheetModel::companyAppSet() const
{
    return m_store && m_store->slackClientID().has_value();
}

void SlackAppSheetModel::fill()
{
    setClientID(m_store ? m_store->slackClientID().value_or(QString()) : QString());
}

bool SlackAppSheetModel::use()
{
    return canUse() && setID(m_clientID);
}

bool SlackAppSheetModel::useQuilloApp()
{
    return setID(std::nullopt);
}

bool SlackAppSheetModel::setID(const std::optional<QString> &id)
{
    if (!m_store)
        return false;
    try {
        m_store->setSlackClientID(id);
    } catch (const KestroError &error) {
        m_error = error.message();
        emit changed();
        return false;
    }
    // Nothing is emitted on success: the store's slackClientIDChanged is relayed by the connection
    // from setStore().
    return true;
}

#include "moc_SlackAppSheetModel.cpp"
