/*
 * Turns a process identifier into a call app's display name by searching two fixed tables in
 * order, the second only when the first has no match. Nothing is kept between calls, and an
 * unknown identifier gives no name.
 */
#include "meetings/MeetingApps.h"

#include <array>

namespace {

struct Row
{
    const char *identifier;
    const char *name;
};

// The order matters: the first matching row gives the name.
constexpr std::array appRows{
    Row{"us.zoom.xos", "Zoom"},
    Row{"zoom.us.ZoomPresence", "Zoom"},
    Row{"com.microsoft.teams2", "Teams"},
    Row{"com.microsoft.teams", "Teams"},
    Row{"com.cisco.webexmeetingsapp", "Webex"},
    Row{"com.webex.meetingmanager", "Webex"},
    Row{"com.tinyspeck.slackmacgap", "Slack"},
    Row{"com.apple.FaceTime", "FaceTime"},
    Row{"com.google.Chrome", "Chrome"},
    Row{"company.thebrowser.Browser", "Arc"},
    Row{"com.microsoft.edgemac", "Edge"},
    Row{"com.brave.Browser", "Brave"},
    Row{"com.apple.Safari", "Safari"},
    Row{"org.mozilla.firefox", "Firefox"},
};

// The same apps as Linux names them: the process binary the sound server reports
// and the desktop ids of their Flatpak and Snap packages. Tried after the rows
// above, with the same matching.
constexpr std::array linuxRows{
    Row{"zoom", "Zoom"},
    Row{"ZoomLauncher", "Zoom"},
    Row{"us.zoom.Zoom", "Zoom"},
    Row{"teams-for-linux", "Teams"},
    Row{"teams", "Teams"},
    Row{"com.github.IsmaelMartinez.teams_for_linux", "Teams"},
    Row{"webex", "Webex"},
    Row{"CiscoCollabHost", "Webex"},
    Row{"slack", "Slack"},
    Row{"com.slack.Slack", "Slack"},
    Row{"chrome", "Chrome"},
    Row{"google-chrome", "Chrome"},
    Row{"google-chrome-stable", "Chrome"},
    Row{"chromium", "Chrome"},
    Row{"chromium-browser", "Chrome"},
    Row{"org.chromium.Chromium", "Chrome"},
    Row{"msedge", "Edge"},
    Row{"microsoft-edge", "Edge"},
    Row{"microsoft-edge-stable", "Edge"},
    Row{"com.microsoft.Edge", "Edge"},
    Row{"brave", "Brave"},
    Row{"brave-browser", "Brave"},
    Row{"firefox", "Firefox"},
    Row{"firefox-esr", "Firefox"},
    Row{"firefox-bin", "Firefox"},
};

// Case counts in both the exact and the prefix comparison.
bool matches(const QString &identifier, const char *row)
{
    const QLatin1StringView rowId(row);
    if (identifier == rowId)
        return true;
    // The size check keeps the index in range, and the dot stops a longer word from matching.
    // "com.google.Chrome.helper" matches the 17-character Chrome row because character 17 is a
    // dot; "com.microsoft.teams2" fails the "com.microsoft.teams" row, where character 19 is "2".
    return identifier.size() > rowId.size() && identifier.startsWith(rowId) &&
           identifier.at(rowId.size()) == QLatin1Char('.');
}

// A template because the two tables differ in length and so in type.
template <std::size_t N>
std::optional<QString> find(const std::array<Row, N> &rows, const QString &identifier)
{
    for (const Row &row : rows) {
        // Names are read as Latin-1, so a row's text must stay within ASCII to show correctly from
        // a UTF-8 source.
        if (matches(identifier, row.identifier))
            return QString::fromLatin1(row.name);
    }
    return std::nullopt;
}

} // namespace

namespace MeetingApps {

std::optional<QString> appName(const QString &identifier)
{
    if (auto name = find(appRows, identifier))
        return name;
    // Short binary names also take dotted suffixes: "zoom.us" fits no row of the first table but
    // matches "zoom" here.
    return find(linuxRows, identifier);
}

} // namespace MeetingApps
