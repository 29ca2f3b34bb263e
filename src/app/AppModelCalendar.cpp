#include "app/AppModel.h"

#include "app/AppServices.h"
#include "app/StoreCalendarConnectors.h"
#include "meetings/MeetingPrompts.h"
#include "tools/ConnectedCalendars.h"

#include <algorithm>

// The calendar feed the meeting prompts read at every call check, over the
// connector store's credentials and tokens; and the notification access a
// calendar's prompts need.

void AppModel::createCalendar()
{
    m_calendarConnectors = std::make_unique<StoreCalendarConnectors>(*m_connectors);
    m_calendar = std::make_unique<ConnectedCalendars>(*m_calendarConnectors, *m_services.clock,
                                                      StoreCalendarConnectors::accounts());
}

void AppModel::wireCalendar()
{
    // A calendar connector that turns on asks for notification access, once:
    // the prompts of its events are notifications. A second calendar turning on
    // while the first stays on asks nothing more.
    const auto changed = [this] {
        const QList<CalendarAccount> accounts = StoreCalendarConnectors::accounts();
        const bool on = std::any_of(m_connectors->entries().begin(), m_connectors->entries().end(),
                                    [&accounts](const ConnectorStore::Entry &entry) {
                                        return entry.status.is<ConnectorStatus::On>() &&
                                               std::any_of(accounts.begin(), accounts.end(),
                                                           [&entry](const CalendarAccount &account) {
                                                               return account.connector == entry.spec.id;
                                                           });
                                    });
        if (m_calendarOn == on)
            return;
        m_calendarOn = on;
        if (!on || m_prompts->notificationAccess() != MeetingNotifier::Access::notDetermined)
            return;
        QPointer<MeetingPrompts> prompts(m_prompts.get());
        QMetaObject::invokeMethod(
            this,
            [prompts] {
                if (prompts)
                    prompts->requestAccess();
            },
            Qt::QueuedConnection);
    };
    connect(m_connectors.get(), &ConnectorStore::entriesChanged, this, changed);
    changed();
}
