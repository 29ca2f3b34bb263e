#pragma once

#include <QString>

#include <optional>

// The call apps and browsers whose use of the microphone counts as a call.
namespace MeetingApps {

// The display name of a known call app, given the identifier the sound system
// reports for a process: an app identifier ("us.zoom.xos"), or on Linux the
// process's binary or desktop id ("zoom", "firefox-esr", "org.mozilla.firefox").
// An identifier matches a row exactly, or as the row's identifier, a dot and a
// suffix; the first matching row wins.
std::optional<QString> appName(const QString &identifier);

} // namespace MeetingApps
