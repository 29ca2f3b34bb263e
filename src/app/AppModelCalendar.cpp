#include "app/AppModel.h"

#include "app/AppServices.h"
#include "tools/CalendarConnectors.h"
#include "tools/ConnectedCalendars.h"
#include "tools/MCPError.h"

// The calendar feed the meeting prompts read at every call check, over the
// connectors' credentials and tokens.

namespace {

// The connectors while the app has no connector store: nothing is connected, so
// the feed reports none connected and never fetches.
class NoCalendarConnectors final : public CalendarConnectors
{
public:
    bool hasScopes(const QString &, const QStringList &) const override { return false; }
    std::optional<QString> account(const QString &) const override { return std::nullopt; }
    QCoro::Task<> withToken(QString, TokenOperation) override { throw MCPError::unauthorized(); }
};

} // namespace

void AppModel::createCalendar()
{
    m_calendarConnectors = std::make_unique<NoCalendarConnectors>();
    m_calendar = std::make_unique<ConnectedCalendars>(*m_calendarConnectors, *m_services.clock);
}
