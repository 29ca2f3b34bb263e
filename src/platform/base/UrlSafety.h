#pragma once

#include <QString>
#include <QUrl>

// Plain http and ws only ever go to this machine; everything else must be
// encrypted. One rule for every address the app takes from a setting or a peer.
namespace UrlSafety {

// 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const QString &host);

// https with a host, or http to a loopback host.
bool isSafeHttpURL(const QUrl &url);

// wss with a host, or ws to a loopback host.
bool isSafeWebSocketURL(const QUrl &url);

} // namespace UrlSafety
