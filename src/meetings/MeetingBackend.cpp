#include "meetings/MeetingBackend.h"

#include "core/Account.h"
#include "core/AccountError.h"
#include "core/KestroIDs.h"
#include "core/WorkerAPI.h"
#include "meetings/Meeting.h"
#include "meetings/MeetingJournal.h"
#include "meetings/MeetingsLog.h"
#include "platform/base/AppPaths.h"
#include "platform/base/Clock.h"
#include "platform/base/Detached.h"
#include "platform/base/JsonRead.h"
#include "platform/base/NextSignal.h"
#include "platform/net/Http.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <functional>

namespace {

const QString kDeletePath = QStringLiteral("v1/notes/delete");

// A request whose answer nobody waits for; its failure is only logged.
QCoro::Task<> sendUnheeded(QPointer<Account> account, QString path, QJsonObject body)
{
    if (!account)
        co_return;
    try {
        co_await account->send(path, body, WorkerAPI::defaultTimeout);
    } catch (const std::exception &error) {
        qCInfo(lcMeeting, "%s failed: %s", qUtf8Printable(path), error.what());
    }
}

// Whether a withdrawal's request was answered with a no (or never sent), so the
// backend did not carry it out; a request that got no answer (a gateway's
// included) may have been.
bool wasRefused(const std::exception &error)
{
    if (const auto *answer = dynamic_cast<const AccountError *>(&error))
        return !answer->isGatewayAnswer();
    const auto *transport = dynamic_cast<const TransportError *>(&error);
    return transport && transport->kind() == TransportError::Kind::Refused;
}

// Whether the backend answered that it has no such notes: they are public
// nowhere, as good as withdrawn. Only its own error body says so; a 404 page
// from a proxy or a wrong address says nothing of the notes.
bool isGone(const std::exception &error)
{
    const auto *answer = dynamic_cast<const AccountError *>(&error);
    return answer && answer->kind() == AccountError::Kind::Server && answer->code() == 404 && answer->hasErrorBody();
}

// Whether the backend itself answered the request, whatever it said.
bool isBackendsAnswer(const std::exception &error)
{
    const auto *answer = dynamic_cast<const AccountError *>(&error);
    return answer && answer->isBackendsAnswer();
}

bool isUsableSlug(const QString &slug)
{
    if (slug.isEmpty() || slug == QLatin1String(".") || slug == QLatin1String(".."))
        return false;
    for (const QChar c : slug) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

// Hears the end of one meeting's Share still out, once. The backend tells the
// end of every Share on one signal, and two may end in one turn of the event
// loop (a stalled backend answering both a Share and its Try again): a wait
// resumed per queued delivery would be resumed again after it had moved on.
class ShareEnd : public QObject
{
    Q_OBJECT

public:
    ShareEnd(MeetingBackend *backend, const QUuid &meeting)
    {
        connect(backend, &MeetingBackend::shareEnded, this,
                [this, meeting](const QUuid &id, const QString &link, std::exception_ptr failure) {
                    if (id == meeting)
                        end(link, failure);
                });
        connect(backend, &QObject::destroyed, this, [this] {
            end({}, std::make_exception_ptr(TransportError(QNetworkReply::OperationCanceledError,
                                                           QStringLiteral("the meetings' backend is gone"))));
        });
    }

    QString url;
    std::exception_ptr error;

signals:
    void ended();

private:
    void end(const QString &link, std::exception_ptr failure)
    {
        if (m_ended)
            return;
        m_ended = true;
        url = link;
        error = failure;
        emit ended();
    }

    bool m_ended = false;
};

// One Share as a window awaits it: settled by the end of the meeting's Share
// out, or by the window giving up first.
class PublishWait : public QObject
{
    Q_OBJECT

public:
    bool ended = false;
    bool gaveUp = false;
    QString url;
    std::exception_ptr error;

signals:
    void settled();
};

// One withdrawal as Stop sharing or a round awaits it.
class WithdrawalWait : public QObject
{
    Q_OBJECT

public:
    bool ended = false;
    MeetingSharing::Outcome outcome = MeetingSharing::Outcome::unanswered;
    std::exception_ptr error;

signals:
    void settled();
};

MeetingBackend::MeetingBackend(Account &account, MeetingController &meetings, Clock &clock, QStringList folders,
                               QObject *parent)
    : QObject(parent)
    , m_account(&account)
    , m_meetings(meetings)
    , m_clock(clock)
    , m_sharing(std::make_unique<MeetingSharing>(meetings, std::move(folders)))
{
    m_retryTimer = m_clock.createTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer.get(), &Timer::timeout, this, [this] { detached(retryWithdrawals(), lcMeeting()); });
    // The backend is back after a try it didn't answer: what is owed goes now,
    // rather than leave a page that is gone offered for the rest of the wait.
    // Queued, so the request it answered has taken its answer first.
    connect(
        &account, &Account::backendAnswered, this,
        [this](quint64 request) {
            if (!m_unanswered || request <= *m_unanswered)
                return;
            if (m_retrying)
                m_backAgain = true;
            else if (m_retryTimer->isActive())
                detached(retryWithdrawals(), lcMeeting());
        },
        Qt::QueuedConnection);
    // Queued: a request goes from the event loop, never from inside the step
    // that queued it.
    connect(m_sharing.get(), &MeetingSharing::wake, this, &MeetingBackend::pump, Qt::QueuedConnection);
    connect(m_sharing.get(), &MeetingSharing::shareEnded, this, &MeetingBackend::shareEnded);
    connect(m_sharing.get(), &MeetingSharing::changed, this, [this] {
        emit pendingWithdrawalsChanged();
        emit sharingChanged();
    });
    // Pages the start found owed (a kill before the store wrote their link)
    // go now, should the start's round have run before the list was in.
    connect(&meetings, &MeetingController::loadedChanged, this, [this] {
        if (m_meetings.isLoaded())
            sendOwedNow();
    });
    connect(&meetings, &MeetingController::deleting, m_sharing.get(), &MeetingSharing::deleting);
    connect(&meetings, &MeetingController::unlinking, m_sharing.get(), &MeetingSharing::unlinked);
}

MeetingBackend::~MeetingBackend() = default;

// --- Bodies and answers ----------------------------------------------------------

QString MeetingBackend::meetingPath(const QUuid &meeting, const QString &action)
{
    return QStringLiteral("v1/meeting/") + KestroIDs::uuidString(meeting) + QLatin1Char('/') + action;
}

QJsonObject MeetingBackend::deleteNotesBody(const QString &slug)
{
    return {{QStringLiteral("slug"), slug}};
}

QJsonObject MeetingBackend::meetingWrapBody(const QString &name, const QString &userNotes)
{
    QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("publish"), false}};
    WorkerAPI::putNotes(body, userNotes);
    return body;
}

