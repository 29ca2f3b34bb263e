#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <optional>

class MeetingController;
struct Meeting;

// Each meeting's sharing in one record: the person's last word (shared or
// not), the pages the backend named for it and whether each is shown (the
// meeting's link), owed a withdrawal, or gone, and its requests about those
// pages: the one out, and those waiting their turn. Every path that asks
// whether a page is shown, owed or gone asks here.
//
// One request about a meeting's pages is out at a time, in the order the
// person asked: a backend that works on requests side by side could
// otherwise carry out a Share after a withdrawal sent later, or the other way
// round. A Share asked while the meeting's Share is out waits for that one's
// answer; if it ends without a page, a Share goes again at once.
//
// A page is gone only once a withdrawal sent after the app last heard of it
// (a Share's answer naming it) is answered done, or by the backend's own 404.
// A page the app heard of that the meeting doesn't show is owed until then.
//
// A withdrawal the backend never answered (a gateway's answer, a cut
// connection, a time-out) may still be carried out, late: the request stays
// open until the backend answers a withdrawal of that page. Until then the
// meeting's Share waits, and a withdrawal of the page goes first, at once; a
// backend that keeps one page a meeting would otherwise make the page again
// and then take it down, leaving the meeting a dead link.
//
// The records are kept in one file of the store folder (or of the first
// folder after it that takes it), written whole, atomically and synced before
// each request is sent and before each change the store is told of, so a kill
// at any point leaves the file at least as far as the meetings: at start a
// page recorded shown that its meeting doesn't show is owed, and a meeting
// showing a page recorded owed or gone loses the link. Nothing is sent before
// the store's list is in and the records agree with it.
//
// A file that doesn't read is never written over: it goes aside under a name
// of its own, the window is told where (MeetingController's set-aside
// notices), and every page still found in its text is taken in, owed unless
// its state reads. The files of earlier versions are read whenever they are
// there (an earlier version may have run since), merged, what they owe owed,
// and removed once the records are on the disk. Lives on the main thread.
class MeetingSharing : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *fileName = "sharing.json";
    // Earlier versions' files: the slugs owed, those withdrawn, and whose each was.
    static constexpr const char *legacyOwedFile = "withdrawals.json";
    static constexpr const char *legacyWithdrawnFile = "withdrawn.json";
    static constexpr const char *legacyOwnersFile = "link-owners.json";
    // What a file that doesn't read is renamed to, a time and ".json" after it.
    static constexpr const char *unreadablePrefix = "sharing-unreadable-";

    enum class PageState { shown, owed, gone };
    // How a withdrawal ended: done (or the page unknown to the backend), refused
    // by the backend (or never sent), or no answer from it (a gateway's included).
    enum class Outcome { done, refused, unanswered };

    struct Request
    {
        enum class Kind { share, withdrawal };
        Kind kind = Kind::share;
        QString slug;
        // The person's Stop sharing of a link shown: refused, the link stays.
        bool personsStop = false;
        // Its place among this run's requests and answers, once sent.
        quint64 sent = 0;
    };

    MeetingSharing(MeetingController &meetings, QStringList folders, QObject *parent = nullptr);

    // --- The person's steps and the meetings' changes ----------------------------

    // Share or Try again: the person's word is "shared"; a Share is queued,
    // or, with one out, goes again if that one ends without a page.
    void shareAsked(const QUuid &id);
    // Stop sharing: the link shown is owed from now, and its withdrawal
    // queued. The slug withdrawn, none when the meeting shows no link.
    std::optional<QString> stopAsked(const QUuid &id);
    // Before a delete's first step: every page of these meetings is owed, and
    // their Shares waiting are dropped.
    void deleting(const QList<Meeting> &meetings);
    // The meeting let these links go without a withdrawal (a wrap-up answer
    // without them, a new link in place): they are owed.
    void unlinked(const QStringList &slugs, const QUuid &id);
    // A round: queues the withdrawal of the first owed page neither queued nor
    // out; the meeting and slug, or none when there is none.
    std::optional<QPair<QUuid, QString>> queueNextOwed(const QSet<QString> &skip);
    // The deleted meetings with nothing owed or out are forgotten, their gone
    // pages with them (once the delete is on the disk, no answer names them).
    void forgetDeleted();

    // --- The requests --------------------------------------------------------------

    // The meeting's next request to send now, marked out and kept on the disk;
    // none while one is out or none waits. Owed withdrawals wait for a sign-in.
    std::optional<Request> next(const QUuid &id, bool signedIn);
    // The meetings with a request waiting and none out.
    QList<QUuid> waiting() const;
    // The Share out was answered with a page.
    void shareAnswered(const QUuid &id, const QString &url, const QString &slug);
    // The Share out ended without a page.
    void shareFailed(const QUuid &id, std::exception_ptr error);
    // heard: the backend itself answered (a gateway's answer, a cut
    // connection or a request never sent is no word of the backend's).
    void withdrawalAnswered(const QUuid &id, const Request &request, Outcome outcome, std::exception_ptr error, bool heard);

    // --- What is so ---------------------------------------------------------------

    // A Share of the meeting is out or waiting its turn.
    bool shareOut(const QUuid &id) const;
    // A withdrawal of the meeting's link (or, when it shows none, of any of
    // its pages) is owed.
    bool takingDown(const QUuid &id) const;
    // Every slug owed, first owed first.
    QStringList owed() const;
    // The owed slugs whose withdrawal is neither waiting nor out.
    QStringList due() const;
    QSet<QString> gone() const;
    // Whether the meeting's record shows this page, as far as the record knows.
    std::optional<PageState> pageState(const QUuid &id, const QString &slug) const;

    // The slugs owed in the file of a folder (for tools and tests).
    static QStringList owedIn(const QString &folder);

