#pragma once

#include <QJsonObject>
#include <QUrl>

// What a speech streamer needs to open one speech-to-text stream.
struct AsrKey
{
    QUrl url;           // the speech service's WebSocket address
    QJsonObject config; // the first message on that socket; holds the key under "api_key"
};
