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

#include <QCoroSignal>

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

// One Share as its window awaits it: settled by the answer, or by the window
// giving up first.
class PublishWait : public QObject
{
    Q_OBJECT

public:
    bool answered = false;
    bool gaveUp = false;
    QString url;
    std::exception_ptr error;

signals:
    void settled();
};

MeetingBackend::MeetingBackend(Account &account, MeetingController &meetings, Clock &clock, QStringList folders,
                               QObject *parent)
    : QObject(parent), m_account(&account), m_meetings(meetings), m_clock(clock), m_folders(std::move(folders))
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
            if (m_unanswered && request > *m_unanswered && !m_retrying && m_retryTimer->isActive())
                detached(retryWithdrawals(), lcMeeting());
        },
        Qt::QueuedConnection);
    connect(this, &MeetingBackend::pendingWithdrawalsChanged, this, &MeetingBackend::sharingChanged);
    loadPending();
    // A delete cut short before its record leaves its meetings listed whole, the
    // links it kept owed included: they go, before the page can offer one.
    if (meetings.isLoaded())
        dropOwedLinks();
    connect(&meetings, &MeetingController::loadedChanged, this, &MeetingBackend::dropOwedLinks);
    connect(&meetings, &MeetingController::deleting, this, [this](const QList<Meeting> &deleted) {
        QStringList slugs;
        for (const Meeting &meeting : deleted) {
            if (const auto slug = meeting.slug()) {
                slugs.append(*slug);
                m_owners.insert(*slug, meeting.id);
            }
        }
        if (slugs.isEmpty())
            return;
        keepPending(slugs, std::nullopt);
        saveWithdrawn(); // whose they were, beside
    });
    connect(&meetings, &MeetingController::unlinking, this, [this](const QStringList &slugs, const QUuid &meeting) {
        keepPending(slugs, meeting);
        for (const QString &slug : slugs)
            detached(withdraw(slug), lcMeeting());
    });
}

MeetingBackend::~MeetingBackend()
{
    // What waited for the meetings to be on the disk (a slug given again, a
    // withdrawal answered) is so once they are, as the quit leaves them; the
    // next start reads it from the files. A kill leaves the files as they were.
    if (m_awaitingWrites == 0 || !m_meetings.isLoaded() || m_meetings.flushNow())
        return;
    for (const QString &slug : std::as_const(m_settling))
        m_pending.removeAll(slug);
    savePending();
    saveWithdrawn();
}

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
    // The window gives up at publishTimeout; the request goes on without it,
    // so that a page the backend publishes after that is still the app's.
    const auto wait = std::make_unique<PublishWait>();
    PublishWait *waiting = wait.get();
    const std::unique_ptr<Timer> deadline = m_clock.createTimer();
    deadline->setSingleShot(true);
    connect(deadline.get(), &Timer::timeout, waiting, [waiting] {
        if (waiting->answered)
            return;
        waiting->gaveUp = true;
        emit waiting->settled();
    });
    deadline->start(publishTimeout);
    const quint64 sent = ++m_sent;
    m_publishing[id].append(sent);
    emit sharingChanged();
    detached(sendPublish(id, publishBody(*meeting->state, meeting->userNotes, meeting->name),
                         QPointer<PublishWait>(waiting), sent, m_meetings.linkChanges(id)),
             lcMeeting());
    if (!waiting->answered && !waiting->gaveUp)
        co_await Signals::next(waiting, &PublishWait::settled);
    if (waiting->error)
        std::rethrow_exception(waiting->error);
    if (!waiting->answered) {
        qCInfo(lcMeeting, "publishing got no answer in %lld s; its answer is still awaited",
               static_cast<long long>(publishTimeout.count()));
        throw TransportError(QNetworkReply::TimeoutError, QStringLiteral("no answer in time"));
    }
    co_return waiting->url;
}

