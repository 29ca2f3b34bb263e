#pragma once

#include "support/FakeHttpServer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <deque>

// An OAuth provider's authorize page and token endpoint on a FakeHttpServer, for
// the sign-in tests and the development backend.
//
// GET <authorize> answers 302 to the request's redirect_uri with a fresh code and
// the request's state (or with the scripted error). POST <token> checks the code
// against the S256 challenge it was issued for, the client ID and the redirect
// URI, and answers tokens; a refresh_token grant checks the refresh token.
// Scripted answers, queued, take the place of the next token answer.
class FakeOAuthProvider : public QObject
{
    Q_OBJECT

public:
    enum class Style {
        Standard, // RFC 6749 answers with an id_token naming the account
        Slack,    // Slack's {"ok": true, "authed_user": {...}, "team": {...}}
    };

    FakeOAuthProvider(FakeHttpServer &server, QString authorizePath, QString tokenPath, Style style = Style::Standard,
                      QObject *parent = nullptr);

    // The backend's relay pages "connect/<service>": a 302 to
    // kestro://oauth/<service> with the query unchanged.
    static void serveRelay(FakeHttpServer &server);

    QUrl authorizeURL() const;
    QUrl tokenURL() const;

    // What the provider grants ("scope" in the answer; none when empty) and the
    // account its id_token names.
    QString grantedScope;
    QString account = QStringLiteral("dev@example.com");
    int expiresIn = 3600;

    // The next authorize request redirects with this error (and description).
    void failNextAuthorize(const QString &error, const QString &description = {});
    // The next token answer is this one instead.
    void queueTokenAnswer(int status, const QJsonObject &answer);

    // Every form the token endpoint received, decoded.
    QList<QHash<QString, QString>> tokenForms() const { return m_forms; }
    // The tokens it issued (for checking that none reaches a log or an error).
    QStringList issuedSecrets() const { return m_secrets; }

private:
    HttpResponse authorize(const HttpRequest &request);
    HttpResponse token(const HttpRequest &request);
    HttpResponse tokens(const QString &clientID);

    FakeHttpServer &m_server;
    QString m_authorizePath;
    QString m_tokenPath;
    Style m_style;
    struct Issued
    {
        QString challenge;
        QString clientID;
        QString redirectURI;
    };
    QHash<QString, Issued> m_codes;
    QHash<QString, QString> m_refreshTokens; // token → client ID
    QString m_nextError;
    QString m_nextErrorDescription;
    std::deque<std::pair<int, QJsonObject>> m_queued;
    QList<QHash<QString, QString>> m_forms;
    QStringList m_secrets;
    int m_serial = 0;
};

// GitHub's device flow and user resource on a FakeHttpServer. Without scripted
// answers a code is approved on its second poll.
class FakeGitHub : public QObject
{
    Q_OBJECT

public:
    FakeGitHub(FakeHttpServer &server, QString webPrefix = {}, QString apiPrefix = {}, QObject *parent = nullptr);

    QUrl deviceCodeURL() const;
    QUrl tokenURL() const;
    QUrl userURL() const;

    // Extra fields of the device-code answer (e.g. "interval"), or a whole
    // answer in its place.
    QJsonObject deviceAnswer;
    QString login = QStringLiteral("octodev");
    // The user resource answers this status (200 gives {"login": login}).
    int userStatus = 200;

    void queueTokenAnswer(const HttpResponse &response);
    int tokenPolls() const;

private:
    FakeHttpServer &m_server;
    QString m_web;
    QString m_api;
    std::deque<HttpResponse> m_queued;
    QSet<QString> m_issuedTokens;
    QHash<QString, int> m_polls; // device code → polls
    int m_serial = 0;
};
