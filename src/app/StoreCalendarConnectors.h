#pragma once

#include "tools/CalendarConnectors.h"
#include "tools/ConnectedCalendars.h"

#include <QList>
#include <QPointer>

class ConnectorStore;

// The calendar feed's view of the connector store: its credentials' scopes and
// accounts, and its token runs with their refresh and sign-out rules. The store
// is held weakly: once it is gone nothing is connected, and a run that resumes
// after that touches nothing of it.
class StoreCalendarConnectors final : public CalendarConnectors
{
public:
    explicit StoreCalendarConnectors(ConnectorStore &store);

    bool hasScopes(const QString &connector, const QStringList &scopes) const override;
    std::optional<QString> account(const QString &connector) const override;
    QCoro::Task<> withToken(QString connector, TokenOperation operation) override;

    // The scopes of the Google connector's "calendar" server in the catalog: what
    // the Google calendar needs of a credential.
    static QStringList calendarScopes();
    // The feed's accounts with the catalog's scopes, their requests on the
    // providers' roots of this run: Google, then Outlook.
    static QList<CalendarAccount> accounts();

private:
    QPointer<ConnectorStore> m_store;
};