QCoro::Task<> MeetingBackend::sendPublish(QUuid id, QJsonObject body, QPointer<PublishWait> wait, quint64 sent,
                                          quint64 linkChanges)
{
    QPointer<MeetingBackend> self(this);
    QPointer<Account> account = m_account;
    std::optional<PublishAnswer> link;
    std::exception_ptr error;
    try {
        if (!account)
            throw AccountError::signedOut();
        const QJsonObject answer = co_await account->send(QStringLiteral("v1/notes/publish"), body, publishAnswerLimit);
        link = publishAnswer(answer);
        if (!link)
            throw AccountError::server(200, QStringLiteral("no link in the answer"));
    } catch (const std::exception &failure) {
        error = std::current_exception();
        if (!wait || wait->gaveUp)
            qCInfo(lcMeeting, "publishing given up on by the window ended without a page: %s", failure.what());
    }
    const bool late = !wait || wait->gaveUp;
    if (self) {
        QList<quint64> &out = self->m_publishing[id];
        out.removeOne(sent);
        if (out.isEmpty())
            self->m_publishing.remove(id);
        if (link)
            self->takePublished(id, link->url, link->slug, late, sent, linkChanges);
        if (!self->m_publishing.contains(id))
            self->sendHeldBack(id);
        emit self->shareEnded(id, link ? link->url : QString(), error);
        emit self->sharingChanged();
    }
    if (late)
        co_return;
    wait->answered = true;
    wait->error = error;
    if (link)
        wait->url = link->url;
    emit wait->settled();
}

void MeetingBackend::takePublished(const QUuid &id, const QString &url, const QString &slug, bool late, quint64 sent,
                                   quint64 linkChanges)
{
    const std::optional<Meeting> meeting = m_meetings.meeting(id);
    // A withdrawal of the slug sent after this Share takes down the page the
    // Share made (or took it down), however their answers crossed.
    const bool withdrawnSince = m_order.value(slug).withdrawal > sent;
    if (!withdrawnSince)
        givenAgain(slug, sent);
    if (late && meeting && meeting->slug() == slug) {
        // The page the meeting shows: nothing to change, nothing to take down.
        qCInfo(lcMeeting, "publishing answered late with the meeting's own link: it stays");
        return;
    }
    if (withdrawnSince && (m_pending.contains(slug) || m_withdrawn.contains(slug))) {
        qCInfo(lcMeeting, "publishing answered late with a page withdrawn since: it stays withdrawn");
        return;
    }
    // A late page is shown only where the window can still show it and the
    // person did nothing since with the meeting's link: no other link, no
    // Share sent after it whose answer would replace it, and no link shown,
    // taken, stopped or deleted since it was sent. (A Share sent before it
    // and answered after finds the link changed.)
    const QList<quint64> out = m_publishing.value(id);
    const bool newerOut = std::any_of(out.cbegin(), out.cend(), [sent](quint64 other) { return other > sent; });
    const bool shown = meeting && (!late || (!meeting->slug() && !newerOut && m_meetings.linkChanges(id) == linkChanges));
    if (shown) {
        if (late)
            qCInfo(lcMeeting, "publishing answered late: the page is the meeting's link");
        m_meetings.setLink(url, slug, id);
        return;
    }
    // No meeting shows the page: it must not stay public.
    keepPending({slug}, id);
    if (!meeting) {
        qCInfo(lcMeeting, "published notes of a deleted meeting: withdrawing them");
    } else if (m_publishing.contains(id)) {
        // Another Share of the meeting is out, which the backend may answer
        // with this very page: it goes once that one is answered, unless so.
        qCInfo(lcMeeting, "publishing answered late with another Share out: the page goes once that is answered");
        if (!m_heldBack.value(id).contains(slug))
            m_heldBack[id].append(slug);
        return;
    } else {
        qCInfo(lcMeeting, "publishing answered late, the meeting's link changed since: withdrawing the page");
    }
    detached(withdraw(slug), lcMeeting());
}

void MeetingBackend::sendHeldBack(const QUuid &id)
{
    const QStringList slugs = m_heldBack.take(id);
    const QStringList owed = unsettled();
    for (const QString &slug : slugs) {
        if (owed.contains(slug))
            detached(withdraw(slug), lcMeeting());
    }
}

void MeetingBackend::givenAgain(const QString &slug, quint64 sent)
{
    SlugOrder &order = m_order[slug];
    order.given = std::max(order.given, sent);
    const bool owed = m_pending.contains(slug);
    if (!owed && !m_withdrawn.contains(slug))
        return;
    qCInfo(lcMeeting, "the backend gave a slug withdrawn before to a new page");
    m_withdrawn.remove(slug);
    m_owners.remove(slug);
    m_settling.remove(slug);
    if (owed) {
        m_pending.removeAll(slug);
        emit pendingWithdrawalsChanged();
    }
    // On the disk once the meeting is written with the new link: a kill before
    // that finds the page owed, or withdrawn, and no meeting showing it.
    ++m_awaitingWrites;
    m_meetings.whenWritten(this, [this] {
        --m_awaitingWrites;
        savePending();
        saveWithdrawn();
    });
}

quint64 MeetingBackend::sendingWithdrawal(const QString &slug)
{
    m_order[slug].withdrawal = ++m_sent;
    return m_sent;
}

