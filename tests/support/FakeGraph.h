#pragma once

#include "support/FakeHttpServer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>

// Microsoft Graph's mail, drive and calendar endpoints under a root of a
// FakeHttpServer ("/v1.0" in tests, "/graph/v1.0" on the development backend).
// It answers from the lists below, which tests change freely: message search
// and reading, drive search, metadata and content (a 302 to a download address
// on a second server, another origin, as Graph does), the calendar view (times
// in the zone the Prefer header names) and event reading (the same), creation,
// change and deletion. Requests without a bearer token of ours get 401. Scripted
// answers queued on the HTTP server (FakeHttpServer::enqueue) win over all of it.
class FakeGraph : public QObject
{
    Q_OBJECT

public:
    explicit FakeGraph(FakeHttpServer &server, const QString &root = QStringLiteral("/v1.0"), QObject *parent = nullptr);

    // The root as a URL, the base a GraphServer is made with.
    QUrl base() const { return m_server.url(m_root); }
    QString root() const { return m_root; }

    QString token;                       // the one bearer accepted; empty: any non-empty one
    bool onlineMeetings = true;          // false: a new event asking to be online is answered 400
    QList<QJsonObject> messages;         // Graph message objects, bodies as text
    QList<QJsonObject> items;            // drive items
    QHash<QString, QByteArray> contents; // a file's bytes by item id
    QSet<QString> unsized;               // item ids whose download comes chunked, with no length ahead
    QList<QJsonObject> events;           // events with "start" and "end" in UTC
    QJsonObject me;                      // the presenter as a Graph recipient, organiser of new events

    // The requests to the root, in order, each with its target as sent.
    QList<HttpRequest> requests() const;
    // The requests that reached the download server.
    QList<HttpRequest> downloads() const { return m_downloads.requests(); }
    FakeHttpServer &downloadServer() { return m_downloads; }

    // A few messages, files and events around the given day, for the dev run.
    void addSamples(const QDate &today);

    // {"dateTime": "...T...0000000", "timeZone": "UTC"} for a moment.
    static QJsonObject utcTime(const QDateTime &moment);

private:
    HttpResponse handle(const HttpRequest &request);
    HttpResponse messagesAnswer(const HttpRequest &request, const QStringList &segments,
                                const QList<QPair<QString, QString>> &query);
    HttpResponse driveAnswer(const HttpRequest &request, const QStringList &segments,
                             const QList<QPair<QString, QString>> &query);
    HttpResponse calendarAnswer(const HttpRequest &request, const QStringList &segments,
                                const QList<QPair<QString, QString>> &query);
    QJsonObject inZone(QJsonObject event, const QByteArray &prefer) const;

    FakeHttpServer &m_server;
    QString m_root;
    FakeHttpServer m_downloads;
    int m_nextEvent = 1;
};
