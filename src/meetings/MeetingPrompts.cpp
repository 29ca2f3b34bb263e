/*
 * Carries each call check through the prompter to the notifier, and the presenter's answer back to
 * the prompter and the meeting controller. tick() does nothing before start() has supplied a
 * controller, or after that controller is destroyed. The callbacks given to the notifier hold a
 * QPointer, so an answer that arrives after this object is gone is dropped.
 */
#include "meetings/MeetingPrompts.h"

#include "meetings/CalendarSource.h"
#include "meetings/MeetingsLog.h"
#include "meetings/MeetingController.h"

#include <QCoreApplication>

MeetingPrompts::MeetingPrompts(CalendarSource &calendar, std::unique_ptr<NotificationCenter> center, Clock &clock,
                               QObject *parent)
    : QObject(parent), m_calendar(calendar), m_notifier(std::make_unique<MeetingNotifier>(std::move(center), clock))
{
}

MeetingPrompts::~MeetingPrompts() = default;

void MeetingPrompts::start(MeetingController &meetings)
{
    // A repeated start is ignored while the first controller exists.
    if (m_meetings)
        return;
    m_meetings = &meetings;
    m_notifier->setup();

    QPointer<MeetingPrompts> self(this);
    m_notifier->onAccept = [self](const MeetingPrompter::Prompt &prompt) {
        if (self)
            self->accept(prompt);
    };
    m_notifier->onDismiss = [self](const QString &id) {
        if (self)
            self->dismiss(id);
    };

    // Queued, so the first access check runs from the event loop, after start() has returned.
    QMetaObject::invokeMethod(this, &MeetingPrompts::refreshAccess, Qt::QueuedConnection);

    // The GUI application tells when the app comes to the front (access may have
    // been granted in the desktop's settings meanwhile). Looked up by name, so this
    // library needs no GUI module and a test's core application simply has none.
    QCoreApplication *app = QCoreApplication::instance();
    // The slot is found by its text signature at run time, so renaming it or changing its
    // parameter breaks this without a compile error.
    if (app && app->metaObject()->indexOfSignal("applicationStateChanged(Qt::ApplicationState)") >= 0)
        connect(app, SIGNAL(applicationStateChanged(Qt::ApplicationState)), this,
                SLOT(applicationStateChanged(Qt::ApplicationState)));
}

void MeetingPrompts::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        refreshAccess();
}

void MeetingPrompts::tick(std::optional<bool> cameraWatched, const QStringList &micApps, double now)
{
    MeetingController *meetings = m_meetings.data();
    if (!meetings)
        return;
    MeetingPrompter::Observation observation;
    observation.kestroCameraWatched = cameraWatched;
    observation.micApps = micApps;
    observation.meetingLive = meetings->liveID().has_value();
    observation.events = m_calendar.events(now);
    observation.resumeForEvent = meetings->resumeForEvent();
    // An empty result is passed on too, so the notifier hears when no prompt is due.
    m_notifier->show(m_prompter.step(observation, now));
}

void MeetingPrompts::accept(const MeetingPrompter::Prompt &prompt)
{
    qCInfo(lcPrompt, "prompt accepted: %s",
           prompt.reason == MeetingPrompter::Prompt::Reason::inCall ? "in a call" : "starts soon");
    // Covered before the controller is asked for anything, so the prompt stays answered even if no
    // meeting comes of it.
    m_prompter.cover(prompt.id);
    showMainWindow();
    MeetingController *meetings = m_meetings.data();
    if (!meetings)
        return;
    // The earlier meeting may have been deleted since the prompt was made; a new one is then made,
    // with the prompt's event if it has one.
    if (prompt.resume && meetings->meeting(*prompt.resume)) {
        if (continueMeeting)
            continueMeeting(*prompt.resume);
        else
            meetings->continueMeeting(*prompt.resume);
        return;
    }
    meetings->newMeeting(prompt.event);
}

void MeetingPrompts::dismiss(const QString &promptID)
{
    m_prompter.decline(promptID);
}

void MeetingPrompts::refreshAccess()
{
    QPointer<MeetingPrompts> self(this);
    m_notifier->access([self](MeetingNotifier::Access access) {
        // The signal is sent only for a real change, however often access is read.
        if (!self || self->m_notificationAccess == access)
            return;
        self->m_notificationAccess = access;
        emit self->notificationAccessChanged();
    });
}

void MeetingPrompts::requestAccess()
{
    QPointer<MeetingPrompts> self(this);
    m_notifier->requestAccess([self] {
        // The request's callback carries no outcome, so access is read again.
        if (self)
            self->refreshAccess();
    });
}

#include "moc_MeetingPrompts.cpp"
