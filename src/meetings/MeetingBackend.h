#pragma once

#include "meetings/MeetingController.h"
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
class PublishWait;
class Timer;
struct Meeting;

// The meetings' requests to the backend: wrap-up, the meeting close, the
// practice close, publishing a meeting's notes as a link and withdrawing it,
// with their bodies and answer readers.
//
// No page the app published stays public that a meeting doesn't show (its
// link) or that isn't owed a withdrawal, kept on disk and sent. A deleted
// meeting's link (or one a publish brought after its meeting was deleted, or
// one Stop sharing withdraws, or one a Share answered too late to show) is owed
// a withdrawal from before the delete's first step (or the request) until the
// backend answers and the store has written the meeting without it: it is
// kept, synced, in a small file of the store folder (or, where that refuses
// it, of the first folder after it that takes it) and tried again at
// retryWithdrawals(), which the root object calls at start and on every
// sign-in. A meeting still listed with a link owed or answered a withdrawal (a
// delete killed before its record brings its meetings back whole) loses the
// link, so no page offers a link that no longer works; the controller, told of
// each withdrawal (setLink, dropLinks), keeps a wrap-up answer from bringing it
// back. A link the controller lets go without a withdrawal (unlinking()) is owed
// one as well. The links the backend confirmed withdrawn are kept too, in a
// file beside, and told to the controller at start, so a wrap-up answered in a
// later run can't bring one back either; each is forgotten once its meeting is
// deleted, when no answer can name it any more.
//
// An answer takes back only what its request asked for: Stop sharing answered
// takes the link it withdrew, not one the meeting got since; a withdrawal
// answered after the backend gave its slug to a new page (the backend promises
// no slug only once, and may give a meeting the same one each time) says
// nothing of that page, which the meeting keeps. Answers are ordered by when
// their requests were sent, not when they are heard: a Share sent before a
// withdrawal of the slug it names made the page that withdrawal takes down.
//
// Share: the window gives up on it after publishTimeout, and the request goes
// on to publishAnswerLimit. A late answer naming the link the meeting shows is
// that page, kept. Otherwise its page becomes the meeting's link only when the
// meeting's link has not changed since the Share was sent (none shown, taken,
// stopped or deleted) and no Share of it sent later is out; else it is owed a
// withdrawal, kept before anything else, and sent once no other Share of the
// meeting is out (whose answer may name the same page).
//
// A withdrawal that got no answer (timed out, the connection lost, or a
// gateway's 408, 502, 503 or 504) may have been carried out or not: it stays
// owed and goes again withdrawalRetryFirst later, then at twice the wait each
// round, to withdrawalRetryCap, and at every start and sign-in; one round at a
// time, and never one slug twice at once. A slug newly owed goes again within
// withdrawalRetryFirst whatever wait was set, and once the backend answers a
// request sent after a try it didn't answer, what is owed goes at once.
// Withdrawing a page already gone is answered as done (a 404 with the
// backend's own error body). Only an answer refusing it (another HTTP error)
// leaves a Stop sharing undone. Lives on the main thread.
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
    // The slugs whose withdrawal is still owed, in the store folder.
    static constexpr const char *withdrawalsFile = "withdrawals.json";
    // The slugs the backend confirmed withdrawn, beside it.
    static constexpr const char *withdrawnFile = "withdrawn.json";
    // Whose link each slug owed or withdrawn was (slug to meeting id), so one
    // can be forgotten once its meeting is deleted.
    static constexpr const char *linkOwnersFile = "link-owners.json";

    // folders: where the withdrawals still owed are kept, first choice first
    // (the meeting store's folder, then where it keeps what it can't write).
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
    // request goes on, and its late answer is still taken.
    QCoro::Task<QString> publish(QUuid meeting);
    // Withdraws a meeting's published link. The withdrawal is owed while the
    // request is out. Answered 404 by the backend, it has no such page, and the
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

    // The meeting was deleted: closes it and withdraws its link, kept owed
    // (since the delete began) until a withdrawal succeeds.
    void meetingDeleted(const Meeting &meeting);
    // Sends every withdrawal still owed; each one the backend accepts is
    // forgotten. Nothing when a round is already under way.
    QCoro::Task<> retryWithdrawals();
    QStringList pendingWithdrawals() const { return m_pending; }
    // The slugs the backend confirmed withdrawn and still remembered.
    QSet<QString> withdrawnLinks() const { return m_withdrawn; }
    // Whether a round of them is due (on its timer); none while one runs.
    bool retryDue() const;