bool MeetingBackend::aboutThePage(const QString &slug, quint64 sent) const
{
    return m_order.value(slug).given < sent;
}

QCoro::Task<> MeetingBackend::unpublish(QUuid id)
{
    const std::optional<Meeting> meeting = m_meetings.meeting(id);
    if (!meeting)
        co_return;
    const std::optional<QString> slug = meeting->slug();
    if (!slug)
        co_return;
    if (!m_account)
        throw AccountError::signedOut();
    QPointer<MeetingBackend> self(this);
    // Owed while the request is out: a kill after the backend took it and
    // before the meeting is written without the link must not leave the link
    // shown and nothing owed.
    const bool owed = m_pending.contains(*slug);
    keepPending({*slug}, id);
    const bool sending = !m_inFlight.contains(*slug);
    m_inFlight.insert(*slug);
    const quint64 sent = sendingWithdrawal(*slug);
    const quint64 request = m_account->requestsSent() + 1;
    bool goneAlready = false;
    try {
        co_await m_account->send(kDeletePath, deleteNotesBody(*slug));
    } catch (const std::exception &error) {
        if (self && sending)
            self->m_inFlight.remove(*slug);
        // Kept, the link would only hand out a page that is gone.
        goneAlready = isGone(error);
        if (!goneAlready && self) {
            // Refused: still shared, as the person is told, unless the
            // meeting was deleted meanwhile and its delete owes it now.
            // Unanswered: the backend may have taken it, so it stays owed
            // and goes again; the link stays until a try is answered.
            self->noteAnswer(isBackendsAnswer(error), request);
            const std::optional<Meeting> still = self->m_meetings.meeting(id);
            if (!wasRefused(error))
                qCInfo(lcMeeting, "stopping sharing got no answer; sent again later: %s", error.what());
            else if (!owed && still && still->slug() == slug && self->aboutThePage(*slug, sent))
                self->dropPending(*slug);
            // Still owed (unanswered, or let go meanwhile): it goes again.
            self->scheduleRetry();
        }
        if (!goneAlready)
            throw;
    }
    if (!self)
        co_return;
    if (sending)
        self->m_inFlight.remove(*slug);
    self->noteAnswer(true, request);
    if (!self->aboutThePage(*slug, sent)) {
        // The backend gave the slug to a new page while this was out: the
        // answer is about the page before, and the meeting keeps the new one.
        qCInfo(lcMeeting, "stopping sharing answered after its slug was given again: the new link stays");
    } else {
        // Only the link it withdrew: one the meeting got meanwhile is public,
        // and stays the meeting's.
        self->m_meetings.dropLinks({*slug});
        self->withdrawn(*slug);
    }
    // Whatever else was owed while this was out has its round.
    self->scheduleRetry();
}

