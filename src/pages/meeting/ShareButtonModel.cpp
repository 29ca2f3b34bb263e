#include "pages/meeting/ShareButtonModel.h"

#include "core/AccountError.h"
#include "meetings/MeetingInfo.h"
#include "pages/meeting/MeetingPageLog.h"
#include "platform/base/Clock.h"
#include "platform/base/Detached.h"

#include <QClipboard>
#include <QGuiApplication>

ShareButtonModel::ShareButtonModel(MeetingController *meetings, const QUuid &id, NotesSharing *sharing, Clock &clock,
                                   QObject *parent)
    : QObject(parent), m_id(id), m_sharing(sharing), m_clock(clock)
{
    setMeetings(meetings);
}

ShareButtonModel::ShareButtonModel(QObject *parent) : QObject(parent), m_clock(Clock::system()) {}

ShareButtonModel::~ShareButtonModel() = default;

void ShareButtonModel::setMeetings(MeetingController *meetings)
{
    if (meetings == m_meetings)
        return;
    if (m_meetings)
        disconnect(m_meetings, nullptr, this, nullptr);
    m_meetings = meetings;
    // The link and the summary live on the meeting: any change may change the button.
    if (meetings)
        connect(meetings, &MeetingController::meetingsChanged, this, &ShareButtonModel::meetingsChanged);
    m_hadLink = shared();
    emit changed();
}

void ShareButtonModel::setMeetingIDText(const QString &id)
{
    const QUuid parsed(id);
    if (parsed == m_id)
        return;
    m_id = parsed;
    // Another meeting starts with fresh view state; a publish still under way for the
    // old one finishes on its meeting without touching this button.
    ++m_serial;
    m_open = false;
    m_working = false;
    m_error.reset();
    m_copied = Copied::none;
    if (m_clearCopied)
        m_clearCopied->stop();
    m_hadLink = shared();
    emit changed();
}

void ShareButtonModel::setSharing(NotesSharing *sharing)
{
    if (sharing == m_sharing)
        return;
    m_sharing = sharing;
    m_hadLink = shared();
    emit changed();
}

void ShareButtonModel::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    emit changed();
}

void ShareButtonModel::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    emit changed();
}

void ShareButtonModel::meetingsChanged()
{
    // A link that goes while the popover shows it (Stop sharing answered, a withdrawal
    // sent again and answered, a wrap-up answer without it) leaves the popover nothing
    // of it to offer. It closes, as Stop sharing closes it, and the button is the
    // meeting's Share again, as for any meeting not shared.
    const bool hasLink = shared();
    if (m_open && m_hadLink && !hasLink)
        m_open = false;
    // A Share the window gave up on may still be answered: the page it made is
    // the meeting's link now, and the popover shows it, not the failure.
    if (!m_hadLink && hasLink)
        m_error.reset();
    m_hadLink = hasLink;
    emit changed();
}

std::optional<Meeting> ShareButtonModel::meeting() const
{
    if (!m_meetings)
        return std::nullopt;
    return m_meetings->meeting(m_id);
}

std::optional<QString> ShareButtonModel::link() const
{
    const auto shown = meeting();
    if (!shown || !m_sharing || !m_sharing->link)
        return std::nullopt;
    return m_sharing->link(*shown);
}

bool ShareButtonModel::notReady() const
{
    const auto shown = meeting();
    if (!shown)
        return true;
    const MeetingContent content = MeetingInfo::content(*shown);
    return !content.summary && content.sections.isEmpty();
}

bool ShareButtonModel::enabled() const
{
    return !m_live && !spinner() && !notReady();
}

std::optional<QString> ShareButtonModel::tooltip() const
{
    return tooltip(m_open, m_live, notReady());
}

QVariant ShareButtonModel::tooltipValue() const
{
    const auto text = tooltip();
    return text ? QVariant(*text) : QVariant();
}

ShareButtonModel::State ShareButtonModel::state() const
{
    return state(m_working, m_live, notReady(), shared(), m_error.has_value());
}

bool ShareButtonModel::canCopySummary() const
{
    const auto shown = meeting();
    return shown && MeetingInfo::content(*shown).summaryText().has_value();
}

