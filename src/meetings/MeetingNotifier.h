#pragma once

#include "meetings/MeetingPrompter.h"
#include "meetings/NotificationCenter.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class Clock;

// Shows the meeting prompts' current prompt as one desktop notification with
// "Start Meeting"/"Continue Meeting" and "Not Now", keeps at most one up, and
// reports the presenter's answer. Main thread only.
class MeetingNotifier : public QObject
{
    Q_OBJECT

public:
    enum class Access { notDetermined, authorized, denied };
    Q_ENUM(Access)

    static constexpr const char *acceptAction = "kestro.meeting.accept";
    static constexpr const char *dismissAction = "kestro.meeting.dismiss";
    static constexpr const char *startCategory = "kestro.meeting.start";
    static constexpr const char *continueCategory = "kestro.meeting.continue";

    MeetingNotifier(std::unique_ptr<NotificationCenter> center, Clock &clock, QObject *parent = nullptr);
    ~MeetingNotifier() override;

    std::function<void(const MeetingPrompter::Prompt &)> onAccept = [](const MeetingPrompter::Prompt &) {};
    std::function<void(const QString &)> onDismiss = [](const QString &) {};

    NotificationCenter &center() const { return *m_center; }
    const std::optional<MeetingPrompter::Prompt> &showing() const { return m_showing; }

    // Registers the two categories and withdraws any notification left up.
    void setup();
    void access(std::function<void(Access)> answer);
    // Asks for leave to post; the outcome is logged, and read later through access().
    void requestAccess(std::function<void()> finished);
    // Called on every call check with the step's prompt, or none.
    void show(const std::optional<MeetingPrompter::Prompt> &prompt);

    static NotificationCenter::Content notificationContent(const MeetingPrompter::Prompt &prompt, double now);

private:
    void respond(const QString &identifier, const QString &action);

    std::unique_ptr<NotificationCenter> m_center;
    Clock &m_clock;
    std::optional<MeetingPrompter::Prompt> m_showing;
};
