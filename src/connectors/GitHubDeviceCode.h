#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

// The code of GitHub's device flow: what the presenter types, where, and how
// long it lasts. The flow (connectors/oauth) names it GitHubDeviceFlow::Code;
// a connector's status keeps it while the presenter types it.
struct GitHubDeviceCode
{
    QString device;      // the device code
    QString user;        // the code the presenter types
    QUrl verification;   // the page where it is typed
    double interval = 5; // seconds between polls
    QDateTime expires;   // UTC

    friend bool operator==(const GitHubDeviceCode &, const GitHubDeviceCode &) = default;
};
