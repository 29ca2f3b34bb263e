#pragma once

#include "listening/Speaker.h"

#include <QJsonObject>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <optional>

class Account;

// What a speech streamer needs to open one speech-to-text stream.
struct AsrKey
{
    QUrl url;           // the speech service's WebSocket address
    QJsonObject config; // the first message on that socket; holds the key under "api_key"
};

// The speech key endpoint: one key per speaker, asked of the backend before each
// stream opens.
namespace SpeechKey {

// "v1/asr/token"
QString path();
QJsonObject body(Speaker speaker);

// Reads the backend's answer: "apiKey", "url" (wss, or ws to this machine) and
// "config". Nothing when any is missing or the address is unsafe. The key is
// the speaker's stream's, in place of the one before it.
std::optional<AsrKey> read(const QJsonObject &answer, Speaker speaker);

// Asks the backend for the speaker's key and answers the answer unchanged;
// throws the account's errors (signed out at once without a device token).
QCoro::Task<QJsonObject> fetch(QPointer<Account> account, Speaker speaker);

} // namespace SpeechKey