QJsonObject MeetingBackend::wrapupBody(const QJsonObject &state, const QString &name, const QString &userNotes)
{
    QJsonObject body{{QStringLiteral("state"), state}, {QStringLiteral("name"), name}, {QStringLiteral("publish"), false}};
    WorkerAPI::putNotes(body, userNotes);
    return body;
}

QJsonObject MeetingBackend::publishBody(const QJsonObject &state, const QString &userNotes, const QString &title)
{
    QJsonObject body{{QStringLiteral("state"), state}};
    WorkerAPI::putNotes(body, userNotes);
    const QString trimmed = title.trimmed();
    if (!trimmed.isEmpty())
        body.insert(QStringLiteral("title"), trimmed);
    return body;
}

MeetingBackend::WrapupAnswer MeetingBackend::wrapupAnswer(const QJsonObject &answer)
{
    WrapupAnswer result;
    result.title = JsonRead::trimmedString(answer.value(QStringLiteral("title")));
    result.url = JsonRead::trimmedString(answer.value(QStringLiteral("url")));
    const QJsonValue state = answer.value(QStringLiteral("state"));
    if (state.isObject())
        result.state = state.toObject();
    return result;
}

std::optional<MeetingBackend::PublishAnswer> MeetingBackend::publishAnswer(const QJsonObject &answer)
{
    const auto url = JsonRead::trimmedString(answer.value(QStringLiteral("url")));
    const auto slug = JsonRead::string(answer.value(QStringLiteral("slug")));
    if (!url || !slug || slug->isEmpty())
        return std::nullopt;
    return PublishAnswer{*url, *slug};
}

