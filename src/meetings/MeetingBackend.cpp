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
#include "platform/net/Http.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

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
// backend did not carry it out; a request that got no answer may have been.
bool wasRefused(const std::exception &error)
{
    if (dynamic_cast<const AccountError *>(&error))
        return true;
    const auto *transport = dynamic_cast<const TransportError *>(&error);
    return transport && transport->kind() == TransportError::Kind::Refused;
}

// Whether the backend answered that it has no such notes: they are public
// nowhere, as good as withdrawn.
bool isGone(const std::exception &error)
{
    const auto *answer = dynamic_cast<const AccountError *>(&error);
    return answer && answer->kind() == AccountError::Kind::Server && answer->code() == 404;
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

MeetingBackend::MeetingBackend(Account &account, MeetingController &meetings, Clock &clock, QStringList folders,
                               QObject *parent)
    : QObject(parent), m_account(&account), m_meetings(meetings), m_clock(clock), m_folders(std::move(folders))
{
    m_retryTimer = m_clock.createTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer.get(), &Timer::timeout, this, [this] {
        detached(retryWithdrawals(), lcMeeting());
        armRetry();
    });
    loadPending();
    armRetry();
    // A delete cut short before its record leaves its meetings listed whole, the
    // links it kept owed included: they go, before the page can offer one.
    if (meetings.isLoaded())
        dropOwedLinks();
    connect(&meetings, &MeetingController::loadedChanged, this, &MeetingBackend::dropOwedLinks);
    connect(&meetings, &MeetingController::deleting, this, [this](const QList<Meeting> &deleted) {
        QStringList slugs;
        for (const Meeting &meeting : deleted) {
            if (const auto slug = meeting.slug())
                slugs.append(*slug);
        }
        keepPending(slugs);
    });
    connect(&meetings, &MeetingController::unlinking, this, [this](const QStringList &slugs) {
        keepPending(slugs);
        for (const QString &slug : slugs)
            detached(withdraw(slug), lcMeeting());
    });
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
    const QJsonObject answer = co_await m_account->send(QStringLiteral("v1/notes/publish"),
                                                        publishBody(*meeting->state, meeting->userNotes, meeting->name),
                                                        publishTimeout);
    const auto link = publishAnswer(answer);
    if (!link)
        throw AccountError::server(200, QStringLiteral("no link in the answer"));
    if (self) {
        if (self->m_meetings.meeting(id)) {
            self->m_meetings.setLink(link->url, link->slug, id);
        } else {
            // Deleted while the publish was in flight: the notes must not stay public.
            qCInfo(lcMeeting, "published notes of a deleted meeting: withdrawing them");
            self->keepPending({link->slug});
            detached(self->withdraw(link->slug), lcMeeting());
        }
    }
    co_return link->url;
}

QCoro::Task<> MeetingBackend::unpublish(QUuid id)
{
    const std::optional<Meeting> meeting = m_meetings.meeting(id);
    if (!meeting)
        co_return;
    QPointer<MeetingBackend> self(this);
    const std::optional<QString> slug = meeting->slug();
    if (slug) {
        if (!m_account)
            throw AccountError::signedOut();
        // Owed while the request is out: a kill after the backend took it and
        // before the meeting is written without the link must not leave the
        // link shown and nothing owed.
        const bool owed = m_pending.contains(*slug);
        keepPending({*slug});
        bool goneAlready = false;
        try {
            co_await m_account->send(kDeletePath, deleteNotesBody(*slug));
        } catch (const std::exception &error) {
            // Kept, the link would only hand out a page that is gone.
            goneAlready = isGone(error);
            if (!goneAlready && self) {
                // Refused: still shared, as the person is told, unless the
                // meeting was deleted meanwhile and its delete owes it now.
                // Unanswered: the backend may have taken it, so it stays owed
                // and goes again; the link stays until a try is answered.
                const std::optional<Meeting> still = self->m_meetings.meeting(id);
                if (!wasRefused(error))
                    qCInfo(lcMeeting, "stopping sharing got no answer; sent again later: %s", error.what());
                else if (!owed && still && still->slug() == slug)
                    self->dropPending(*slug);
            }
            if (!goneAlready)
                throw;
        }
    }
    if (!self)
        co_return;
    self->m_meetings.setLink(std::nullopt, QString(), id);
    if (slug)
        self->withdrawn(*slug);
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
}

