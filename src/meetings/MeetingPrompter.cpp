/*
 * Turns one look at the microphone, camera and calendar into at most one prompt. step() first
 * updates the microphone hold, then the call through trackCall(), then the call's event through
 * attachEvent(), and only then chooses between a prompt for the call and one for an upcoming
 * event. Declined and covered ids are event keys or call ids, so one answer under an event's key
 * silences both kinds of prompt for it.
 */
#include "meetings/MeetingPrompter.h"

#include "meetings/MeetingApps.h"

std::optional<QString> MeetingPrompter::callID() const
{
    if (!m_call)
        return std::nullopt;
    return m_call->id;
}

std::optional<MeetingPrompter::Prompt> MeetingPrompter::step(const Observation &observation, double now)
{
    const double t = now;

    std::optional<QString> callApp;
    for (const QString &identifier : observation.micApps) {
        if ((callApp = MeetingApps::appName(identifier)))
            break;
    }

    // Any known app keeps the hold running, so switching apps without a gap
    // keeps the earlier start.
    if (callApp) {
        if (!m_micHeldSince)
            m_micHeldSince = t;
    } else {
        m_micHeldSince.reset();
    }

    // A watched camera counts as a call at once, with no 5 s hold.
    if (observation.kestroCameraWatched.value_or(false)) {
        trackCall(true, t);
        attachEvent(currentEvent(observation.events, now));
    } else if (!callApp) {
        trackCall(false, t);
    } else {
        // With a hold begun at 100, a step at 104 is no call yet and one at 105 is. The hold start
        // is set here, because callApp is.
        const bool held = Seconds(t - *m_micHeldSince) >= micHold;
        trackCall(held, t);
        if (held)
            attachEvent(currentEvent(observation.events, now));
    }

    if (observation.meetingLive) {
        // A live meeting answers the call it runs beside, so ending the meeting mid-call raises no
        // prompt for that call.
        if (m_call)
            m_covered.insert(callKey());
        return std::nullopt;
    }

    // Also true during the grace period, when the prompt may have no app to name.
    if (m_call) {
        const QString key = callKey();
        if (!m_declined.contains(key) && !m_covered.contains(key)) {
            Prompt prompt;
            prompt.id = key;
            prompt.reason = Prompt::Reason::inCall;
            prompt.event = m_call->event;
            prompt.app = callApp;
            if (m_call->event) {
                const auto it = observation.resumeForEvent.constFind(m_call->event->key);
                if (it != observation.resumeForEvent.constEnd())
                    prompt.resume = *it;
            }
            return prompt;
        }
    }

    const auto upcoming = upcomingEvent(observation.events, now);
    if (!upcoming || m_declined.contains(upcoming->key) || m_covered.contains(upcoming->key))
        return std::nullopt;
    Prompt prompt;
    prompt.id = upcoming->key;
    prompt.reason = Prompt::Reason::startsSoon;
    prompt.event = upcoming;
    const auto it = observation.resumeForEvent.constFind(upcoming->key);
    if (it != observation.resumeForEvent.constEnd())
        prompt.resume = *it;
    return prompt;
}

QString MeetingPrompter::callKey() const
{
    return m_call->event ? m_call->event->key : m_call->id;
}

void MeetingPrompter::trackCall(bool active, double t)
{
    // Checked before the active case, so a call returning too late becomes a new one. Ended at
    // 1000, it resumes with its id and event at 1119, but is forgotten at 1120.
    if (m_call && m_call->endedAt && Seconds(t - *m_call->endedAt) >= callGrace)
        m_call.reset();

    if (active) {
        if (!m_call) {
            m_call = Call{QStringLiteral("call:%1").arg(m_nextCall), std::nullopt, std::nullopt};
            ++m_nextCall;
            // A new call may be offered again even where the last one was acted on;
            // what the presenter turned down stays turned down.
            m_covered.clear();
        }
        m_call->endedAt.reset();
    } else if (m_call && !m_call->endedAt) {
        // Only the first inactive step sets the end; moving it on each step would keep the grace
        // period from running out.
        m_call->endedAt = t;
    }
}

std::optional<CalendarEvent> MeetingPrompter::currentEvent(const QList<CalendarEvent> &events, double now)
{
    // Strict comparisons keep the first of equal starts, so ties go to list order.
    const CalendarEvent *underWay = nullptr;
    for (const CalendarEvent &event : events) {
        if (!event.qualifies() || event.start > now || event.end <= now)
            continue;
        // The latest start wins: at 10:05, a 10:00 event is chosen over one running since 9:00.
        if (!underWay || event.start > underWay->start)
            underWay = &event;
    }
    if (underWay)
        return *underWay;

    const CalendarEvent *soon = nullptr;
    for (const CalendarEvent &event : events) {
        if (!event.qualifies() || event.start <= now || Seconds(event.start - now) > startsWithin)
            continue;
        if (!soon || event.start < soon->start)
            soon = &event;
    }
    if (soon)
        return *soon;
    return std::nullopt;
}

void MeetingPrompter::attachEvent(const std::optional<CalendarEvent> &event)
{
    // Finding no event keeps the one already attached, so a call that overruns its event keeps its
    // key.
    if (!event || !m_call)
        return;
    if (m_call->event && m_call->event->key == event->key)
        return;
    // Only the first event inherits the answer; a different event attached later can be offered
    // anew.
    if (!m_call->event) {
        // The presenter's answer to the call carries over to its event.
        if (m_declined.contains(m_call->id))
            m_declined.insert(event->key);
        if (m_covered.contains(m_call->id))
            m_covered.insert(event->key);
    }
    m_call->event = event;
}

std::optional<CalendarEvent> MeetingPrompter::upcomingEvent(const QList<CalendarEvent> &events, double now)
{
    const CalendarEvent *best = nullptr;
    for (const CalendarEvent &event : events) {
        // Both ends are included: at 1000, starts from 700 to 1060 qualify.
        if (!event.qualifies() || Seconds(event.start) < Seconds(now) - lookBack ||
            Seconds(event.start) > Seconds(now) + startsWithin)
            continue;
        if (!best || event.start < best->start)
            best = &event;
    }
    if (best)
        return *best;
    return std::nullopt;
}