signals:
    // A request of the meeting may go now.
    void wake(const QUuid &id);
    // The meeting's Share ended: its url, or its error.
    void shareEnded(const QUuid &id, const QString &url, std::exception_ptr error);
    void withdrawalEnded(const QUuid &id, const QString &slug, MeetingSharing::Outcome outcome, std::exception_ptr error);
    // Something the records answer may have changed.
    void changed();
    // The file was written (or removed): what a kill now leaves.
    void saved();

private:
    struct Page
    {
        QString slug;
        QString url;
        PageState state = PageState::shown;
        // When this run last heard of it (0: before the run).
        quint64 heard = 0;
        // A withdrawal of it went, and the backend has answered none since: it
        // may still be carried out.
        bool open = false;
    };
    struct Record
    {
        QUuid meeting; // null for pages of an unknown meeting (an earlier version's)
        bool shared = false;
        bool deleted = false;
        QList<Page> pages;
        std::optional<Request> out;
        QList<Request> queue;
        // A Share was asked while one was out: one goes if that one brings no page.
        bool shareAgain = false;
    };

    Record &record(const QUuid &id);
    const Record *find(const QUuid &id) const;
    static Page *page(Record &record, const QString &slug);
    static const Page *page(const Record &record, const QString &slug);
    // Takes in the link the meeting shows, as shown, when the record doesn't know it.
    void adopt(Record &record);
    // Queues the withdrawal of an owed page unless one waits or is out.
    void queueWithdrawal(Record &record, const QString &slug, bool personsStop);
    static bool withdrawalWaiting(const Record &record, const QString &slug);
    // An owed page whose withdrawal the backend left unanswered, if any.
    static const Page *openPage(const Record &record);
    // Takes a page in from a file, owed winning over shown, and shown over gone.
    void merge(const QUuid &meeting, const Page &taken);
    // The store's list is in: the records and the meetings are made to agree.
    void reconcile();
    void load();
    // The records of a file that reads whole, or none.
    static std::optional<QList<Record>> read(const QByteArray &bytes, quint64 &written);
    // A file that doesn't read: renamed aside, told, and what still reads of it taken in.
    void keepAside(const QString &folder, const QByteArray &bytes);
    bool readLegacy();
    void removeLegacy();
    // False when no folder took it.
    bool save();

    MeetingController &m_meetings;
    QStringList m_folders;
    QList<Record> m_records;
    quint64 m_seq = 0;
    quint64 m_written = 0;
    // The records agree with the store's list: requests may go.
    bool m_reconciled = false;
    // An earlier version's files were read, to be removed once ours is on the disk.
    bool m_legacyRead = false;
    // The slugs an earlier version's file said withdrawn, this start.
    QSet<QString> m_legacyWithdrawn;
    // Folders whose file doesn't read and couldn't be moved aside: left as they are.
    QStringList m_leftAlone;
};

Q_DECLARE_METATYPE(MeetingSharing::Outcome)
