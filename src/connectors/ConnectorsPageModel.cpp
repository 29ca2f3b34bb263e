/*
 * Works out what the connectors page shows from the store's entries, the catalogue's planned
 * connectors, the search text and the kind filter. Results are computed anew on each read rather
 * than cached, so a setter that alters an input emits the one shared changed signal and the view
 * reads again. Store entries are split by connection status into two sections that share one
 * matching rule and one order. Disconnecting takes two steps: a request keeps a copy of the
 * connector's spec, and confirming or cancelling clears it.
 */
#include "connectors/ConnectorsPageModel.h"

#include "connectors/ConnectorLook.h"
#include "connectors/ConnectorStore.h"
#include "platform/base/Text.h"

#include <algorithm>

namespace {

// Position in the fixed order, with unlisted ids sharing one rank after the listed ones: "github"
// gives 2, an unknown id gives 4.
int rank(const QString &id)
{
    static const QStringList order = {QStringLiteral("google"), QStringLiteral("slack"), QStringLiteral("github"),
                                      QStringLiteral("microsoft")};
    const qsizetype at = order.indexOf(id);
    return at < 0 ? int(order.size()) : int(at);
}

bool contains(const QString &text, const QString &query)
{
    return text.contains(query, Qt::CaseInsensitive);
}

} // namespace

ConnectorsPageModel::ConnectorsPageModel(ConnectorStore *store, QObject *parent) : QObject(parent)
{
    setStore(store);
}

void ConnectorsPageModel::setStore(ConnectorStore *store)
{
    if (store == m_store)
        return;
    // Drop the link to the old store first, or its later changes would still refresh this page.
    // Before any store was set the handle is empty and this does nothing.
    QObject::disconnect(m_storeChanges);
    m_store = store;
    if (store)
        m_storeChanges = QObject::connect(store, &ConnectorStore::entriesChanged, this, &ConnectorsPageModel::changed);
    emit changed();
}

void ConnectorsPageModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    // Kept as typed, spaces included; they are stripped only for matching, so the query property
    // reads back just what was set.
    m_query = query;
    emit changed();
}

QString ConnectorsPageModel::filter() const
{
    return m_filter ? Catalog::kindText(*m_filter) : QString();
}

void ConnectorsPageModel::setFilter(const QString &kindText)
{
    // When the text yields no kind, the filter is cleared and every kind passes.
    const std::optional<ConnectorKind> kind = Catalog::kindFromText(kindText);
    if (kind == m_filter)
        return;
    m_filter = kind;
    emit changed();
}

void ConnectorsPageModel::setPageTakesConnectors(bool takes)
{
    if (takes == m_pageTakesConnectors)
        return;
    m_pageTakesConnectors = takes;
    emit changed();
}

QString ConnectorsPageModel::trimmedQuery() const
{
    return Text::trimSpaces(m_query);
}

bool ConnectorsPageModel::matches(const ConnectorSpec &spec) const
{
    // Both tests must pass. Kinds are looked up by id in the catalogue, while the query may hit
    // either the displayed name or the blurb, in any letter case.
    if (m_filter && !Catalog::kinds(spec.id).contains(*m_filter))
        return false;
    const QString query = trimmedQuery();
    return query.isEmpty() || contains(ConnectorLook::displayName(spec), query) ||
           contains(ConnectorLook::blurb(spec), query);
}

QList<ConnectorSpec> ConnectorsPageModel::sortedMatching(bool connected) const
{
    QList<ConnectorSpec> specs;
    // The guarded pointer turns null when the store is destroyed, which leaves both sections
    // empty.
    if (!m_store)
        return specs;
    for (const ConnectorStore::Entry &entry : m_store->entries()) {
        if (entry.status.showsConnected() == connected && matches(entry.spec))
            specs.append(entry.spec);
    }
    // The sort is stable, so connectors of equal rank, such as the unlisted ones, keep the store's
    // order.
    std::stable_sort(specs.begin(), specs.end(),
                     [](const ConnectorSpec &a, const ConnectorSpec &b) { return rank(a.id) < rank(b.id); });
    return specs;
}

QStringList ConnectorsPageModel::connectedIDs() const
{
    QStringList ids;
    for (const ConnectorSpec &spec : sortedMatching(true))
        ids.append(spec.id);
    return ids;
}

QStringList ConnectorsPageModel::availableIDs() const
{
    QStringList ids;
    for (const ConnectorSpec &spec : sortedMatching(false))
        ids.append(spec.id);
    return ids;
}

