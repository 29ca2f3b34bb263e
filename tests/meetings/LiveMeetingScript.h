#pragma once

// The simulated live meeting that tst_meetings_journal's child (kestro-meetingstore-child) runs and the
// test checks: the whole list the store is handed at each step, made from the
// step's number alone, so the test can tell exactly what a step saved.

#include "meetings/Meeting.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QUuid>

namespace LiveMeetingScript {

inline constexpr int others = 20;

inline QUuid meetingID(int index)
{
    return QUuid::createUuidV5(QUuid(QStringLiteral("{6f0b7e0e-3d1c-4c1a-9a43-0d6a3b3f0c11}")),
                               QStringLiteral("meeting %1").arg(index));
}

// Meeting 0 is live; every step changes its state and notes (a save the journal
// takes), and every ninth step also renames one of the others (a save that
// writes the whole store and takes the journal in).
inline QList<Meeting> meetingsAt(int step)
{
    QList<Meeting> meetings;
    Meeting live;
    live.id = meetingID(0);
    live.name = QStringLiteral("Live");
    live.renamedByUser = true;
    live.createdAt = 1750000000;
    live.updatedAt = 1750000000 + step;
    QJsonArray lines;
    for (int i = 0; i < step % 300; ++i)
        lines.append(
            QStringLiteral("Line %1 of step %2: the rollout plan, and who owns which part of it.").arg(i).arg(step));
    live.state = QJsonObject{{"step", step}, {"lines", lines}};
    live.userNotes = QStringLiteral("Notes at step %1").arg(step);
    meetings.append(live);
    for (int index = 1; index <= others; ++index) {
        Meeting meeting;
        meeting.id = meetingID(index);
        meeting.name = QStringLiteral("Meeting %1").arg(index);
        for (int renamed = step - step % 9; renamed > 0; renamed -= 9) {
            if ((renamed / 9) % others + 1 == index) {
                meeting.name = QStringLiteral("Meeting %1, renamed at step %2").arg(index).arg(renamed);
                break;
            }
        }
        meeting.renamedByUser = true;
        meeting.createdAt = 1700000000 - index * 3600;
        meeting.updatedAt = meeting.createdAt + 1800;
        meeting.state = QJsonObject{{"summary", QStringLiteral("Meeting %1 went well.").arg(index)}};
        meetings.append(meeting);
    }
    return meetings;
}

// The list of `step`, keeping each meeting of `before` whose content it still
// has, as the meeting controller keeps the meetings a change leaves alone.
inline QList<Meeting> meetingsAt(int step, const QList<Meeting> &before)
{
    QList<Meeting> meetings = meetingsAt(step);
    for (qsizetype i = 0; i < meetings.size() && i < before.size(); ++i) {
        const Meeting &kept = before.at(i);
        const Meeting &made = meetings.at(i);
        if (kept.id == made.id && kept.name == made.name && kept.updatedAt == made.updatedAt &&
            kept.userNotes == made.userNotes && bool(kept.state) == bool(made.state) &&
            (!kept.state || *kept.state == *made.state))
            meetings[i] = kept;
    }
    return meetings;
}

} // namespace LiveMeetingScript
