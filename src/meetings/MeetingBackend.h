#pragma once

#include "meetings/MeetingController.h"
#include "meetings/MeetingSharing.h"
#include "meetings/SharingStatus.h"

#include <QJsonObject>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class Account;
class Clock;
class Timer;
struct Meeting;

// The meetings' requests to the backend: wrap-up, the meeting close, the
// practice close, publishing a meeting's notes as a link and withdrawing it,
// with their bodies and answer readers.
//
// What is shown, owed or gone of each meeting's pages is MeetingSharing's
// record, which every path here asks; this class sends what the record says
// goes next, one request about a meeting's pages at a time, in the order the
// person asked, and tells the record each answer. No page the app heard of
// stays public that a meeting doesn't show or that isn't owed a withdrawal,
// kept on disk and sent; the controller, told of each withdrawal (setLink,
// dropLinks), keeps a wrap-up answer from bringing one back.
//
// Share: the window gives up on it after publishTimeout, and the request goes
// on to publishAnswerLimit. Its page is the meeting's link when the person's
// last word is still "shared" (a Try again while it is out waits for it);
// else it is owed. Stop sharing and a delete wait for the meeting's Share out;
// a Share waits for the meeting's withdrawal out, and for the backend's answer
// to a withdrawal of a page of it that only a gateway (or nobody) answered,
// which goes first, at once. Nothing goes before the store's list is in.
//
// A withdrawal that got no answer (timed out, the connection lost, or a
// gateway's 408, 502, 503 or 504) may have been carried out or not: it stays
// owed and goes again withdrawalRetryFirst later, then at twice the wait each
// round, to withdrawalRetryCap, and at every start and sign-in; one round at a
// time, and never one slug twice at once. A slug newly owed goes again within
// withdrawalRetryFirst whatever wait was set, and once the backend answers a
// request sent after a try it didn't answer (another withdrawal of the same
// round included), what is owed goes at once. Withdrawing a page already gone
// is answered as done (a 404 with the backend's own error body). Only an
// answer refusing it (another HTTP error) leaves a Stop sharing undone. Lives
// on the main thread.
class MeetingBackend : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds wrapUpTimeout{120};
    // The window gives up on a Share after this, on the app's clock.
    static constexpr std::chrono::seconds publishTimeout{30};
    // The Share's request itself waits this long for its answer (silence on
    // the connection), so a page published late is still the app's to take back.
    static constexpr std::chrono::seconds publishAnswerLimit{120};
    // A withdrawal still owed after a try goes again this long after it, then
    // after twice as long each round, to the cap.
    static constexpr std::chrono::seconds withdrawalRetryFirst{5};
    static constexpr std::chrono::seconds withdrawalRetryCap{240};
    // folders: where the meetings' sharing is kept, first choice first (the
    // meeting store's folder, then where it keeps what it can't write).
    MeetingBackend(Account &account, MeetingController &meetings, Clock &clock, QStringList folders,
                   QObject *parent = nullptr);
    ~MeetingBackend() override;

    // --- Bodies and answers ------------------------------------------------------

    // "v1/meeting/" + the id in upper case + "/" + the action ("done" or "wrapup").
    static QString meetingPath(const QUuid &meeting, const QString &action);
    static QJsonObject deleteNotesBody(const QString &slug);
    static QJsonObject meetingWrapBody(const QString &name, const QString &userNotes);
    static QJsonObject wrapupBody(const QJsonObject &state, const QString &name, const QString &userNotes);
    static QJsonObject publishBody(const QJsonObject &state, const QString &userNotes, const QString &title);

    struct WrapupAnswer
    {
        std::optional<QString> title;
        std::optional<QString> url;
        std::optional<QJsonObject> state;
    };
    static WrapupAnswer wrapupAnswer(const QJsonObject &answer);

    struct PublishAnswer
    {
        QString url;
        QString slug;
    };
    static std::optional<PublishAnswer> publishAnswer(const QJsonObject &answer);

    // The backend's public page of published notes: apiBase + "n/" + the slug as
    // one encoded path segment. No link for an empty slug, one with a control
    // character, or "." and "..".
    static std::optional<QString> shareLink(const QUrl &apiBase, const QString &slug);

    // --- Requests ----------------------------------------------------------------

    // The meeting controller's wrap-up hook: "wrapup" for the meeting, or the
    // stateless "v1/wrapup" when the backend doesn't know it (404), unless the
    // meeting was deleted meanwhile: then nothing more is sent. Never throws.
    QCoro::Task<MeetingController::WrapResult> wrapUp(QUuid id, QJsonObject state, QString name, QString userNotes);
    // "done" for the meeting; its outcome is only logged.
    void closeMeeting(const QUuid &id);
    // The practice close: "done" for the practice meeting, repeated after 3 s and
    // 10 s while the backend answers 409.
    static QCoro::Task<> closePractice(QPointer<Account> account, Clock &clock, QUuid id);

    // Publishes a meeting's notes and answers the link; throws AccountError
    // ("nothing to share", "no link in the answer", or the request's), or
    // TransportError when there is no answer within publishTimeout; the
    // request goes on, and its late answer is still taken. With the meeting's
    // Share (or withdrawal) still out it waits for that one's end; a Share out
    // that brings no page is followed by this one's own, at once.
    QCoro::Task<QString> publish(QUuid meeting);
    // Withdraws a meeting's published link. The withdrawal is owed from the
    // call (takingDown) until it is answered, and goes once the meeting's
    // Share out, if any, is answered. Answered 404 by the backend, it has no such page, and the
    // link goes as if withdrawn. Refused (another HTTP error, or not sent), the
    // meeting keeps the link and nothing is owed; without an answer (a
    // gateway's included) it stays owed, the link stays until a later try is
    // answered, and this throws the request's error either way. The answer
    // takes only the link it withdrew.
    QCoro::Task<> unpublish(QUuid meeting);
    // The public page of a published meeting, or nothing when it isn't published.
    std::optional<QString> shareLink(const Meeting &meeting) const;
    // Waits for the meeting's Share still out to end: its link, or its error
    // (TransportError's timeout when it got no answer within publishAnswerLimit).
    // With none out: the meeting's link, or AccountError "nothing to share".
    QCoro::Task<QString> awaitShare(QUuid meeting);
    // What is still out about the meeting's pages.
    SharingStatus sharingStatus(const QUuid &meeting) const;
    // What is owed goes now (the person looks at it, or asks to try now).
    void sendOwedNow();

    // The meeting was deleted: closes it and withdraws its pages, kept owed
    // (since the delete began) until a withdrawal succeeds; after its Share
    // out, if any, whose page is owed too.
    void meetingDeleted(const Meeting &meeting);
    // Sends every withdrawal still owed; each one the backend accepts is
    // forgotten. Nothing when a round is already under way.
    QCoro::Task<> retryWithdrawals();
    // The slugs owed a withdrawal, first owed first.
    QStringList pendingWithdrawals() const;
    // The slugs the backend confirmed withdrawn and still remembered.
    QSet<QString> withdrawnLinks() const;
    // Each meeting's sharing, as kept.
    MeetingSharing &sharing() const { return *m_sharing; }
    // Whether a round of them is due (on its timer); none while one runs.
    bool retryDue() const;

