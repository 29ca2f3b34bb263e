#pragma once

#include "tools/CalendarAPI.h"
#include "tools/ToolServer.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <memory>
#include <optional>

class MCPError;
class QNetworkAccessManager;

// The calendar tools of the Google connector: every tool of Google's calendar
// MCP endpoint except its create_event, update_event and delete_event, which run
// here on the Calendar API instead, so a change is checked against the event's
// organizer first and writes with a Meet link and the presenter's time zone.
// Made with std::make_shared only; a call in flight keeps the server alive. The
// network manager must outlive every call. Nothing here logs.
class CalendarServer final : public ToolServer, public std::enable_shared_from_this<CalendarServer>
{
public:
    static const QStringList &ownTools();
    static inline const QString createDescription = QStringLiteral(
        "Create a Google Calendar event on the presenter's primary calendar, with a Google Meet link, and invite the "
        "attendees.");
    static inline const QString updateDescription = QStringLiteral(
        "Change an event the presenter organizes on their primary Google Calendar: move it, rename it, invite or "
        "remove guests. Guests are emailed the change. Moving only the start keeps its length. For a repeating event, "
        "only the occurrence whose id is given.");
    static inline const QString deleteDescription = QStringLiteral(
        "Cancel an event the presenter organizes on their primary Google Calendar. Guests are emailed the "
        "cancellation. For a repeating event, only the occurrence whose id is given.");
    static const QJsonObject &createSchema();
    static const QJsonObject &updateSchema();
    static const QJsonObject &deleteSchema();

    // base: the events collection of the primary calendar.
    CalendarServer(std::shared_ptr<ToolServer> mcp, QString token, QNetworkAccessManager &network,
                   QTimeZone timeZone = QTimeZone::systemTimeZone(), QUrl base = GoogleCalendarAPI::eventsURL());

    // The presenter's zone, in which the tools read and write times.
    QTimeZone timeZone() const { return m_timeZone; }

    QCoro::Task<QList<MCPTool>> listTools() override;
    QCoro::Task<MCPToolResult> callTool(QString name, QByteArray arguments, Http::Abort abort = {}) override;

    struct OwnEvent
    {
        QJsonObject event;
        QUrl url;
    };
    // The event that update_event or delete_event would change, when the
    // presenter may change it; otherwise throws EventInput::Refusal (or MCPError
    // when the lookup failed). Reads only; the ask agent shows the event with it.
    QCoro::Task<OwnEvent> ownEvent(QJsonObject arguments, Http::Abort abort = {});

private:
    struct Answer
    {
        int status = 0;
        QJsonObject body;
        bool ok() const { return status >= 200 && status < 300; }
    };
    QCoro::Task<Answer> send(QByteArray method, QUrl url, std::optional<QJsonObject> body, Http::Abort abort);
    static MCPError googleError(const Answer &answer, const QString &fallback);

    QCoro::Task<QString> createEvent(QJsonObject arguments, Http::Abort abort);
    QCoro::Task<QString> updateEvent(QJsonObject arguments, Http::Abort abort);
    QCoro::Task<QString> deleteEvent(QJsonObject arguments, Http::Abort abort);
    QJsonObject eventTime(const QString &dateTime) const;

    const std::shared_ptr<ToolServer> m_mcp;
    const QString m_token;
    QPointer<QNetworkAccessManager> m_network; // may go before a call's later requests
    const QTimeZone m_timeZone;
    const QUrl m_base;
};
