/*
 * Builds the line that shows the presenter which calendar event a change would touch. The server's
 * concrete type decides the path: either kind fetches the event through its own ownEvent(), then
 * the title and, if known, the times are put into one text. Google and Outlook differ in the
 * title's key and in how the times are read. Errors from the lookup pass through to the awaiting
 * caller.
 */
#include "tools/EventLookup.h"

#include "tools/CalendarServer.h"
#include "tools/EventInput.h"
#include "tools/GraphServer.h"
#include "tools/MCPError.h"

namespace {

QString titleIn(const QJsonObject &event, const QString &key)
{
    const QJsonValue title = event.value(key);
    if (title.isString() && !title.toString().trimmed().isEmpty())
        return title.toString().trimmed();
    return QStringLiteral("(no title)");
}

// Without times the title stands alone, so an all-day event reads "Weekly sync" with no comma
// after it.
QString shown(const QString &title, const std::optional<EventInput::Times> &times, const QTimeZone &zone)
{
    if (!times)
        return title;
    return title + QStringLiteral(", ") + EventInput::dayText(*times, zone);
}

// An all-day Outlook event carries midnight times that read as no time of day.
std::optional<EventInput::Times> outlookTimes(const QJsonObject &event)
{
    if (event.value(QStringLiteral("isAllDay")) == QJsonValue(true))
        return std::nullopt;
    return GraphServer::eventTimes(event);
}

} // namespace

namespace EventLookup {

QCoro::Task<QString> ownEventText(std::shared_ptr<ToolServer> server, QJsonObject arguments, Http::Abort abort)
{
    if (const std::shared_ptr<CalendarServer> google = std::dynamic_pointer_cast<CalendarServer>(server)) {
        const CalendarServer::OwnEvent own = co_await google->ownEvent(arguments, abort);
        const QTimeZone zone = google->timeZone();
        co_return shown(titleIn(own.event, QStringLiteral("summary")), EventInput::eventTimes(own.event, zone), zone);
    }
    if (const std::shared_ptr<GraphServer> outlook = std::dynamic_pointer_cast<GraphServer>(server)) {
        const GraphServer::OwnEvent own = co_await outlook->ownEvent(arguments, abort);
        co_return shown(titleIn(own.event, QStringLiteral("subject")), outlookTimes(own.event), outlook->timeZone());
    }
    // A null server ends here too, since both casts then give null.
    throw MCPError::badAnswer(QStringLiteral("this server keeps no calendar"));
}

} // namespace EventLookup
