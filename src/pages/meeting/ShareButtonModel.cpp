#include "pages/meeting/ShareButtonModel.h"

#include "core/AccountError.h"
#include "meetings/MeetingInfo.h"
#include "pages/meeting/MeetingPageLog.h"
#include "platform/base/Clock.h"
#include "platform/base/Detached.h"
#include "platform/net/Http.h"

#include <QClipboard>
#include <QGuiApplication>

ShareButtonModel::ShareButtonModel(MeetingController *meetings, const QUuid &id, NotesSharing *sharing, Clock &clock,
                                   QObject *parent)
    : QObject(parent), m_id(id), m_clock(clock)
{
    connect(this, &ShareButtonModel::changed, this, &ShareButtonModel::followTick);
    setMeetings(meetings);
    setSharing(sharing);
}

ShareButtonModel::ShareButtonModel(QObject *parent) : QObject(parent), m_clock(Clock::system())
{
    connect(this, &ShareButtonModel::changed, this, &ShareButtonModel::followTick);
}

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
    m_awaiting = false;
    m_copied = Copied::none;
    if (m_clearCopied)
        m_clearCopied->stop();
    m_hadLink = shared();
    followShare();
    emit changed();
}

void ShareButtonModel::setSharing(NotesSharing *sharing)
{
    if (sharing == m_sharing)
        return;
    if (m_sharing)
        disconnect(m_sharing, nullptr, this, nullptr);
    m_sharing = sharing;
    if (sharing)
        connect(sharing, &NotesSharing::statusChanged, this, &ShareButtonModel::statusChanged);
    m_hadLink = shared();
    followShare();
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
    if (open)
        opened();
    emit changed();
}

void ShareButtonModel::opened()
{
    // A withdrawal owed waits for its next round, minutes off after a few; the
    // person looking at the link going is when it should go, so the backend back
    // meanwhile takes it down now rather than the page answering 404 for minutes.
    if (takingDown() && m_sharing && m_sharing->sendOwedNow)
        m_sharing->sendOwedNow();
}

void ShareButtonModel::tryNow()
{
    if (!takingDown() || !m_sharing || !m_sharing->sendOwedNow)
        return;
    m_sharing->sendOwedNow();
    // The round it replaces is off: the line no longer counts down to it.
    emit changed();
}

void ShareButtonModel::statusChanged()
{
    followShare();
    emit changed();
}

SharingStatus ShareButtonModel::status() const
{
    if (!m_sharing || !m_sharing->status || m_id.isNull())
        return {};
    return m_sharing->status(m_id);
}

bool ShareButtonModel::waiting() const
{
    // Until the button has heard how the Share ended, which comes a moment after
    // it is no longer out.
    return !shared() && !m_working && !m_error && (status().shareOut || m_awaiting);
}

QString ShareButtonModel::notice() const
{
    if (shared())
        return takingDown() ? takingDownNotice(status().retryIn) : QString();
    if (m_working)
        return makingNotice;
    if (waiting())
        return waitingNotice;
    return {};
}

QString ShareButtonModel::takingDownNotice(std::optional<std::chrono::milliseconds> retryIn)
{
    if (!retryIn)
        return QStringLiteral("Taking the link down\u2026");
    // Whole seconds, rounded up, so the line never says a try is due before it is.
    const qint64 seconds = std::max<qint64>(1, (retryIn->count() + 999) / 1000);
    if (seconds < 60)
        return QStringLiteral("Taking the link down. Trying again in %1 s.").arg(seconds);
    return QStringLiteral("Taking the link down. Trying again in %1 min.").arg((seconds + 59) / 60);
}

void ShareButtonModel::followTick()
{
    const SharingStatus now = status();
    const bool counting = m_open && shared() && now.takingDown && now.retryIn;
    if (!counting) {
        if (m_tick)
            m_tick->stop();
        return;
    }
    if (!m_tick) {
        m_tick = m_clock.createTimer();
        m_tick->setSingleShot(true);
        connect(m_tick.get(), &Timer::timeout, this, &ShareButtonModel::changed);
    }
    // Next when the whole seconds shown change.
    const qint64 rest = now.retryIn->count() % 1000;
    m_tick->stop();
    m_tick->start(std::chrono::milliseconds(rest > 0 ? rest : 1000));
}

