/*
 * Feeds the tools page from the connector store. rows() reduces the store's entries to an id, a
 * plain status and whether sign-in is set up, SetupRules::toolRows turns those into rows, and
 * rowMaps makes them maps for QML. Nothing is cached: the store's entriesChanged is passed on as
 * rowsChanged, which makes QML read the rows again.
 */
#include "setup/ToolsStepModel.h"

#include "connectors/ConnectorLook.h"
#include "connectors/ConnectorStore.h"
#include "setup/SetupServices.h"

ToolsStepModel::ToolsStepModel(QObject *parent) : ToolsStepModel(SetupServices::current(), parent) {}

ToolsStepModel::ToolsStepModel(const SetupServices &services, QObject *parent)
    : ToolsStepModel(services.connectors, services.connectorSetUp, parent)
{
}

ToolsStepModel::ToolsStepModel(ConnectorStore *store, SetUp setUp, QObject *parent)
    : QObject(parent), m_store(store), m_setUp(std::move(setUp))
{
    if (m_store)
        QObject::connect(m_store, &ConnectorStore::entriesChanged, this, &ToolsStepModel::rowsChanged);
}

QList<SetupRules::ToolRow> ToolsStepModel::rows() const
{
    using Status = SetupRules::ToolEntry::Status;
    QList<SetupRules::ToolEntry> entries;
    if (!m_store)
        return {};
    for (const ConnectorStore::Entry &entry : m_store->entries()) {
        const ConnectorStatus &status = entry.status;
        // Stays off for a status that matches none of the four tests below.
        Status plain = Status::off;
        if (status.is<ConnectorStatus::On>())
            plain = Status::on;
        else if (status.is<ConnectorStatus::SigningIn>())
            plain = Status::signingIn;
        else if (status.is<ConnectorStatus::Trouble>())
            plain = Status::trouble;
        else if (status.is<ConnectorStatus::Reconnect>())
            plain = Status::reconnect;
        // A missing m_setUp counts as not set up; it is tested first because calling an empty
        // std::function throws.
        entries.append({entry.spec.id, plain, m_setUp && m_setUp(entry.spec.auth)});
    }
    return SetupRules::toolRows(entries);
}

QVariantList ToolsStepModel::rowMaps() const
{
    // Indexed by the row's control value, so the order must follow that enum's.
    static const char *controls[] = {"connected", "signingIn", "connect"};
    QVariantList maps;
    for (const SetupRules::ToolRow &row : rows()) {
        // Without a store rows() is empty, so m_store is set whenever the loop body runs. The
        // entry is looked up again for its auth, which the row doesn't carry; this relies on
        // toolRows keeping the ids it was given.
        const ConnectorStore::Entry *entry = m_store->entry(row.id);
        maps.append(QVariantMap{{"id", row.id},
                                {"title", row.title},
                                {"detail", row.detail},
                                {"control", QString::fromLatin1(controls[int(row.control)])},
                                {"connectPrimary", row.connectPrimary},
                                {"connectEnabled", row.connectEnabled},
                                {"logo", ConnectorLook::logo(row.id)},
                                {"symbol", ConnectorLook::symbol(entry->spec.auth)}});
    }
    return maps;
}

void ToolsStepModel::connectTool(const QString &id)
{
    if (m_store)
        m_store->connect(id);
}

void ToolsStepModel::cancelSignIn(const QString &id)
{
    if (m_store)
        m_store->cancelSignIn(id);
}

#include "moc_ToolsStepModel.cpp"
