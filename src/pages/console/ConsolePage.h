#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <optional>

// What the console shows: one meeting's page, the connectors page or the settings
// page. QML passes it as text (ConsolePage::text): the meeting's id in upper case,
// "connectors" or "settings"; the empty text is "no page".
struct ConsolePage
{
    enum class Kind { meeting, connectors, settings };

    Kind kind = Kind::meeting;
    QUuid meetingID; // for `meeting` only

    static ConsolePage meeting(const QUuid &id) { return {Kind::meeting, id}; }
    static ConsolePage connectors() { return {Kind::connectors, {}}; }
    static ConsolePage settings() { return {Kind::settings, {}}; }

    bool isMeeting(const QUuid &id) const { return kind == Kind::meeting && meetingID == id; }

    QString text() const;
    static QString text(const std::optional<ConsolePage> &page);
    // None for the empty text and for anything that names no page.
    static std::optional<ConsolePage> fromText(const QString &text);

    friend bool operator==(const ConsolePage &a, const ConsolePage &b)
    {
        return a.kind == b.kind && (a.kind != Kind::meeting || a.meetingID == b.meetingID);
    }
    friend bool operator!=(const ConsolePage &a, const ConsolePage &b) { return !(a == b); }
};

// The case's index first, then a meeting's id.
size_t qHash(const ConsolePage &page, size_t seed = 0) noexcept;
