#pragma once

#include "tools/EventInput.h"
#include "tools/ToolServer.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <memory>
#include <optional>

class Clock;
class QNetworkAccessManager;
class QNetworkRequest;
struct HttpReply;

// The presenter's Outlook mail and calendar, or their OneDrive files, as a fixed
// set of tools over Microsoft Graph. One server offers one area. Each call sends
// its own requests and keeps nothing; the server never changes after it is made,
// so calls may overlap. Made with std::make_shared only: a call in flight keeps
// the server alive. The network manager and the clock must outlive every call.
// Nothing here logs: tokens, mail, file and event texts pass through it.
class GraphServer final : public ToolServer, public std::enable_shared_from_this<GraphServer>
{
public:
    enum class Area { Outlook, OneDrive };
    // "outlook" or "onedrive", exactly; anything else is none.
    static std::optional<Area> areaFromText(const QString &text);
    static QString areaText(Area area);

    // An input a tool will not act on; the call answers it as an error result.
    // It is a calendar refusal too, so one catch serves both calendars' checks.
    class BadInput : public EventInput::Refusal
    {
    public:
        using EventInput::Refusal::Refusal;
    };

    static inline const QString createDescription = QStringLiteral(
        "Create an event on the presenter's Outlook calendar, online (Teams) where the account allows, and invite the "
        "attendees.");
    static inline const QString updateDescription = QStringLiteral(
        "Change an event the presenter organizes on their Outlook calendar: move it, rename it, invite or remove "
        "guests. Outlook sends the guests the update. Moving only the start keeps its length. For a repeating event, "
        "only the occurrence whose id is given.");
    static inline const QString deleteDescription = QStringLiteral(
        "Cancel an event the presenter organizes on their Outlook calendar. Outlook sends the guests the "
        "cancellation. For a repeating event, only the occurrence whose id is given.");

    static constexpr qsizetype clipLimit = 50000;
    static constexpr qint64 largestFile = 2000000;
    // The most redirects read_file follows from the content address to the file's bytes.
    static constexpr int downloadRedirects = 10;

    // The Graph v1.0 root the build names (Microsoft's public one by default).
    static QUrl defaultBase();

    // token: the connector's access token, empty when it holds none. timeZone:
    // the presenter's, for dates in arguments and for calendar views. clock: for
    // "today" in the calendar listing.
    GraphServer(Area area, QString token, QNetworkAccessManager &network,
                QTimeZone timeZone = QTimeZone::systemTimeZone(), QUrl base = defaultBase(), Clock *clock = nullptr);

    Area area() const { return m_area; }
    // The presenter's zone, in which the tools read and write times.
    QTimeZone timeZone() const { return m_timeZone; }

    QCoro::Task<QList<MCPTool>> listTools() override;
    QCoro::Task<MCPToolResult> callTool(QString name, QByteArray arguments, Http::Abort abort = {}) override;

    struct OwnEvent
    {
        QString path; // "/me/events/<encoded id>"
        QJsonObject event;
    };
    // The event that update_event or delete_event would change, fetched with its
    // times in UTC, when the presenter may change it; otherwise throws BadInput
    // (or MCPError when the lookup failed). Reads only.
    QCoro::Task<OwnEvent> ownEvent(QJsonObject arguments, Http::Abort abort = {});

    // The argument readers and Graph formatters the tools share.
    using QueryItems = QList<QPair<QString, QString>>;
    // Percent-encoding that keeps ASCII letters, digits and "-._~" (and "$" in a key).
    static QByteArray encodedValue(const QString &value);
    static QByteArray encodedKey(const QString &key);
    // The string under the key, trimmed; none when absent, not a string or blank.
    static std::optional<QString> stringArgument(const QString &key, const QJsonObject &arguments);
    // "limit": 10 when absent, else a number or an integer string clamped to 1-25.
    static int limit(const QJsonObject &arguments);
    // A date-time (with an offset, or wall time in the zone), or a date alone
    // meaning the start of that day in the zone; none when absent.
    static std::optional<QDateTime> parseDate(const QString &key, const QJsonObject &arguments, const QTimeZone &zone);
    // The "dateTime" of the object under the key, read as UTC.
    static std::optional<QDateTime> graphDate(const QString &key, const QJsonObject &object);
    // {"dateTime": "yyyy-MM-ddTHH:mm:ss" in UTC, "timeZone": "UTC"}.
    static QJsonObject dateTimeObject(const QDateTime &moment);
    static QString timeOfDay(const QJsonValue &value);
    static QString day(const QJsonValue &value);
    static QString person(const QJsonValue &value);
    static QString recipients(const QJsonObject &object, const QString &key);
    static QString attendeeAddress(const QJsonValue &value);
    static std::optional<EventInput::Times> eventTimes(const QJsonObject &event);
    // At most clipLimit user-perceived characters, with a note of what was cut.
    static QString clip(const QString &text);

private:
    struct Tool
    {
        QString name;
        QString description;
        QJsonObject properties;
        QStringList required;
        bool writes = false;
    };
    static const QList<Tool> &tools(Area area);

    QNetworkRequest request(const QString &path, const QueryItems &items, const QByteArray &prefer) const;
    static QByteArray checkResponse(const HttpReply &reply);
    // Each request of a call goes out under the call's abort.
    QCoro::Task<QByteArray> makeRequest(QString path, QueryItems items, QByteArray prefer, QByteArray method,
                                        Http::Abort abort, QByteArray body = {});
    QCoro::Task<QJsonObject> getJSON(QString path, QueryItems items, Http::Abort abort, QByteArray prefer = {});
    QCoro::Task<QJsonObject> sendJSON(QByteArray method, QString path, QJsonObject object, Http::Abort abort);
    // The path of one item by the id under the key; BadInput for a missing id
    // or one that would read as a dot segment.
    static QString itemPath(const QString &prefix, const QString &id);

    QCoro::Task<QString> searchMail(QJsonObject arguments, Http::Abort abort);
    QCoro::Task<QString> readMail(QJsonObject arguments, Http::Abort abort);
    QCoro::Task<QString> searchFiles(QJsonObject arguments, Http::Abort abort);
    QCoro::Task<QString> readFile(QJsonObject arguments, Http::Abort abort);
    QCoro::Task<std::optional<QByteArray>> download(QString path, Http::Abort abort);
    QCoro::Task<QString> listEvents(QJsonObject arguments, Http::Abort abort);
    QCoro::Task<QString> createEvent(QJsonObject arguments, Http::Abort abort);
    QCoro::Task<QString> updateEvent(QJsonObject arguments, Http::Abort abort);
    QCoro::Task<QString> deleteEvent(QJsonObject arguments, Http::Abort abort);

    const Area m_area;
    const QString m_token;
    QPointer<QNetworkAccessManager> m_network; // may go before a call's later requests
    const QTimeZone m_timeZone;
    const QUrl m_base;
    Clock &m_clock;
};