bool ConnectorsPageModel::showsCustomCard() const
{
    // The custom card belongs to no kind, so any kind filter hides it.
    if (m_filter)
        return false;
    const QString query = trimmedQuery();
    return query.isEmpty() || contains(QStringLiteral("Custom connector"), query) ||
           contains(QStringLiteral("Add another tool your team uses with its server URL."), query);
}

QStringList ConnectorsPageModel::plannedIDs() const
{
    const QString query = trimmedQuery();
    QStringList ids;
    for (const PlannedConnector &planned : Catalog::planned()) {
        if (m_filter && !planned.kinds.contains(*m_filter))
            continue;
        if (!query.isEmpty() && !contains(planned.name, query) && !contains(planned.about, query))
            continue;
        ids.append(planned.id);
    }
    return ids;
}

QStringList ConnectorsPageModel::kinds()
{
    QStringList texts;
    for (const ConnectorKind kind : Catalog::allKinds())
        texts.append(Catalog::kindText(kind));
    return texts;
}

QVariantMap ConnectorsPageModel::planned(const QString &id)
{
    for (const PlannedConnector &planned : Catalog::planned()) {
        if (planned.id == id)
            return {{QStringLiteral("id"), planned.id},
                    {QStringLiteral("name"), planned.name},
                    {QStringLiteral("about"), planned.about},
                    {QStringLiteral("logo"), ConnectorLook::logo(planned.id)}};
    }
    return {};
}

QString ConnectorsPageModel::connectedTitle() const
{
    // Counts only the cards that pass the search and filter: with three connected and one
    // matching, the number is 1.
    return QStringLiteral("Connected · ") + QString::number(connectedIDs().size());
}

bool ConnectorsPageModel::showsWarning() const
{
    if (m_pageTakesConnectors || !m_store)
        return false;
    // Checks the whole store, not the filtered sections, so narrowing the page does not hide the
    // warning.
    const QList<ConnectorStore::Entry> &entries = m_store->entries();
    return std::any_of(entries.cbegin(), entries.cend(),
                       [](const ConnectorStore::Entry &entry) { return !entry.tools.isEmpty(); });
}

bool ConnectorsPageModel::showsNoMatch() const
{
    // With no query and no filter the custom card shows, so this turns true only once the page has
    // been narrowed.
    return connectedIDs().isEmpty() && availableIDs().isEmpty() && !showsCustomCard() && plannedIDs().isEmpty();
}

void ConnectorsPageModel::requestDisconnect(const QString &id)
{
    const ConnectorStore::Entry *entry = m_store ? m_store->entry(id) : nullptr;
    if (!entry)
        return;
    // A copy, so the confirmation's texts do not depend on the store's entry staying in place. A
    // second request replaces the first.
    m_disconnecting = entry->spec;
    emit changed();
}

void ConnectorsPageModel::confirmDisconnect()
{
    if (!m_disconnecting)
        return;
    // Copied out because the reset below destroys the spec that holds the id.
    const QString id = m_disconnecting->id;
    // Cleared before the store is called, so a change signalled during the disconnect already
    // finds no confirmation open.
    m_disconnecting.reset();
    if (m_store)
        m_store->disconnect(id);
    emit changed();
}

void ConnectorsPageModel::cancelDisconnect()
{
    if (!m_disconnecting)
        return;
    m_disconnecting.reset();
    emit changed();
}

QString ConnectorsPageModel::confirmTitle() const
{
    if (!m_disconnecting)
        return {};
    if (m_disconnecting->custom)
        return QStringLiteral("Remove ") + m_disconnecting->name + QStringLiteral("?");
    return QStringLiteral("Disconnect ") + ConnectorLook::displayName(*m_disconnecting) + QStringLiteral("?");
}

QString ConnectorsPageModel::confirmMessage() const
{
    return m_disconnecting ? ConnectorLook::disconnectWarning(*m_disconnecting) : QString();
}

QString ConnectorsPageModel::confirmButton() const
{
    if (!m_disconnecting)
        return {};
    return m_disconnecting->custom ? QStringLiteral("Remove") : QStringLiteral("Disconnect");
}

int ConnectorsPageModel::fillers(int cards, int columns)
{
    if (cards <= 0 || columns <= 0 || cards % columns == 0)
        return 0;
    // Five cards in three columns leave two in the last row, so one filler is needed. Full rows
    // returned 0 above; without that check they would give a whole extra row.
    return columns - cards % columns;
}

#include "moc_ConnectorsPageModel.cpp"
