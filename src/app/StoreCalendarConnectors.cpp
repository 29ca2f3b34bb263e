/*
 * Answers the calendar feed's questions about connected accounts out of the connector store, which
 * it reaches through a weak pointer. Once the store is gone, no scopes are granted, no account is
 * named and a token run throws an unauthorized error. The two static methods need no store: they
 * build the Google and Outlook accounts from the catalog and the provider roots.
 */
#include "app/StoreCalendarConnectors.h"

#include "connectors/Catalog.h"
#include "connectors/ConnectorStore.h"
#include "connectors/ProviderHosts.h"
#include "tools/MCPError.h"

StoreCalendarConnectors::StoreCalendarConnectors(ConnectorStore &store) : m_store(&store) {}

bool StoreCalendarConnectors::hasScopes(const QString &connector, const QStringList &scopes) const
{
    return m_store && m_store->hasScopes(connector, scopes);
}

std::optional<QString> StoreCalendarConnectors::account(const QString &connector) const
{
    if (!m_store)
        return std::nullopt;
    return m_store->account(connector);
}

QCoro::Task<> StoreCalendarConnectors::withToken(QString connector, TokenOperation operation)
{
    // The store answers a value; the feed's operation hands its outcome back
    // through what it captured.
    const std::function<QCoro::Task<bool>(QString)> run = [operation](QString token) -> QCoro::Task<bool> {
        co_await operation(std::move(token));
        co_return true;
    };
    // Nothing of this object or the store is used after the co_await below, so either may go while
    // the run is suspended.
    QPointer<ConnectorStore> store = m_store;
    if (!store)
        throw MCPError::unauthorized();
    co_await store->withToken<bool>(std::move(connector), run);
}

QStringList StoreCalendarConnectors::calendarScopes()
{
    for (const ServerSpec &server : Catalog::google().servers) {
        if (server.id == QLatin1String("calendar"))
            return server.scopes;
    }
    // A catalog without a "calendar" server gives an empty list, not an error.
    return {};
}

QList<CalendarAccount> StoreCalendarConnectors::accounts()
{
    // The requests go where the tool servers go: the providers' roots of this run.
    CalendarAccount google = CalendarAccount::google();
    google.scopes = calendarScopes();
    google.api = GoogleCalendarAPI::api(GoogleCalendarAPI::eventsURL(ProviderHosts::root(ProviderHosts::Host::Google)));
    CalendarAccount outlook = CalendarAccount::outlook();
    outlook.api = OutlookCalendarAPI::api(
        OutlookCalendarAPI::calendarViewURL(ProviderHosts::root(ProviderHosts::Host::Graph)));
    return {google, outlook};
}