std::optional<QString> MeetingBackend::shareLink(const QUrl &apiBase, const QString &slug)
{
    if (!isUsableSlug(slug))
        return std::nullopt;
    // The slug is one segment: a "/" in it is encoded, so it can't walk out of "n/".
    QUrl url = apiBase;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += QStringLiteral("n/") + QString::fromLatin1(QUrl::toPercentEncoding(slug));
    url.setPath(path, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

// --- Requests ----------------------------------------------------------------------

QCoro::Task<MeetingController::WrapResult> MeetingBackend::wrapUp(QUuid id, QJsonObject state, QString name,
                                                                  QString userNotes)
{
    using WrapResult = MeetingController::WrapResult;
    using WrapFailure = MeetingController::WrapFailure;
    QPointer<MeetingBackend> self(this);
    QPointer<Account> account = m_account;
    if (!account)
        co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
    try {
        std::optional<QJsonObject> answer;
        try {
            answer = co_await account->send(meetingPath(id, QStringLiteral("wrapup")), meetingWrapBody(name, userNotes),
                                            wrapUpTimeout);
        } catch (const AccountError &error) {
            // A backend that doesn't know the meeting wraps up from the state we send.
            if (error.kind() != AccountError::Kind::Server || error.code() != 404)
                throw;
        }
        if (!answer) {
            if (!account || !self)
                co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
            // The second request carries the meeting whole: a meeting deleted while
            // the first was out must not leave the computer after its delete.
            if (!self->m_meetings.meeting(id)) {
                qCInfo(lcMeeting, "wrap-up of %s ended: the meeting was deleted",
                       qUtf8Printable(KestroIDs::uuidString(id)));
                co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
            }
            answer = co_await account->send(QStringLiteral("v1/wrapup"), wrapupBody(state, name, userNotes), wrapUpTimeout);
        }
        const WrapupAnswer read = wrapupAnswer(*answer);
        co_return WrapResult{read.title, read.state,
                             read.state ? std::nullopt : std::optional<WrapFailure>(WrapFailure::other)};
    } catch (const AccountError &error) {
        const bool signedOut = error.kind() == AccountError::Kind::SignedOut;
        qCInfo(lcMeeting, "wrap-up failed: %s", error.what());
        co_return WrapResult{std::nullopt, std::nullopt, signedOut ? WrapFailure::signIn : WrapFailure::other};
    } catch (const std::exception &error) {
        qCInfo(lcMeeting, "wrap-up failed: %s", error.what());
        co_return WrapResult{std::nullopt, std::nullopt, WrapFailure::other};
    }
}

void MeetingBackend::closeMeeting(const QUuid &id)
{
    detached(sendUnheeded(m_account, meetingPath(id, QStringLiteral("done")), QJsonObject()), lcMeeting());
}

QCoro::Task<> MeetingBackend::closePractice(QPointer<Account> account, Clock &clock, QUuid id)
{
    const QString path = meetingPath(id, QStringLiteral("done"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            co_await clock.sleep(std::chrono::seconds(attempt == 1 ? 3 : 10));
        if (!account)
            co_return;
        try {
            co_await account->send(path, QJsonObject(), WorkerAPI::defaultTimeout);
            co_return;
        } catch (const AccountError &error) {
            // The backend may still be closing the practice session: ask again.
            if (error.kind() != AccountError::Kind::Server || error.code() != 409)
                co_return;
        } catch (const std::exception &) {
            co_return;
        }
    }
}

QCoro::Task<QString> MeetingBackend::publish(QUuid id)
{
    const std::optional<Meeting> meeting = m_meetings.meeting(id);
    if (!meeting || !meeting->state)
        throw AccountError::server(0, QStringLiteral("nothing to share"));
    if (!m_account)
        throw AccountError::signedOut();
    QPointer<MeetingBackend> self(this);
    // The window gives up at publishTimeout; the request goes on without it,
    // so that a page the backend publishes after that is still the app's.
    const auto wait = std::make_unique<PublishWait>();
    PublishWait *waiting = wait.get();
    connect(this, &MeetingBackend::shareEnded, waiting,
            [waiting, id](const QUuid &meeting, const QString &url, std::exception_ptr error) {
                if (meeting != id || waiting->ended)
                    return;
                waiting->ended = true;
                waiting->url = url;
                waiting->error = error;
                emit waiting->settled();
            });
    const std::unique_ptr<Timer> deadline = m_clock.createTimer();
    deadline->setSingleShot(true);
    connect(deadline.get(), &Timer::timeout, waiting, [waiting] {
        waiting->gaveUp = true;
        emit waiting->settled();
    });
    deadline->start(publishTimeout);
    // A Share of the meeting still out answers this one too; without a page,
    // this one's own goes at once.
    m_sharing->shareAsked(id);
    emit sharingChanged();
    for (;;) {
        if (!waiting->ended && !waiting->gaveUp)
            co_await Signals::next(waiting, &PublishWait::settled);
        if (waiting->ended && !waiting->error)
            co_return waiting->url;
        if (waiting->ended && self && self->m_sharing->shareOut(id)) {
            // The Share before ended without a page, and this one's own is out now.
            waiting->ended = false;
            waiting->error = nullptr;
            continue;
        }
        if (waiting->ended)
            std::rethrow_exception(waiting->error);
        qCInfo(lcMeeting, "publishing got no answer in %lld s; its answer is still awaited",
               static_cast<long long>(publishTimeout.count()));
        throw TransportError(QNetworkReply::TimeoutError, QStringLiteral("no answer in time"));
    }
}

void MeetingBackend::pump(const QUuid &id)
{
    const bool signedIn = m_account && m_account->isSignedIn();
    const std::optional<MeetingSharing::Request> request = m_sharing->next(id, signedIn);
    if (!request)
        return;
    if (request->kind == MeetingSharing::Request::Kind::share)
        detached(sendShare(id), lcMeeting());
    else
        detached(sendWithdrawal(id, *request), lcMeeting());
}

QCoro::Task<> MeetingBackend::sendShare(QUuid id)
{
    QPointer<MeetingBackend> self(this);
    QPointer<Account> account = m_account;
    std::optional<PublishAnswer> link;
    std::exception_ptr error;
    try {
        const std::optional<Meeting> meeting = m_meetings.meeting(id);
        if (!meeting || !meeting->state)
            throw AccountError::server(0, QStringLiteral("nothing to share"));
        if (!account)
            throw AccountError::signedOut();
        const QJsonObject body = publishBody(*meeting->state, meeting->userNotes, meeting->name);
        const QJsonObject answer = co_await account->send(QStringLiteral("v1/notes/publish"), body, publishAnswerLimit);
        link = publishAnswer(answer);
        if (!link)
            throw AccountError::server(200, QStringLiteral("no link in the answer"));
    } catch (const std::exception &failure) {
        error = std::current_exception();
        qCInfo(lcMeeting, "publishing ended without a page: %s", failure.what());
    }
    if (!self)
        co_return;
    if (link)
        self->m_sharing->shareAnswered(id, link->url, link->slug);
    else
        self->m_sharing->shareFailed(id, error);
}

QCoro::Task<> MeetingBackend::unpublish(QUuid id)
{
    const std::optional<Meeting> meeting = m_meetings.meeting(id);
    if (!meeting)
        co_return;
    if (!meeting->slug()) {
        // The person's word all the same: a Share still out brings no link.
        m_sharing->stopAsked(id);
        co_return;
    }
    if (!m_account)
        throw AccountError::signedOut();
    QPointer<MeetingBackend> self(this);
    const auto wait = std::make_unique<WithdrawalWait>();
    WithdrawalWait *waiting = wait.get();
    QString slug;
    connect(m_sharing.get(), &MeetingSharing::withdrawalEnded, waiting,
            [waiting, id, &slug](const QUuid &meeting, const QString &withdrawn, MeetingSharing::Outcome outcome,
                                 std::exception_ptr error) {
                if (meeting != id || withdrawn != slug || waiting->ended)
                    return;
                waiting->ended = true;
                waiting->outcome = outcome;
                waiting->error = error;
                emit waiting->settled();
            });
    // Owed from the click, and sent once the meeting's Share out (if any) is answered.
    slug = m_sharing->stopAsked(id).value_or(QString());
    emit sharingChanged();
    if (slug.isEmpty())
        co_return;
    if (!waiting->ended)
        co_await Signals::next(waiting, &WithdrawalWait::settled);
    if (waiting->outcome == MeetingSharing::Outcome::done)
        co_return;
    if (waiting->error)
        std::rethrow_exception(waiting->error);
    throw AccountError::server(0, QStringLiteral("the link was not withdrawn"));
}

QCoro::Task<> MeetingBackend::sendWithdrawal(QUuid id, MeetingSharing::Request request)
{
    QPointer<MeetingBackend> self(this);
    QPointer<Account> account = m_account;
    auto outcome = MeetingSharing::Outcome::refused;
    std::exception_ptr error;
    bool heard = true;
    const quint64 sent = account ? account->requestsSent() + 1 : 0;
    try {
        if (!account)
            throw AccountError::signedOut();
        co_await account->send(kDeletePath, deleteNotesBody(request.slug), WorkerAPI::defaultTimeout);
        outcome = MeetingSharing::Outcome::done;
    } catch (const std::exception &failure) {
        heard = isBackendsAnswer(failure);
        // Kept, the link would only hand out a page that is gone.
        if (isGone(failure)) {
            outcome = MeetingSharing::Outcome::done;
        } else {
            error = std::current_exception();
            outcome = wasRefused(failure) ? MeetingSharing::Outcome::refused : MeetingSharing::Outcome::unanswered;
            if (outcome == MeetingSharing::Outcome::unanswered)
                qCInfo(lcMeeting, "withdrawing published notes got no answer, kept for later: %s", failure.what());
            else
                qCInfo(lcMeeting, "withdrawing published notes refused: %s", failure.what());
        }
    }
    if (!self)
        co_return;
    self->noteAnswer(heard, sent);
    self->m_sharing->withdrawalAnswered(id, request, outcome, error, heard);
    if (outcome == MeetingSharing::Outcome::done && !self->m_meetings.meeting(id)) {
        // No answer can name the deleted meeting's pages once its delete is on the disk.
        self->m_meetings.whenWritten(self, [self] {
            if (self)
                self->m_sharing->forgetDeleted();
        });
    }
    self->scheduleRetry();
}

QCoro::Task<QString> MeetingBackend::awaitShare(QUuid id)
{
    QPointer<MeetingBackend> self(this);
    while (self && self->m_sharing->shareOut(id)) {
        const auto end = std::make_unique<ShareEnd>(self.data(), id);
        co_await Signals::next(end.get(), &ShareEnd::ended);
        if (!end->error)
            co_return end->url;
        if (self && self->m_sharing->shareOut(id))
            continue; // Try again's own Share went at once
        std::rethrow_exception(end->error);
    }
    if (self) {
        if (const auto meeting = self->m_meetings.meeting(id)) {
            if (const auto link = self->shareLink(*meeting))
                co_return *link;
        }
    }
    throw AccountError::server(0, QStringLiteral("nothing to share"));
}

SharingStatus MeetingBackend::sharingStatus(const QUuid &id) const
{
    SharingStatus status;
    status.shareOut = m_sharing->shareOut(id);
    status.takingDown = m_sharing->takingDown(id);
    if (m_retryTimer->isActive())
        status.retryIn = std::chrono::milliseconds(std::max<qint64>(0, qint64((m_retryAt - m_clock.uptime()) * 1000.0)));
    return status;
}

void MeetingBackend::sendOwedNow()
{
    if (!m_retrying && !m_sharing->due().isEmpty())
        detached(retryWithdrawals(), lcMeeting());
}

std::optional<QString> MeetingBackend::shareLink(const Meeting &meeting) const
{
    const auto slug = meeting.slug();
    if (!slug)
        return std::nullopt;
    if (meeting.shareURL)
        return meeting.shareURL;
    if (!m_account)
        return std::nullopt;
    return shareLink(m_account->apiBase(), *slug);
}

void MeetingBackend::meetingDeleted(const Meeting &meeting)
{
    closeMeeting(meeting.id);
    // Its pages were owed, and their withdrawals queued, as the delete began
    // (the controller's deleting()); they go once its Share out, if any, is answered.
    pump(meeting.id);
    // No answer can name its pages any more once the delete is on the disk.
    QPointer<MeetingBackend> self(this);
    m_meetings.whenWritten(this, [self] {
        if (self)
            self->m_sharing->forgetDeleted();
    });
}

QStringList MeetingBackend::pendingWithdrawals() const
{
    return m_sharing->owed();
}

QSet<QString> MeetingBackend::withdrawnLinks() const
{
    return m_sharing->gone();
}

QCoro::Task<> MeetingBackend::retryWithdrawals()
{
    if (m_retrying)
        co_return;
    QPointer<MeetingBackend> self(this);
    m_retrying = true;
    m_retryTimer->stop();
    // Once more at once when the backend answered a try sent after one it
    // didn't: a gateway's answer says nothing of the backend.
    for (int pass = 0; pass < 2; ++pass) {
        self->m_backAgain = false;
        if (!self->m_account || !self->m_account->isSignedIn())
            break;
        QSet<QString> tried;
        while (self) {
            const auto next = self->m_sharing->queueNextOwed(tried);
            if (!next)
                break;
            const auto [id, slug] = *next;
            tried.insert(slug);
            const auto wait = std::make_unique<WithdrawalWait>();
            WithdrawalWait *waiting = wait.get();
            connect(self->m_sharing.get(), &MeetingSharing::withdrawalEnded, waiting,
                    [waiting, id, slug](const QUuid &meeting, const QString &withdrawn, MeetingSharing::Outcome outcome,
                                        std::exception_ptr) {
                        if (meeting != id || withdrawn != slug || waiting->ended)
                            return;
                        waiting->ended = true;
                        waiting->outcome = outcome;
                        emit waiting->settled();
                    });
            self->pump(id);
            if (!waiting->ended)
                co_await Signals::next(waiting, &WithdrawalWait::settled);
        }
        if (!self)
            co_return;
        if (!self->m_backAgain || self->m_sharing->due().isEmpty())
            break;
        qCInfo(lcMeeting, "the backend answered again during a round: what is still owed goes again now");
    }
    if (!self)
        co_return;
    self->m_retrying = false;
    self->scheduleRetry();
}

bool MeetingBackend::retryDue() const
{
    return m_retryTimer->isActive();
}

void MeetingBackend::scheduleRetry()
{
    if (m_retrying)
        return;
    const QStringList due = m_sharing->due();
    const qsizetype owed = due.size();
    // A slug newly owed goes again soon, whatever wait the earlier ones reached.
    for (const QString &slug : due) {
        if (!m_triedBefore.contains(slug))
            m_retryDelay = withdrawalRetryFirst;
    }
    m_triedBefore = QSet<QString>(due.cbegin(), due.cend());
    if (owed == 0) {
        // Nothing left to try again (what is owed is out, or waits its turn).
        if (m_retryTimer->isActive()) {
            m_retryTimer->stop();
            emit sharingChanged();
        }
        if (m_sharing->owed().isEmpty())
            m_retryDelay = withdrawalRetryFirst;
        return;
    }
    if (!m_account || !m_account->isSignedIn())
        return; // the next sign-in sends them
    // A round already due stays as it is, unless a slug owed since wants the
    // first, shorter wait.
    if (m_retryTimer->isActive() &&
        (m_retryDelay != withdrawalRetryFirst || m_retryAt - m_clock.uptime() <= double(m_retryDelay.count())))
        return;
    m_retryTimer->start(m_retryDelay);
    m_retryAt = m_clock.uptime() + double(m_retryDelay.count());
    emit sharingChanged();
    qCInfo(lcMeeting, "%lld published notes still to withdraw after a try: the next round is due in %lld s",
           static_cast<long long>(owed), static_cast<long long>(m_retryDelay.count()));
    m_retryDelay = std::min(m_retryDelay * 2, std::chrono::seconds(withdrawalRetryCap));
}

void MeetingBackend::noteAnswer(bool answered, quint64 request)
{
    // Only a request sent after the one unanswered says the backend is back.
    if (!answered) {
        m_unanswered = std::max(m_unanswered.value_or(0), request);
    } else if (m_unanswered && request > *m_unanswered) {
        m_unanswered.reset();
        if (m_retrying)
            m_backAgain = true;
    }
}

#include "MeetingBackend.moc"
#include "moc_MeetingBackend.cpp"
