#pragma once

#include "core/AccountError.h"
#include "core/AskStep.h"
#include "core/AsrKey.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <optional>
#include <utility>

class QNetworkAccessManager;
class Preferences;

// The backend client ("the Worker"): where the backend is, how a request to it is
// framed and how its answer is read, plus the body builders and answer decoders
// of every endpoint. It keeps no state; every function may run on any thread.
namespace WorkerAPI {

inline constexpr int defaultTimeout = 15; // seconds

inline constexpr int maxNoteLength = 20000;     // UTF-16 code units of the presenter's notes
inline constexpr int maxToolOutput = 40000;     // characters of one tool result
inline constexpr int maxMessages = 200;         // messages in one ask request
inline constexpr int maxRequestBytes = 400000;  // bytes of the JSON of one ask request's messages

// Sent as the result of a tool call that the presenter declined.
QString declined();

// --- Where the backend is ----------------------------------------------------

// The sources, strongest first: the "apiBase" preference, the address compiled
// into the build, the product's own backend.
struct BaseSources
{
    std::optional<QString> preference;
    std::optional<QString> compiled;
    QString builtIn;
};

// The first source that is present and is an https address, or http to this
// machine; a present source that is not is logged and skipped.
QUrl resolveBase(const BaseSources &sources);
// resolveBase over the preferences and this build's addresses, afresh on each call.
QUrl base(const Preferences &prefs);
// This build's sources below the preference.
BaseSources buildSources(const Preferences &prefs);

// base + path, keeping the base's own path in front, with exactly one slash between.
QUrl appendPath(const QUrl &base, const QString &path);
// The backend's relay page for a provider's OAuth sign-in: base + "connect/" + provider.
QUrl connectURL(const QString &provider, const QUrl &base);

// --- Framing and reading -----------------------------------------------------

struct Request
{
    QNetworkRequest request;
    QByteArray body;
};

// The invite-code exchange: POST "v1/device", 15 s, and the only request without a token.
Request registerRequest(const QUrl &base, const QString &inviteCode, const QString &installID);
// An authorised POST of the JSON body to base + path.
Request request(const QUrl &base, const QString &path, const QString &token, const QJsonObject &body,
                int timeoutSeconds = defaultTimeout);

// Sends the request and answers the answer's JSON object. Throws TransportError
// when no HTTP answer came, AccountError::unauthorized() on 401 and
// AccountError::server for every other answer that is not 200 with an object.
QCoro::Task<QJsonObject> load(QNetworkAccessManager &network, Request request);

// Reads one finished answer (the part of load after the transfer).
// status 0 stands for an answer that was not HTTP.
QJsonObject readAnswer(int status, const QByteArray &body);

// The first n user-perceived characters (grapheme clusters) of the text.
QString firstCharacters(const QString &text, int n);

// The message of a failed answer.
QString errorMessage(const std::optional<QJsonObject> &object, const QByteArray &body);

// --- Endpoints -----------------------------------------------------------------

// "v1/meeting/" + the id in upper case + "/" + the action ("done" or "wrapup").
QString meetingPath(const QUuid &meeting, const QString &action);

// The presenter's notes cut to maxNoteLength code units, never inside a character.
QString truncate(const QString &text);

QJsonObject speechKeyBody(const QString &speaker);
QJsonObject deleteNotesBody(const QString &slug);
QJsonObject meetingWrapBody(const QString &name, const QString &userNotes);
QJsonObject wrapupBody(const QJsonObject &state, const QString &name, const QString &userNotes);
QJsonObject publishBody(const QJsonObject &state, const QString &userNotes, const QString &title);
QJsonObject askBody(const QJsonObject &state, const QJsonArray &messages, const QJsonArray &tools,
                    const QString &userNotes);

struct WrapupAnswer
{
    std::optional<QString> title;
    std::optional<QString> url;
    std::optional<QJsonObject> state;
};
WrapupAnswer wrapupAnswer(const QJsonObject &answer);

struct PublishAnswer
{
    QString url;
    QString slug;
};
std::optional<PublishAnswer> publishAnswer(const QJsonObject &answer);

std::optional<AsrKey> asrKey(const QJsonObject &answer);

std::optional<AskStep> askAnswer(const QJsonObject &answer);
std::optional<AskCall> askCall(const QJsonObject &call);

// --- Messages of the ask conversation ---------------------------------------

QJsonObject userMessage(const QString &question);
QJsonObject assistantText(const QString &answer);
QJsonObject assistantCalls(const QList<AskCall> &calls);
QJsonObject toolResults(const QList<std::pair<AskCall, QString>> &results);

// Whether a message list may be sent: at most maxMessages, and at most
// maxRequestBytes of compact JSON.
bool fits(const QJsonArray &messages);

} // namespace WorkerAPI
