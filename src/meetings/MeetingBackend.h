#pragma once

#include "meetings/MeetingController.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class Account;
class Clock;
class Timer;
struct Meeting;

// The meetings' requests to the backend: wrap-up, the meeting close, the
// practice close, publishing a meeting's notes as a link and withdrawing it,
// with their bodies and answer readers. A deleted meeting's link (or one a
// publish brought after its meeting was deleted, or one Stop sharing withdraws)
// is owed a withdrawal from before the delete's first step (or the request)
// until the backend answers and the store has written the meeting without it:
// it is kept, synced, in a small file of the store folder (or, where that
// refuses it, of the first folder after it that takes it) and tried again at
// retryWithdrawals(), which the root object calls at start and on every
// sign-in. A meeting still listed with a link owed or answered a withdrawal (a
// delete killed before its record brings its meetings back whole) loses the
// link, so no page offers a link that no longer works; the controller, told of
// each withdrawal (setLink, dropLinks), keeps a wrap-up answer from bringing it
// back. A link the controller lets go without a withdrawal (unlinking()) is owed
// one as well. The links the backend confirmed withdrawn are kept too, in a
// file beside, and told to the controller at start, so a wrap-up answered in a
// later run can't bring one back either.
//
// A withdrawal that got no answer (timed out, the connection lost) may have
// been carried out or not: it stays owed, and is sent again every
// withdrawalRetryInterval while anything is owed, and at every start and
// sign-in; withdrawing a page already gone is answered as done. Only an answer
// refusing it (an HTTP error; a 404 says the page is gone) leaves a Stop
// sharing undone. Lives on the main thread.
class MeetingBackend : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds wrapUpTimeout{120};
    static constexpr std::chrono::seconds publishTimeout{30};
    // While a withdrawal is owed, it is sent again this often.
    static constexpr std::chrono::seconds withdrawalRetryInterval{60};
    // The slugs whose withdrawal is still owed, in the store folder.
    static constexpr const char *withdrawalsFile = "withdrawals.json";
    // The slugs the backend confirmed withdrawn, beside it.
    static constexpr const char *withdrawnFile = "withdrawn.json";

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
    // ("nothing to share", "no link in the answer", or the request's).
    QCoro::Task<QString> publish(QUuid meeting);
    // Withdraws a meeting's published link. The withdrawal is owed while the
    // request is out. Answered 404, the backend has no such page, and the link
    // goes as if withdrawn. Refused (another HTTP error, or not sent), the
    // meeting keeps the link and nothing is owed; without an answer it stays
    // owed, the link stays until a later try is answered, and this throws the
    // request's error either way.
    QCoro::Task<> unpublish(QUuid meeting);
    // The public page of a published meeting, or nothing when it isn't published.
    std::optional<QString> shareLink(const Meeting &meeting) const;

    // The meeting was deleted: closes it and withdraws its link, kept owed
    // (since the delete began) until a withdrawal succeeds.
    void meetingDeleted(const Meeting &meeting);
    // Sends every withdrawal still owed; each one the backend accepts is forgotten.
    QCoro::Task<> retryWithdrawals();
    QStringList pendingWithdrawals() const { return m_pending; }

signals:
    void pendingWithdrawalsChanged();

private:
    QCoro::Task<> withdraw(QString slug);
    // The backend took the withdrawal: remembered for good, then no longer
    // owed once the meeting is written without the link.
    void withdrawn(const QString &slug);
    void keepPending(const QStringList &slugs);
    void dropPending(const QString &slug);
    void dropPendingOnceWritten(const QString &slug);
    // The listed meetings lose the links whose withdrawal is owed.
    void dropOwedLinks();
    void loadPending();
    void savePending() const;
    void saveWithdrawn() const;
    // Keeps the timer of the next try running while anything is owed.
    void armRetry();

    QPointer<Account> m_account;
    MeetingController &m_meetings;
    Clock &m_clock;
    QStringList m_folders;
    QStringList m_pending;
    QStringList m_withdrawn;
    std::unique_ptr<Timer> m_retryTimer;
};
