#pragma once

#include "support/FakeHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QObject>

#include <deque>
#include <optional>

class FakeMcpServer;

// The events of one Google calendar (Calendar API v3) in memory, on a
// FakeHttpServer route: list (GET on the collection, with timeMin, timeMax, q,
// orderBy=startTime and maxResults), insert (POST; an event asking for a
// conference gets a Meet link), get, patch and delete (by id below the
// collection). A deleted event stays behind as "cancelled": get still answers it,
// the list leaves it out, and a second delete is answered 410. Failures come in
// Google's error form. Every request stays in the HTTP server's log.
class FakeGoogleCalendar : public QObject
{
    Q_OBJECT

public:
    FakeGoogleCalendar(FakeHttpServer &server,
                       const QString &path = QStringLiteral("/calendar/v3/calendars/primary/events"),
                       QObject *parent = nullptr);

    // The events collection.
    QUrl url() const { return m_server.url(m_path); }

    QString token;                                           // when set, any other bearer is answered 401
    QList<QJsonObject> events;                               // as stored, deleted ones included, in insertion order
    QString owner = QStringLiteral("presenter@example.org"); // the organizer of inserted events

    // The event with that id, when there is one.
    std::optional<QJsonObject> event(const QString &id) const;
    // Adds an event as the presenter's own unless it names an organizer; gives its id.
    QString add(QJsonObject event);
    // The next requests to the collection are answered with these statuses
    // (401, 403, 404, 410, 500, ...), one each, in Google's error form.
    void failNext(int status);
    // The requests that reached the collection or an event, in order.
    QList<HttpRequest> requests() const;
    // "error": {"code", "message", "errors": [{"domain", "reason", "message"}]}.
    static HttpResponse googleError(int status);

    // Serves Google's calendar MCP tools over this calendar on the MCP server:
    // list_events, search_events and create_event (the last one with the
    // endpoint's own wording, so a client that replaces it can be told apart).
    void serveMcp(FakeMcpServer &mcp);

private:
    HttpResponse handle(const HttpRequest &request);
    HttpResponse list(const HttpRequest &request) const;
    QJsonObject insert(QJsonObject body);
    QList<QJsonObject> window(const QString &timeMin, const QString &timeMax, const QString &query) const;

    FakeHttpServer &m_server;
    QString m_path;
    std::deque<int> m_failures;
    int m_nextId = 1;
};
