#pragma once

#include "meetings/MeetingNotifier.h"
#include "meetings/MeetingPrompter.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class CalendarSource;
class Clock;
class MeetingController;

// Offers the presenter, through a notification, to start or continue a meeting's
// notes when a call or a calendar event begins. Fed by the call check every 2 s;
// acts on the answer through the meeting controller. Main thread only; nothing of
// it is stored, so turned-down prompts come back after a relaunch.
class MeetingPrompts : public QObject
{
    Q_OBJECT
    Q_PROPERTY(MeetingNotifier::Access notificationAccess READ notificationAccess NOTIFY notificationAccessChanged)

public:
    MeetingPrompts(CalendarSource &calendar, std::unique_ptr<NotificationCenter> center, Clock &clock,
                   QObject *parent = nullptr);
    ~MeetingPrompts() override;

    MeetingNotifier &notifier() const { return *m_notifier; }
    const MeetingPrompter &prompter() const { return m_prompter; }
    MeetingNotifier::Access notificationAccess() const { return m_notificationAccess; }
    bool isStarted() const { return !m_meetings.isNull(); }

    // Brings the main window forward without changing its page; the root object sets it.
    std::function<void()> showMainWindow = [] {};
    // Takes an earlier meeting on camera again. The app hands it to the console, whose
    // continue also opens the notes with the caret at their end; unset, the controller
    // is asked directly.
    std::function<void(const QUuid &)> continueMeeting;

    void start(MeetingController &meetings);
    // One run of the call check: `now` in seconds since 1970.
    void tick(std::optional<bool> cameraWatched, const QStringList &micApps, double now);
    void requestAccess();
    void refreshAccess();

signals:
    void notificationAccessChanged();

private:
    void accept(const MeetingPrompter::Prompt &prompt);
    void dismiss(const QString &promptID);
    Q_SLOT void applicationStateChanged(Qt::ApplicationState state);

    CalendarSource &m_calendar;
    std::unique_ptr<MeetingNotifier> m_notifier;
    MeetingPrompter m_prompter;
    QPointer<MeetingController> m_meetings;
    MeetingNotifier::Access m_notificationAccess = MeetingNotifier::Access::notDetermined;
};