signals:
    void pendingWithdrawalsChanged();
    // Something sharingStatus() answers may have changed.
    void sharingChanged();
    // A Share of the meeting ended: its url, or its error.
    void shareEnded(const QUuid &meeting, const QString &url, std::exception_ptr error);

private:
    // The Share's request, awaited to publishAnswerLimit; `wait` hears of its
    // answer unless it gave up first.
    // sent: the Share's place among this run's requests; linkChanges: the
    // meeting's count of them then.
    QCoro::Task<> sendPublish(QUuid id, QJsonObject body, QPointer<PublishWait> wait, quint64 sent, quint64 linkChanges);
    // A publish answered: the meeting's link, or owed a withdrawal.
    void takePublished(const QUuid &id, const QString &url, const QString &slug, bool late, quint64 sent,
                       quint64 linkChanges);
    // The pages held back for the meeting's Shares that were out go now.
    void sendHeldBack(const QUuid &id);
    // The backend made a page under a slug a Share sent at `sent` named: if
    // the slug was owed or withdrawn before, it names the new page now, and
    // answers about the old one say nothing of it.
    void givenAgain(const QString &slug, quint64 sent);
    // A withdrawal of the slug goes out now: its place among this run's requests.
    quint64 sendingWithdrawal(const QString &slug);
    // Whether the withdrawal sent at `sent` is about the page the slug names now:
    // no Share sent after it has named the slug.
    bool aboutThePage(const QString &slug, quint64 sent) const;
    QCoro::Task<> withdraw(QString slug);
    // The backend took the withdrawal: remembered, then no longer owed once the
    // meeting is written without the link (and forgotten once the meeting is
    // deleted).
    void withdrawn(const QString &slug);
    void keepPending(const QStringList &slugs, const std::optional<QUuid> &owner);
    void dropPending(const QString &slug);
    void dropPendingOnceWritten(const QString &slug);
    // The withdrawn slugs whose meetings are gone are forgotten.
    void forgetDeleted();
    // The listed meetings lose the links whose withdrawal is owed.
    void dropOwedLinks();
    void loadPending();
    void savePending() const;
    void saveWithdrawn() const;
    // The slugs owed and not yet answered.
    QStringList unsettled() const;
    // A try left something owed: the next round, unless one is due or running.
    void scheduleRetry();
    // The try sent as the account's `request` got the backend's answer, or
    // none: then what is owed goes once a request sent after it is answered.
    void noteAnswer(bool answered, quint64 request);

    QPointer<Account> m_account;
    MeetingController &m_meetings;
    Clock &m_clock;
    QStringList m_folders;
    QStringList m_pending;
    QSet<QString> m_withdrawn;
    // Whose link each owed or withdrawn slug was, where known.
    QHash<QString, QUuid> m_owners;
    // This run's Shares and withdrawals, counted as they are sent.
    quint64 m_sent = 0;
    struct SlugOrder
    {
        quint64 given = 0;      // the latest Share, by when it was sent, whose answer named it
        quint64 withdrawal = 0; // the latest withdrawal of it sent
    };
    QHash<QString, SlugOrder> m_order;
    // The slugs whose withdrawal is out now.
    QSet<QString> m_inFlight;
    // Owed slugs the backend answered withdrawn, owed only until the meeting
    // is written without them: nothing more to send.
    QSet<QString> m_settling;
    // The Shares of each meeting still awaiting an answer, as sent.
    QHash<QUuid, QList<quint64>> m_publishing;
    // Owed pages of a meeting whose withdrawal waits for its Shares out to be
    // answered: a backend that gives a meeting the same slug each time answers
    // them with the same page.
    QHash<QUuid, QStringList> m_heldBack;
    bool m_retrying = false;
    // The last withdrawal tried got no answer from the backend: the account's
    // count of that request.
    std::optional<quint64> m_unanswered;
    std::chrono::seconds m_retryDelay = withdrawalRetryFirst;
    std::unique_ptr<Timer> m_retryTimer;
    // When the round on the timer is due, on the clock's uptime.
    double m_retryAt = 0;
    // Changes to the files that wait for the meetings to be written.
    int m_awaitingWrites = 0;
};