QCoro::Task<QString> MeetingBackend::awaitShare(QUuid id)
{
    QPointer<MeetingBackend> self(this);
    while (self && self->m_publishing.contains(id)) {
        const auto [meeting, url, error] = co_await qCoro(self.data(), &MeetingBackend::shareEnded);
        if (meeting != id)
            continue;
        if (error)
            std::rethrow_exception(error);
        co_return url;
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
    status.shareOut = m_publishing.contains(id);
    if (const auto meeting = m_meetings.meeting(id)) {
        if (const auto slug = meeting->slug())
            status.takingDown = m_pending.contains(*slug) && !m_settling.contains(*slug);
    }
    if (m_retryTimer->isActive())
        status.retryIn = std::chrono::milliseconds(std::max<qint64>(0, qint64((m_retryAt - m_clock.uptime()) * 1000.0)));
    return status;
}

void MeetingBackend::sendOwedNow()
{
    if (!m_retrying && !unsettled().isEmpty())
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
    // Its link was kept owed as the delete began (the controller's deleting()).
    if (const auto slug = meeting.slug())
        detached(withdraw(*slug), lcMeeting());
    // No answer can name its links any more once the delete is on the disk.
    m_meetings.whenWritten(this, [this] { forgetDeleted(); });
}

QCoro::Task<> MeetingBackend::retryWithdrawals()
{
    if (m_retrying)
        co_return;
    QPointer<MeetingBackend> self(this);
    m_retrying = true;
    m_retryTimer->stop();
    const QStringList slugs = unsettled();
    for (const QString &slug : slugs) {
        if (!self->unsettled().contains(slug))
            continue;
        co_await self->withdraw(slug);
        if (!self)
            co_return;
    }
    self->m_retrying = false;
    self->scheduleRetry();
}

bool MeetingBackend::retryDue() const
{
    return m_retryTimer->isActive();
}

QStringList MeetingBackend::unsettled() const
{
    QSet<QString> heldBack;
    for (const QStringList &slugs : m_heldBack)
        heldBack.unite(QSet<QString>(slugs.cbegin(), slugs.cend()));
    QStringList owed;
    for (const QString &slug : m_pending) {
        if (!m_settling.contains(slug) && !heldBack.contains(slug))
            owed.append(slug);
    }
    return owed;
}

void MeetingBackend::scheduleRetry()
{
    const qsizetype owed = unsettled().size();
    if (owed == 0 || m_retrying)
        return;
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
    qCInfo(lcMeeting, "%lld published notes still to withdraw: sent again in %lld s", static_cast<long long>(owed),
           static_cast<long long>(m_retryDelay.count()));
    m_retryDelay = std::min(m_retryDelay * 2, std::chrono::seconds(withdrawalRetryCap));
}

void MeetingBackend::noteAnswer(bool answered, quint64 request)
{
    // Only a request sent after the one unanswered says the backend is back.
    if (!answered)
        m_unanswered = std::max(m_unanswered.value_or(0), request);
    else if (m_unanswered && request > *m_unanswered)
        m_unanswered.reset();
}

QCoro::Task<> MeetingBackend::withdraw(QString slug)
{
    QPointer<MeetingBackend> self(this);
    QPointer<Account> account = m_account;
    if (!account || !account->isSignedIn())
        co_return;
    // One request a slug at a time: the one out now answers for this too.
    if (m_inFlight.contains(slug))
        co_return;
    m_inFlight.insert(slug);
    const quint64 sent = sendingWithdrawal(slug);
    const quint64 request = account->requestsSent() + 1;
    bool answered = false;
    bool heard = true;
    try {
        co_await account->send(kDeletePath, deleteNotesBody(slug), WorkerAPI::defaultTimeout);
        answered = true;
    } catch (const std::exception &error) {
        answered = isGone(error);
        heard = isBackendsAnswer(error);
        if (!answered)
            qCInfo(lcMeeting, "withdrawing published notes failed, kept for later: %s", error.what());
    }
    if (!self)
        co_return;
    self->m_inFlight.remove(slug);
    self->noteAnswer(heard, request);
    if (answered && !self->aboutThePage(slug, sent)) {
        // Given to a new page while this was out: the answer is about the
        // page before; the new one is the meeting's, or owed anew.
        qCInfo(lcMeeting, "a withdrawal answered after its slug was given again: taken for the page before");
        answered = false;
    }
    if (answered) {
        self->m_meetings.dropLinks({slug});
        self->withdrawn(slug);
    }
    self->scheduleRetry();
}

void MeetingBackend::withdrawn(const QString &slug)
{
    // Remembered before it stops being owed, so no kill between the two lets
    // an answer built from the backend's copy bring the link back.
    if (!m_withdrawn.contains(slug)) {
        m_withdrawn.insert(slug);
        saveWithdrawn();
    }
    if (m_pending.contains(slug))
        m_settling.insert(slug);
    dropPendingOnceWritten(slug);
}

// --- The withdrawals still owed --------------------------------------------------

void MeetingBackend::keepPending(const QStringList &slugs, const std::optional<QUuid> &owner)
{
    const qsizetype before = m_pending.size();
    bool owners = false;
    for (const QString &slug : slugs) {
        if (!m_pending.contains(slug))
            m_pending.append(slug);
        if (owner && m_owners.value(slug) != *owner) {
            m_owners.insert(slug, *owner);
            owners = true;
        }
    }
    if (m_pending.size() == before) {
        if (owners)
            saveWithdrawn();
        return;
    }
    // Owed anew: sent soon if its first try gets no answer.
    m_retryDelay = withdrawalRetryFirst;
    savePending();
    if (owners)
        saveWithdrawn();
    emit pendingWithdrawalsChanged();
}

void MeetingBackend::dropPending(const QString &slug)
{
    m_settling.remove(slug);
    if (!m_pending.removeAll(slug))
        return;
    savePending();
    if (m_pending.isEmpty()) {
        m_retryTimer->stop();
        m_retryDelay = withdrawalRetryFirst;
    }
    forgetDeleted();
    emit pendingWithdrawalsChanged();
}

// Forgotten only once no meeting on the disk carries the link: the store has
// written the meeting without it, or the delete that took it.
void MeetingBackend::dropPendingOnceWritten(const QString &slug)
{
    ++m_awaitingWrites;
    m_meetings.whenWritten(this, [this, slug] {
        --m_awaitingWrites;
        // Unless the slug was given to a new page since, which may be owed anew.
        if (m_settling.contains(slug))
            dropPending(slug);
    });
}

void MeetingBackend::forgetDeleted()
{
    if (!m_meetings.isLoaded())
        return;
    QStringList gone;
    for (auto it = m_owners.cbegin(); it != m_owners.cend(); ++it) {
        if (m_withdrawn.contains(it.key()) && !m_pending.contains(it.key()) && !m_meetings.meeting(it.value()))
            gone.append(it.key());
    }
    if (gone.isEmpty())
        return;
    for (const QString &slug : std::as_const(gone)) {
        m_withdrawn.remove(slug);
        m_owners.remove(slug);
    }
    saveWithdrawn();
}

void MeetingBackend::dropOwedLinks()
{
    if (!m_meetings.isLoaded())
        return;
    forgetDeleted();
    if (m_pending.isEmpty() && m_withdrawn.isEmpty())
        return;
    QStringList slugs = m_pending;
    for (const QString &slug : std::as_const(m_withdrawn))
        slugs.append(slug);
    m_meetings.dropLinks(slugs);
}

void MeetingBackend::loadPending()
{
    // Sets while reading: a long list must not cost a search per entry.
    QSet<QString> pending;
    const auto read = [this](const char *name, const std::function<void(const QString &)> &take) {
        for (const QString &folder : std::as_const(m_folders)) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
            for (const QJsonValue &value : document.array()) {
                if (value.isString() && !value.toString().isEmpty())
                    take(value.toString());
            }
        }
    };
    read(withdrawalsFile, [&](const QString &slug) {
        if (!pending.contains(slug)) {
            pending.insert(slug);
            m_pending.append(slug);
        }
    });
    read(withdrawnFile, [this](const QString &slug) { m_withdrawn.insert(slug); });
    for (const QString &folder : std::as_const(m_folders)) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(linkOwnersFile));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject owners = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = owners.constBegin(); it != owners.constEnd(); ++it) {
            const QUuid owner(it.value().toString());
            if (!owner.isNull() && (pending.contains(it.key()) || m_withdrawn.contains(it.key())) &&
                !m_owners.contains(it.key()))
                m_owners.insert(it.key(), owner);
        }
    }
}

