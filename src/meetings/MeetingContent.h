#pragma once

#include "meetings/DidItem.h"
#include "meetings/LegacySection.h"
#include "meetings/MeetingSummary.h"
#include "meetings/TranscriptLine.h"

#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// The read-only view of a meeting's saved state: transcript, summary, older notes
// sections, what the assistant did and the card items. Built in one pass; reading
// never fails and never changes the state. Times are milliseconds since 1970.
struct MeetingContent
{
    std::optional<double> startedAt;
    QList<TranscriptLine> lines;
    std::optional<MeetingSummary> summary;
    QList<LegacySection> sections;
    QList<DidItem> did;   // notes.did when every element is sound, else the card items
    QList<DidItem> cards; // the cards that finished, done or failed
    std::optional<double> notesWrittenAt;
    std::optional<QString> slug;

    MeetingContent() = default;
    explicit MeetingContent(const std::optional<QJsonObject> &state);

    // The written notes as plain text: the summary, else the older sections.
    std::optional<QString> summaryText() const;
    // The line said nearest to `ts`; the earliest one wins a tie.
    std::optional<TranscriptLine> nearestLine(double ts) const;
};

// The time of day without its day-period marker: "3:05" on a 12-hour clock,
// "15:05" on a 24-hour one. `date` is seconds since 1970.
QString clockTime(double date, const QLocale &locale = QLocale(), const QTimeZone &timeZone = QTimeZone::systemTimeZone());
