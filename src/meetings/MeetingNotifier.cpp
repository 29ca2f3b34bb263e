/*
 * Shows the current meeting prompt as a system notification and turns the user's answer into
 * onAccept or onDismiss. show() takes the current prompt and posts only when its id differs from
 * that of m_showing, the prompt now up. respond() checks answers against the same field, so one
 * for an older prompt has no effect. The categories registered by setup() supply the buttons for
 * the content that notificationContent() builds.
 */
#include "meetings/MeetingNotifier.h"

#include "platform/base/Clock.h"
#include "meetings/MeetingsLog.h"

#include <QPointer>

MeetingNotifier::MeetingNotifier(std::unique_ptr<NotificationCenter> center, Clock &clock, QObject *parent)
    : QObject(parent), m_center(std::move(center)), m_clock(clock)
{
    connect(m_center.get(), &NotificationCenter::responded, this, &MeetingNotifier::respond);
}

MeetingNotifier::~MeetingNotifier() = default;

void MeetingNotifier::setup()
{
    // Both categories share the accept and dismiss identifiers and differ in the accept button's
    // label, so respond() need not know which kind was answered.
    const NotificationCenter::Action dismiss{QString::fromLatin1(dismissAction), QStringLiteral("Not Now"), false};
    const NotificationCenter::Category start{
        QString::fromLatin1(startCategory),
        {{QString::fromLatin1(acceptAction), QStringLiteral("Start Meeting"), true}, dismiss},
        true};
    const NotificationCenter::Category resume{
        QString::fromLatin1(continueCategory),
        {{QString::fromLatin1(acceptAction), QStringLiteral("Continue Meeting"), true}, dismiss},
        true};
    m_center->setCategories({start, resume});
    m_center->removeAllDelivered();
}

void MeetingNotifier::access(std::function<void(Access)> answer)
{
    // The callback holds the caller's function and not this, so it touches no member of the
    // notifier.
    m_center->authorization([answer = std::move(answer)](NotificationCenter::Authorization authorization) {
        switch (authorization) {
        case NotificationCenter::Authorization::notDetermined:
            answer(Access::notDetermined);
            return;
        case NotificationCenter::Authorization::authorized:
            answer(Access::authorized);
            return;
        // Leaves the switch for the shared answer below, so any value not handled above also
        // counts as denied.
        case NotificationCenter::Authorization::denied:
            break;
        }
        answer(Access::denied);
    });
}

void MeetingNotifier::requestAccess(std::function<void()> finished)
{
    m_center->requestAuthorization([finished = std::move(finished)](bool granted, const std::optional<QString> &error) {
        if (error)
            qCCritical(lcPrompt, "notification access failed: %s", qUtf8Printable(*error));
        else
            qCInfo(lcPrompt, "notifications %s", granted ? "allowed" : "refused");
        // Runs after a grant, a refusal or an error alike, without saying which; access() tells
        // the outcome. The test matters because calling an empty std::function throws.
        if (finished)
            finished();
    });
}

void MeetingNotifier::show(const std::optional<MeetingPrompter::Prompt> &prompt)
{
    if (prompt && m_showing && prompt->id == m_showing->id) {
        // Same prompt: keep the notification as posted, refresh what an answer hands on.
        m_showing = prompt;
        return;
    }
    // Reached when the prompt is another one or none: the old notification is withdrawn first.
    // With none, m_showing ends up empty.
    if (m_showing)
        m_center->removeDelivered(m_showing->id);
    m_showing = prompt;
    if (!prompt)
        return;
    // A refused post still counts as showing, so it is not posted again each tick.
    m_center->add(prompt->id, notificationContent(*prompt, m_clock.now()), [](const std::optional<QString> &error) {
        if (error)
            qCCritical(lcPrompt, "notification failed: %s", qUtf8Printable(*error));
    });
}

NotificationCenter::Content MeetingNotifier::notificationContent(const MeetingPrompter::Prompt &prompt, double now)
{
    const bool isNew = !prompt.resume;
    NotificationCenter::Content content;
    content.category = QString::fromLatin1(isNew ? startCategory : continueCategory);
    content.sound = true;
    content.title = prompt.event ? prompt.event->title : QStringLiteral("Meeting");

    QString body;
    switch (prompt.reason) {
    case MeetingPrompter::Prompt::Reason::startsSoon: {
        // No event counts as started. With a start of 1000, a now of 990 gives "Starts soon" and
        // 1000 gives "Started"; the text then stays as posted while the prompt's id is the same.
        const bool started = !prompt.event || prompt.event->start <= now;
        body = started ? QStringLiteral("Started") : QStringLiteral("Starts soon");
        break;
    }
    case MeetingPrompter::Prompt::Reason::inCall:
        body = isNew ? QStringLiteral("You're in a call") : QStringLiteral("You're back");
        if (prompt.app)
            body += QStringLiteral(" in ") + *prompt.app;
        break;
    }
    body += QStringLiteral(". ");
    body += isNew ? QStringLiteral("Open a Quillo meeting note?") : QStringLiteral("Continue your Quillo notes?");
    content.body = body;
    return content;
}

void MeetingNotifier::respond(const QString &identifier, const QString &action)
{
    // An answer can arrive after show() has replaced or withdrawn its prompt, so the identifier
    // must match the one now showing.
    if (!m_showing || m_showing->id != identifier) {
        qCInfo(lcPrompt, "notification %s is no longer current", qUtf8Printable(identifier));
        return;
    }
    // The class's own buttons and the notification center's default and dismiss actions lead to
    // the same two outcomes.
    const bool accept = action == QLatin1StringView(acceptAction) ||
                        action == QLatin1StringView(NotificationCenter::defaultAction);
    const bool dismiss = action == QLatin1StringView(dismissAction) ||
                         action == QLatin1StringView(NotificationCenter::dismissAction);
    // An unknown action leaves the prompt showing and still open to an answer.
    if (!accept && !dismiss)
        return;
    // Copied because the reset destroys the stored prompt. Clearing comes before the handlers, so
    // a repeated answer is ignored and a show() called from a handler finds nothing showing.
    const MeetingPrompter::Prompt prompt = *m_showing;
    m_showing.reset();
    m_center->removeDelivered(identifier);
    if (accept)
        onAccept(prompt);
    else
        onDismiss(identifier);
}

#include "moc_MeetingNotifier.cpp"