// The whole list into the first folder that takes it, synced, so a withdrawal
// kept as a delete begins outlasts whatever the delete does next; a copy in
// another folder then goes, as it may name links withdrawn since.
void MeetingBackend::savePending() const
{
    if (m_folders.isEmpty())
        return;
    const QByteArray data = QJsonDocument(QJsonArray::fromStringList(m_pending)).toJson(QJsonDocument::Compact);
    bool kept = m_pending.isEmpty();
    for (const QString &folder : std::as_const(m_folders)) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(withdrawalsFile);
        if (!kept && AppPaths::writePrivateFile(path, data)) {
            kept = true;
            MeetingJournal::syncFolder(folder);
            continue;
        }
        if (QFile::exists(path) && QFile::remove(path))
            MeetingJournal::syncFolder(folder);
    }
    if (!kept)
        qCWarning(lcMeeting, "could not keep the published notes still to withdraw");
}

// Into the first folder that takes it, with whose links they were beside; the
// copies in the folders after it are merged in at load, so they can stay (a
// slug forgotten here may come back from one, and is forgotten again).
void MeetingBackend::saveWithdrawn() const
{
    QStringList slugs(m_withdrawn.cbegin(), m_withdrawn.cend());
    std::sort(slugs.begin(), slugs.end());
    const QByteArray data = QJsonDocument(QJsonArray::fromStringList(slugs)).toJson(QJsonDocument::Compact);
    QJsonObject owners;
    for (auto it = m_owners.cbegin(); it != m_owners.cend(); ++it) {
        if (m_withdrawn.contains(it.key()) || m_pending.contains(it.key()))
            owners.insert(it.key(), it.value().toString(QUuid::WithoutBraces));
    }
    const QByteArray ownerData = QJsonDocument(owners).toJson(QJsonDocument::Compact);
    for (const QString &folder : std::as_const(m_folders)) {
        if (AppPaths::writePrivateFile(folder + QLatin1Char('/') + QLatin1String(withdrawnFile), data)) {
            AppPaths::writePrivateFile(folder + QLatin1Char('/') + QLatin1String(linkOwnersFile), ownerData);
            MeetingJournal::syncFolder(folder);
            return;
        }
    }
    if (!m_folders.isEmpty())
        qCWarning(lcMeeting, "could not keep the published notes withdrawn");
}

#include "MeetingBackend.moc"
#include "moc_MeetingBackend.cpp"
