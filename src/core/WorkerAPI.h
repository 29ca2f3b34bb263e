#pragma once

#include "core/AccountError.h"
#include "core/AskStep.h"
#include "platform/net/Http.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class Preferences;

// The backend client ("the Worker"): where the backend is, how a request to it is
// framed and how its answer is read. Each endpoint's body and answer reader lives
// with the subsystem that owns it (listening/SpeechKey.h, meetings/MeetingBackend.h);
// the ask conversation's stay here until the ask subsystem exists. It keeps no
// state; every function may run on any thread.
namespace WorkerAPI {

inline constexpr std::chrono::seconds defaultTimeout{15};

inline constexpr int maxNoteLength = 20000;    // UTF-16 code units of the presenter's notes
inline constexpr int maxToolOutput = 40000;    // characters of one tool result
inline constexpr int maxMessages = 200;        // messages in one ask request
inline constexpr int maxRequestBytes = 400000; // bytes of the JSON of one ask request's messages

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
    std::chrono::milliseconds timeout = defaultTimeout;
};

// The invite-code exchange: POST "v1/device", 15 s, and the only request without a token.
Request registerRequest(const QUrl &base, const QString &inviteCode, const QString &installID);
// An authorised POST of the JSON body to base + path.
Request request(const QUrl &base, const QString &path, const QString &token, const QJsonObject &body,
                std::chrono::milliseconds timeout = defaultTimeout);

// Sends the request through Http::send and answers the answer's JSON object.
// Throws TransportError when no usable HTTP answer came, AccountError::unauthorized() on 401 and
// AccountError::server for every other answer that is not 200 with an object.
// The abort handle, when the caller made one, ends the request in flight.
QCoro::Task<QJsonObject> load(QNetworkAccessManager &network, Request request, Http::Abort abort = {});

// Reads one finished answer (the part of load after the transfer).
// status 0 stands for an answer that was not HTTP.
QJsonObject readAnswer(int status, const QByteArray &body);

// The message of a failed answer.
QString errorMessage(const std::optional<QJsonObject> &object, const QByteArray &body);

// --- What every endpoint shares ---------------------------------------------

// The presenter's notes as every endpoint sends them: cut to maxNoteLength code
// units, then back to the last whole character.
QString truncate(const QString &text);
// Puts the notes, cut, under "userNotes"; empty notes are left out.
void putNotes(QJsonObject &body, const QString &userNotes);

// --- The ask conversation --------------------------------------------------------

QJsonObject askBody(const QJsonObject &state, const QJsonArray &messages, const QJsonArray &tools,
                    const QString &userNotes);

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
