#pragma once

#include "support/FakeHttpServer.h"

class FakeGoogleCalendar;
class FakeGraph;

#include <QHash>
#include <QList>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

// The product's backend as far as the app calls it, on a FakeHttpServer: the test
// double of the integration tests and, standalone, the development backend of
// `scripts/run --dev`. Any non-empty invite code redeems but `refusedInviteCode`;
// the device tokens it hands out are the only ones its authorised endpoints accept.
class DevBackend : public QObject
{
    Q_OBJECT

public:
    explicit DevBackend(FakeHttpServer &server, QObject *parent = nullptr);

    // The one invite code the backend refuses (403, with `refusedInviteText`), so
    // a dev run can try a refusal.
    static constexpr const char *refusedInviteCode = "KST-0000-NO";
    static constexpr const char *refusedInviteText = "That invite code isn't valid.";

    FakeHttpServer &server() { return m_server; }
    // Google's calendar under "/google": the Calendar API's primary events at
    // "/google/calendar/v3/calendars/primary/events" and the calendar MCP endpoint
    // at "/google/mcp/v1", with two events in the next two hours of its start.
    FakeGoogleCalendar &googleCalendar() { return *m_googleCalendar; }
    QSet<QString> tokens() const { return m_tokens; }
    // Forgets every token, as if the backend revoked them.
    void revokeAll();

    // Keeps the issued tokens in a file (created 0600, its folder 0700), so a
    // restarted backend still accepts the tokens an app kept. Reads the tokens
    // already there; answers false when the file exists and can't be read.
    bool keepTokensIn(const QString &file);
    // Keeps the published notes the same way, so after a restart each link
    // shows its notes until they are withdrawn.
    bool keepPublishedIn(const QString &file);

    // The bearer token of the request, when the backend issued it.
    bool authorized(const HttpRequest &request) const;
    // 401 for requests without a token of ours, else the handler's answer.
    void onAuthorized(const QByteArray &method, const QString &path, FakeHttpServer::Handler handler);

    // Serves the files of a folder as the backend's stable card bundle:
    // "bundles/stable.json" (the signed envelope) and "bundles/v/<version>/<path>".
    // Signed with the build folder's development key, the one whose public half
    // this build's app trusts. Bundles served earlier stay downloadable. Answers
    // false when the build has no development key or the folder can't be read.
    bool serveBundle(const QString &filesDir, const QString &version, qint64 build);
    // The starter bundle's files as version "dev-<build>", one build above the
    // starter, so a fresh app installs it and picks it.
    bool serveDevelopmentBundle();
    // The version serveBundle last made stable, empty before.
    QString stableBundleVersion() const { return m_stableVersion; }

    // "v1/asr/token": a speech key for the speech service at `url` (a
    // FakeSpeechService), with `apiKey` and a configuration for 16 kHz mono PCM.
    void serveSpeechKeys(const QUrl &url, const QString &apiKey);

    // Plays the connector providers under the development origin's host keys
    // (ProviderURLs, for KESTRO_DEV_PROVIDERS pointing here): Microsoft, Google and
    // Slack sign-ins with PKCE, GitHub's device flow (any code is approved on the
    // second poll), and the relay pages "connect/<service>" that hand the answer on
    // to kestro://oauth/<service> with the query unchanged.
    // It also serves the catalog's MCP hosts under their keys ("/slack/mcp",
    // "/github/mcp/readonly", "/gmail/mcp/v1", "/calendar/mcp/v1", "/drive/mcp/v1"),
    // each with a few of the catalog's read tools.
    void serveProviders();
    // A calendar event the ask agent may change: the server of its tools
    // ("calendar" for Google, "outlook"), its id, title and start as listed.
    struct CalendarEvent
    {
        QString server;
        QString id;
        QString title;
        QString start;
    };
    // The development answer of one ask step: one tool a question, the one that
    // fits it. A question that asks for a change gets the offered write tool of
    // that change, with the arguments the question names (the channel, the
    // repository, a quoted text, the day and time, the event by its title);
    // one about Slack, GitHub, mail, the calendar or files gets a read tool of
    // that topic; then, or when nothing fits, the answer.
    static QJsonObject askAnswer(const QJsonObject &body, const QList<CalendarEvent> &events = {});
    // The events of the backend's own calendars, Google's and Outlook's.
    QList<CalendarEvent> calendarEvents() const;

    // The state a wrap-up ("v1/wrapup") answers with: the given state with a
    // canned summary under "notes", so a dev run shows an ended meeting's summary
    // beside its transcript. The per-meeting wrap-up answers 404.
    static QJsonObject wrappedState(const QJsonObject &state = {});
    // The title every wrap-up gives the notes.
    static QString wrapTitle() { return QStringLiteral("Development check-in"); }
    // Slugs of the notes published and not deleted. Each one's page is at
    // "/n/<slug>" while it stays published.
    QSet<QString> publishedSlugs() const;
    // The next publish answers with this slug rather than a new one, as a
    // backend that promises no slug only once may (the page it names is the
    // new one).
    void giveSlugNext(const QString &slug) { m_nextSlugs.append(slug); }
    // One page per meeting: every publish of a meeting answers the same slug,
    // the page made anew. The body names no meeting; its title stands for it.
    void keepOnePagePerMeeting(bool on) { m_onePagePerMeeting = on; }
    // What the backend holds: its tokens, published notes and ways; restored
    // on another server, the same backend seen anew (a test's app started
    // again from a copy of its folder). The tokens restored are added.
    struct Snapshot
    {
        QSet<QString> tokens;
        QHash<QString, QJsonObject> published;
        QStringList nextSlugs;
        bool onePagePerMeeting = false;
    };
    Snapshot snapshot() const { return {m_tokens, m_published, m_nextSlugs, m_onePagePerMeeting}; }
    void restore(const Snapshot &snapshot);

private:
    void saveTokens() const;
    void savePublished() const;
    static QByteArray notesPage(const QJsonObject &published);
    // An MCP server at the path listing the named tools (name, description); a
    // call answers a line naming the tool.
    void serveCatalogMcp(const QString &path, const QList<QPair<QString, QString>> &tools);

    FakeHttpServer &m_server;
    FakeGoogleCalendar *m_googleCalendar = nullptr;
    QString m_tokensFile;
    QSet<QString> m_tokens;
    FakeGraph *m_graph = nullptr;
    QHash<QString, QJsonObject> m_published; // slug -> the publish request's body
    QString m_publishedFile;
    QStringList m_nextSlugs;
    bool m_onePagePerMeeting = false;
    QByteArray m_stableEnvelope;
    QString m_stableVersion;
    QHash<QString, QByteArray> m_bundleFiles; // "<version>/<path>"
    bool m_bundleRoutes = false;
};