QCoro::Task<> MeetingBackend::retryWithdrawals()
{
    QPointer<MeetingBackend> self(this);
    const QStringList slugs = m_pending;
    for (const QString &slug : slugs) {
        co_await withdraw(slug);
        if (!self)
            co_return;
    }
}

QCoro::Task<> MeetingBackend::withdraw(QString slug)
{
    QPointer<MeetingBackend> self(this);
    QPointer<Account> account = m_account;
    if (!account || !account->isSignedIn())
        co_return;
    bool answered = false;
    try {
        co_await account->send(kDeletePath, deleteNotesBody(slug), WorkerAPI::defaultTimeout);
        answered = true;
    } catch (const std::exception &error) {
        answered = isGone(error);
        if (!answered)
            qCInfo(lcMeeting, "withdrawing published notes failed, kept for later: %s", error.what());
    }
    if (self && answered) {
        self->m_meetings.dropLinks({slug});
        self->withdrawn(slug);
    }
}

void MeetingBackend::withdrawn(const QString &slug)
{
    // Remembered before it stops being owed, so no kill between the two lets
    // an answer built from the backend's copy bring the link back.
    if (!m_withdrawn.contains(slug)) {
        m_withdrawn.append(slug);
        saveWithdrawn();
    }
    dropPendingOnceWritten(slug);
}

// --- The withdrawals still owed --------------------------------------------------

void MeetingBackend::keepPending(const QStringList &slugs)
{
    const qsizetype before = m_pending.size();
    for (const QString &slug : slugs) {
        if (!m_pending.contains(slug))
            m_pending.append(slug);
    }
    if (m_pending.size() == before)
        return;
    savePending();
    armRetry();
    emit pendingWithdrawalsChanged();
}

void MeetingBackend::armRetry()
{
    if (m_pending.isEmpty())
        m_retryTimer->stop();
    else if (!m_retryTimer->isActive())
        m_retryTimer->start(withdrawalRetryInterval);
}

void MeetingBackend::dropPending(const QString &slug)
{
    if (!m_pending.removeAll(slug))
        return;
    savePending();
    armRetry();
    emit pendingWithdrawalsChanged();
}

// Forgotten only once no meeting on the disk carries the link: the store has
// written the meeting without it, or the delete that took it.
void MeetingBackend::dropPendingOnceWritten(const QString &slug)
{
    m_meetings.whenWritten(this, [this, slug] { dropPending(slug); });
}

void MeetingBackend::dropOwedLinks()
{
    if (m_meetings.isLoaded() && !(m_pending.isEmpty() && m_withdrawn.isEmpty()))
        m_meetings.dropLinks(m_pending + m_withdrawn);
}

void MeetingBackend::loadPending()
{
    const auto read = [this](const char *name, QStringList &into) {
        for (const QString &folder : std::as_const(m_folders)) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
            for (const QJsonValue &value : document.array()) {
                if (value.isString() && !value.toString().isEmpty() && !into.contains(value.toString()))
                    into.append(value.toString());
            }
        }
    };
    read(withdrawalsFile, m_pending);
    read(withdrawnFile, m_withdrawn);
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

// Into the first folder that takes it; the copies in the folders after it are
// merged in at load, so they can stay.
void MeetingBackend::saveWithdrawn() const
{
    const QByteArray data = QJsonDocument(QJsonArray::fromStringList(m_withdrawn)).toJson(QJsonDocument::Compact);
    for (const QString &folder : std::as_const(m_folders)) {
        if (AppPaths::writePrivateFile(folder + QLatin1Char('/') + QLatin1String(withdrawnFile), data)) {
            MeetingJournal::syncFolder(folder);
            return;
        }
    }
    if (!m_folders.isEmpty())
        qCWarning(lcMeeting, "could not keep the published notes withdrawn");
}

#include "moc_MeetingBackend.cpp"