signals:
    void pendingWithdrawalsChanged();
    // Something sharingStatus() answers may have changed.
    void sharingChanged();
    // A Share of the meeting ended: its url, or its error.
    void shareEnded(const QUuid &meeting, const QString &url, std::exception_ptr error);

private:
    // Sends the meeting's next request about its pages, if none is out.
    void pump(const QUuid &id);
    // The Share's request, awaited to publishAnswerLimit.
    QCoro::Task<> sendShare(QUuid id);
    QCoro::Task<> sendWithdrawal(QUuid id, MeetingSharing::Request request);
    // A try left something owed: the next round, unless one is due or running.
    void scheduleRetry();
    // The try sent as the account's `request` got the backend's answer, or
    // none: then what is owed goes once a request sent after it is answered.
    void noteAnswer(bool answered, quint64 request);

    QPointer<Account> m_account;
    MeetingController &m_meetings;
    Clock &m_clock;
    std::unique_ptr<MeetingSharing> m_sharing;
    bool m_retrying = false;
    // The last withdrawal tried got no answer from the backend: the account's
    // count of that request.
    std::optional<quint64> m_unanswered;
    // In a round: a request sent after one the backend didn't answer got its
    // answer, so the round goes once more at once.
    bool m_backAgain = false;
    std::chrono::seconds m_retryDelay = withdrawalRetryFirst;
    // The slugs left owed by the tries before, whose wait m_retryDelay is.
    QSet<QString> m_triedBefore;
    std::unique_ptr<Timer> m_retryTimer;
    // When the round on the timer is due, on the clock's uptime.
    double m_retryAt = 0;
};
