#pragma once

#include "meetings/CalendarEvent.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QList>
#include <QUuid>

#include <chrono>
#include <optional>

// Decides, from one look at the machine's situation, whether the presenter should
// now be offered to start or continue a meeting's notes. A call is a watched
// virtual camera, or a known call app holding the microphone for 5 s; it is tied
// to the calendar event under way or about to start. Events that start soon are
// offered too when no call is on. The prompter remembers what the presenter turned
// down (for the life of the process) and what was already acted on (until the
// next call), so neither comes back.
//
// A plain value with no clock of its own: times come in with each step, in
// seconds since 1970, the calendar events' time base. Main thread only.
class MeetingPrompter
{
public:
    using Seconds = std::chrono::duration<double>; // the time base's unit
    static constexpr Seconds micHold{5.0};         // a known app on the microphone this long is a call
    static constexpr Seconds callGrace{120.0};     // an ended call is forgotten after this long
    static constexpr Seconds startsWithin{60.0};   // an event this close ahead is current / upcoming
    static constexpr Seconds lookBack{300.0};      // an event started this long ago is still upcoming

    struct Observation
    {
        std::optional<bool> kestroCameraWatched; // only true counts
        QStringList micApps;                     // identifiers of the other processes on the microphone
        bool meetingLive = false;
        QList<CalendarEvent> events;
        QHash<QString, QUuid> resumeForEvent; // event key -> latest meeting of it that is not live

        friend bool operator==(const Observation &, const Observation &) = default;
    };

    struct Prompt
    {
        enum class Reason { startsSoon, inCall };

        QString id; // an event's key, or "call:<n>" for a call without an event
        Reason reason = Reason::startsSoon;
        std::optional<CalendarEvent> event;
        std::optional<QString> app;  // display name of the call app, in-call prompts only
        std::optional<QUuid> resume; // an earlier meeting of the event to continue

        friend bool operator==(const Prompt &, const Prompt &) = default;
    };

    // The prompt due now, or none. Changes the prompter's memory.
    std::optional<Prompt> step(const Observation &observation, double now);
    // The presenter turned the prompt down: it is not raised again in this run.
    void decline(const QString &promptID) { m_declined.insert(promptID); }
    // The prompt was acted on: not raised again until another call starts.
    void cover(const QString &promptID) { m_covered.insert(promptID); }

    const QSet<QString> &declined() const { return m_declined; }
    const QSet<QString> &covered() const { return m_covered; }
    std::optional<double> micHeldSince() const { return m_micHeldSince; }
    // The current call's id ("call:<n>"), also during its grace period.
    std::optional<QString> callID() const;

private:
    struct Call
    {
        QString id;
        std::optional<CalendarEvent> event;
        std::optional<double> endedAt;
    };

    void trackCall(bool active, double t);
    static std::optional<CalendarEvent> currentEvent(const QList<CalendarEvent> &events, double now);
    void attachEvent(const std::optional<CalendarEvent> &event);
    static std::optional<CalendarEvent> upcomingEvent(const QList<CalendarEvent> &events, double now);
    QString callKey() const;

    QSet<QString> m_declined;
    QSet<QString> m_covered;
    std::optional<Call> m_call;
    std::optional<double> m_micHeldSince;
    int m_nextCall = 1;
};
