#pragma once

#include "meetings/CalendarSource.h"
#include "platform/net/Http.h"
#include "tools/CalendarAPI.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>

class CalendarConnectors;
class Clock;
class QNetworkAccessManager;

// The calendar feed's log category.
Q_DECLARE_LOGGING_CATEGORY(lcCalendar) // "ai.brightloom.kestro.calendar"

// One calendar account the feed can serve: the connector whose credential it
// uses, the scopes that credential must cover, and the provider's requests.
struct CalendarAccount
{
    QString connector;
    QStringList scopes;
    CalendarAPI api;

    // Google's calendar scope. Scopes are names, not addresses: always Google's
    // public host, whatever API origin the build talks to.
    static inline const QString googleCalendarScope = QStringLiteral("https://www.googleapis.com/auth/calendar");

    // The Google connector's calendar, read with the scope of its "calendar" server.
    static const CalendarAccount &google();
    // The Microsoft connector's Outlook calendar.
    static const CalendarAccount &outlook();
    // google, then outlook: the order of the merged events.
    static const QList<CalendarAccount> &all();
};

// The events around now of every connected calendar account, answered at once
// from a cache that refreshes itself in the background: one fetch per account at
// a time, the next 300 s after a success or 60 s after a failure, counted from
// the fetch's end. Fetches start only when someone asks for events. Main thread
// only.
//
// Fetches outlive nothing they use: each holds the feed weakly (it changes
// nothing once the feed is gone) and holds its own share of the network manager,
// which the feed owns, so no request is ever in flight on a deleted manager. A
// feed removed mid-fetch (a disconnect or another account) ends its fetch: the
// request in flight is aborted and none is sent after, so the store's token
// handling (a refresh, a retry) ends there too; it is told apart from a new
// feed by its fetch's number.
class ConnectedCalendars final : public QObject, public CalendarSource
{
    Q_OBJECT

public:
    // The connectors must outlive the feed.
    ConnectedCalendars(CalendarConnectors &connectors, Clock &clock,
                       QList<CalendarAccount> accounts = CalendarAccount::all(), QObject *parent = nullptr);
    ~ConnectedCalendars() override;

    // The accounts whose connector's credential covers their scopes, in order.
    QList<CalendarAccount> connectedAccounts() const;

    bool noneConnected() const override;
    QList<CalendarEvent> events(double now) override;

    // Window and schedule, in seconds.
    static constexpr double windowBefore = 3600;
    static constexpr double windowAfter = 7200;
    static constexpr double refetchAfterSuccess = 300;
    static constexpr double refetchAfterFailure = 60;
    static constexpr int requestTimeoutSeconds = 20;

    // One authorised read of a window: the answer's JSON object. Throws
    // MCPError::unauthorized for a 401, MCPError::http for any other answer that
    // is not a 2xx JSON object (status 0 when it was no HTTP answer), and
    // TransportError as it comes, also for an abort (which sends nothing once
    // it has been aborted).
    static QCoro::Task<QJsonObject> load(QNetworkRequest request, QString token,
                                         std::shared_ptr<QNetworkAccessManager> network, Http::Abort abort = {});

private:
    struct Feed
    {
        QList<CalendarEvent> events;
        std::optional<double> nextFetch;
        std::optional<QString> who;
        quint64 fetching = 0; // the number of the fetch under way; 0 for none
        Http::Abort abort;    // ends the fetch under way
    };

    void fetch(const CalendarAccount &account, double now);
    // Removes the feed and ends its fetch.
    void drop(const QString &connector);
    static QCoro::Task<> runFetch(QPointer<ConnectedCalendars> self, CalendarConnectors *connectors,
                                  CalendarAccount account, QNetworkRequest request, quint64 number,
                                  std::shared_ptr<QNetworkAccessManager> network, Http::Abort abort);
    void fetchEnded(const QString &connector, quint64 number, const std::optional<QList<CalendarEvent>> &events,
                    const QString &failure);

    CalendarConnectors &m_connectors;
    Clock &m_clock;
    const QList<CalendarAccount> m_accounts;
    std::shared_ptr<QNetworkAccessManager> m_network;
    std::map<QString, Feed> m_feeds; // by connector id
    quint64 m_lastFetch = 0;
};
