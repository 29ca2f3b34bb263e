#include "app/AppModel.h"

#include "app/AppServices.h"
#include "app/StoreCalendarConnectors.h"
#include "tools/ConnectedCalendars.h"

// The calendar feed the meeting prompts read at every call check, over the
// connector store's credentials and tokens.

void AppModel::createCalendar()
{
    m_calendarConnectors = std::make_unique<StoreCalendarConnectors>(*m_connectors);
    m_calendar = std::make_unique<ConnectedCalendars>(*m_calendarConnectors, *m_services.clock,
                                                      StoreCalendarConnectors::accounts());
}
