#pragma once

// The meeting store the benchmarks measure: meetings of about 48 KB each (an
// hour of transcript and a few cards), as a long-time user's store holds them.

#include "meetings/Meeting.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QUuid>

namespace MeetingStoreFixture {

inline constexpr int linesPerMeeting = 360; // about 48 KB of state

// One meeting's page state: `lines` transcript lines and a card every 60.
inline QJsonObject transcriptState(int meeting, int lines = linesPerMeeting)
{
    QJsonArray entries;
    const double start = 1709640000000.0 + meeting * 3600000.0;
    for (int i = 0; i < lines; ++i) {
        entries.append(QJsonObject{
            {"type", "line"},
            {"ts", start + i * 9473.0},
            {"text", QStringLiteral("Speaker %1: so the next thing on the list is the rollout plan for item %2, ok?")
                         .arg(i % 2 ? "them" : "me")
                         .arg(i)},
        });
        if (i % 60 == 0)
            entries.append(QJsonObject{{"type", "card"},
                                       {"id", QStringLiteral("k%1").arg(i)},
                                       {"status", "done"},
                                       {"ts", start + i * 9473.0},
                                       {"title", "Revenue by quarter"}});
    }
    return QJsonObject{
        {"context", QJsonObject{{"startedAt", start}, {"entries", entries}}},
        {"notes", QJsonObject{{"summary", QJsonObject{{"lead", "We agreed on the rollout."}}}}},
        {"stage", QJsonObject{{"cards", QJsonArray{}}}},
    };
}

// `count` meetings an hour apart, each with a full transcript.
inline QList<Meeting> meetings(int count)
{
    QList<Meeting> meetings;
    meetings.reserve(count);
    for (int i = 0; i < count; ++i) {
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.name = QStringLiteral("Meeting %1").arg(i);
        meeting.createdAt = 1709640000.0 + i * 3600.0;
        meeting.updatedAt = meeting.createdAt + 3600.5;
        meeting.state = transcriptState(i);
        meeting.renamedByUser = true;
        meetings.append(meeting);
    }
    return meetings;
}

} // namespace MeetingStoreFixture