ShareButtonModel::State ShareButtonModel::state(bool working, bool live, bool notReady, bool hasLink, bool hasError)
{
    if (working && !hasLink)
        return State::publishing;
    if (live)
        return State::live;
    if (notReady)
        return State::notReady;
    if (hasLink)
        return State::shared;
    if (hasError)
        return State::failed;
    return State::ready;
}

std::optional<QString> ShareButtonModel::tooltip(bool open, bool live, bool notReady)
{
    if (open)
        return std::nullopt;
    if (live)
        return QStringLiteral("Nothing to share until the meeting ends");
    if (notReady)
        return QStringLiteral("Ready when the summary is");
    return QStringLiteral("Share");
}

QString ShareButtonModel::displayedLink(const QString &link)
{
    QString shown = link;
    shown.remove(QStringLiteral("https://"));
    shown.remove(QStringLiteral("http://"));
    return shown;
}

QString ShareButtonModel::failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AccountError &error) {
        if (error.kind() == AccountError::Kind::Server && error.code() == 409)
            return notReadyError;
    } catch (...) {
    }
    return failedError;
}

void ShareButtonModel::share()
{
    m_error.reset();
    if (shared()) {
        m_open = true;
        emit changed();
        return;
    }
    // One publish at a time: the button is disabled meanwhile and the popover offers no
    // "Try again", but a queued click must not start a second one either.
    if (m_working || !m_sharing || !m_sharing->publish) {
        emit changed();
        return;
    }
    m_working = true;
    emit changed();
    auto hook = m_sharing->publish;
    detached(publish(QPointer<ShareButtonModel>(this), std::move(hook), m_id, m_serial), lcMeetingPage());
}

QCoro::Task<> ShareButtonModel::publish(QPointer<ShareButtonModel> self,
                                        std::function<QCoro::Task<QString>(QUuid)> publish, QUuid id, quint64 serial)
{
    // The page is held only weakly: a publish that outlives it still records the link,
    // which the app does on the meeting, not here.
    std::optional<QString> error;
    try {
        co_await publish(id);
    } catch (...) {
        error = failureText(std::current_exception());
    }
    if (!self || self->m_serial != serial)
        co_return;
    self->m_error = error;
    self->m_open = true;
    self->m_working = false;
    emit self->changed();
}

void ShareButtonModel::copyLink()
{
    if (const auto full = link())
        copy(*full, Copied::link);
}

void ShareButtonModel::copySummary()
{
    const auto shown = meeting();
    if (!shown)
        return;
    const auto text = MeetingInfo::content(*shown).summaryText();
    if (!text)
        return;
    copy(shown->name + QStringLiteral("\n\n") + *text, Copied::text);
}

void ShareButtonModel::copy(const QString &text, Copied kind)
{
    if (putOnClipboard)
        putOnClipboard(text);
    else if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    m_copied = kind;
    emit changed();
    // Each copy starts the period again; the mark goes 1.5 s after the last one.
    if (!m_clearCopied) {
        m_clearCopied = m_clock.createTimer();
        m_clearCopied->setSingleShot(true);
        connect(m_clearCopied.get(), &Timer::timeout, this, [this] {
            m_copied = Copied::none;
            emit changed();
        });
    }
    m_clearCopied->stop();
    m_clearCopied->start(copiedFor);
}

void ShareButtonModel::stopSharing()
{
    setOpen(false);
    if (!m_sharing || !m_sharing->unpublish)
        return;
    auto hook = m_sharing->unpublish;
    detached(unpublish(std::move(hook), m_id), lcMeetingPage());
}

QCoro::Task<> ShareButtonModel::unpublish(std::function<QCoro::Task<>(QUuid)> unpublish, QUuid id)
{
    // Not shown: on failure the meeting keeps its link, and the button still shows it.
    try {
        co_await unpublish(id);
    } catch (const std::exception &) {
        qCInfo(lcMeetingPage, "stopping sharing failed; the link stays");
    }
}

#include "moc_NotesSharing.cpp"
#include "moc_ShareButtonModel.cpp"