void ShareButtonModel::followShare()
{
    if (m_awaiting || m_working || !m_sharing || !m_sharing->awaitShare || shared() || !status().shareOut)
        return;
    m_awaiting = true;
    auto hook = m_sharing->awaitShare;
    detached(awaitShare(QPointer<ShareButtonModel>(this), std::move(hook), m_id, m_serial), lcMeetingPage());
}

QCoro::Task<> ShareButtonModel::awaitShare(QPointer<ShareButtonModel> self,
                                           std::function<QCoro::Task<QString>(QUuid)> awaitShare, QUuid id, quint64 serial)
{
    std::exception_ptr failure;
    try {
        co_await awaitShare(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_serial != serial)
        co_return;
    self->m_awaiting = false;
    // A link that came is the meeting's and shows as such; a publish of this
    // button under way says how it ended itself; and while another Share of
    // the meeting is out, its link may still come.
    if (failure && !self->m_working && !self->shared() && !self->status().shareOut) {
        self->m_error = isTimeout(failure) ? stoppedWaitingError : failureText(failure);
        qCInfo(lcMeetingPage, "a Share given up on by the window ended without a link");
    }
    self->followShare();
    emit self->changed();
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
    return state(m_working, m_live, notReady(), shared(), m_error.has_value(), waiting());
}

bool ShareButtonModel::canCopySummary() const
{
    const auto shown = meeting();
    return shown && MeetingInfo::content(*shown).summaryText().has_value();
}

ShareButtonModel::State ShareButtonModel::state(bool working, bool live, bool notReady, bool hasLink, bool hasError,
                                                bool waiting)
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
    if (waiting)
        return State::waiting;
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

bool ShareButtonModel::isTimeout(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError &error) {
        // Qt ends a transfer that ran past its limit as cancelled.
        return error.kind() == TransportError::Kind::Failed &&
               (error.code() == QNetworkReply::TimeoutError || error.code() == QNetworkReply::OperationCanceledError);
    } catch (...) {
    }
    return false;
}

void ShareButtonModel::share()
{
    m_error.reset();
    if (shared()) {
        if (!m_open) {
            m_open = true;
            opened();
        }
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
    std::exception_ptr failure;
    try {
        co_await publish(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_serial != serial)
        co_return;
    // The window gave up on the Share, and its request is still out: not a
    // failure to try again from, which would make a second page, but a link
    // that may still come. A Share out that this one waited for and that ran
    // out of time may have made its page all the same.
    if (!failure)
        self->m_error.reset();
    else if (!isTimeout(failure))
        self->m_error = failureText(failure);
    else if (self->status().shareOut)
        self->m_error.reset();
    else
        self->m_error = stoppedWaitingError;
    self->m_open = true;
    self->m_working = false;
    self->followShare();
    emit self->changed();
}

void ShareButtonModel::copyLink()
{
    // A link on its way down is no longer handed out.
    if (takingDown())
        return;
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
    detached(unpublish(std::move(hook), m_sharing->status, m_id), lcMeetingPage());
}

QCoro::Task<> ShareButtonModel::unpublish(std::function<QCoro::Task<>(QUuid)> unpublish,
                                          std::function<SharingStatus(QUuid)> status, QUuid id)
{
    // Not shown: refused, the meeting keeps its link, and the button still shows
    // it; with no answer, the popover says the link is being taken down.
    try {
        co_await unpublish(id);
    } catch (const std::exception &) {
        const SharingStatus now = status ? status(id) : SharingStatus();
        if (!now.takingDown) {
            qCInfo(lcMeetingPage, "stopping sharing failed; the link stays");
        } else if (now.retryIn) {
            // Whole seconds, rounded up, as the popover says it.
            qCInfo(lcMeetingPage, "stopping sharing got no answer; the link is being taken down, tried again in %lld s",
                   static_cast<long long>(std::max<qint64>(1, (now.retryIn->count() + 999) / 1000)));
        } else {
            qCInfo(lcMeetingPage, "stopping sharing got no answer; the link is being taken down, tried again with the "
                                  "next round of withdrawals");
        }
    }
}

#include "moc_NotesSharing.cpp"
#include "moc_ShareButtonModel.cpp"
