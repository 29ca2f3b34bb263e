#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

// The GitHub device flow's code as a connector's status shows it while the
// presenter types it. The flow itself lives with the sign-ins.
namespace GitHubDeviceFlow {

struct Code
{
    QString device;      // the device code
    QString user;        // the code the presenter types
    QUrl verification;   // the page where it is typed
    double interval = 5; // seconds between polls
    QDateTime expires;

    friend bool operator==(const Code &, const Code &) = default;
};

} // namespace GitHubDeviceFlow
