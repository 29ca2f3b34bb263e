#pragma once

#include "meetings/Meeting.h"
#include "pages/console/ConsoleView.h"
#include "pages/console/MeetingRename.h"

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class Clock;

// The meeting sidebar without its drawing: the list's rows ("On camera" with the
// live meeting, "Earlier" with the rest, each filtered by the search), the
// empty-state line, the connectors row's count and warning, the click that opens
// or starts a rename, and the confirmed delete. Its meetings, the shown page and
// the window's rename come from the ConsoleView it is given.
//
// The rows are rebuilt from the controller's list on every change; when the
// sequence of rows stays the same, views are told only which rows look
// different, so an open name field survives the live meeting's saves. A row's
// subtitle is made when it is first asked for.
//
// A search reads every meeting's transcript, folded for comparison the first
// time it is searched. With many long meetings that first search takes
// seconds, so it goes on over several turns of the event loop, a slice at a
// time, and the rows change once it has seen every meeting: the presenter's
// keys land in between.
//
// Main thread only.
class MeetingSidebarModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ConsoleView *console READ console WRITE setConsole NOTIFY consoleChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString emptyLine READ emptyLine NOTIFY rowsChanged)
    // The connectors' statuses ("on", "off", "signingIn", "trouble", "reconnect"),
    // one per entry, as the connector store gives them.
    Q_PROPERTY(QStringList connectorStatuses READ connectorStatuses WRITE setConnectorStatuses NOTIFY connectorsChanged)
    Q_PROPERTY(int connectedCount READ connectedCount NOTIFY connectorsChanged)
    Q_PROPERTY(bool needsAttention READ needsAttention NOTIFY connectorsChanged)
    Q_PROPERTY(QString connectorsTrailing READ connectorsTrailing NOTIFY connectorsChanged)
    Q_PROPERTY(QString connectorsShortTrailing READ connectorsShortTrailing NOTIFY connectorsChanged)
    Q_PROPERTY(bool deleting READ isDeleting NOTIFY deletingChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY deletingChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessageText CONSTANT)
    Q_PROPERTY(QString deleteFailure READ deleteFailure NOTIFY deleteFailureChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "label" or "meeting"
        TextRole,                    // a label's text
        MeetingIDRole,               // upper-case UUID text
        NameRole,
        LiveRole,
        SubtitleRole, // the whole subtitle when the row was built
        SelectedRole,
    };
    Q_ENUM(Role)

    // The longest a search holds the event loop in one turn; it always checks one
    // meeting at least.
    static constexpr std::chrono::milliseconds searchSlice{20};

    static constexpr const char *deleteMessage =
        "Its transcript, notes and summary are deleted from this computer, and its shared link stops working. "
        "This can't be undone.";

    explicit MeetingSidebarModel(QObject *parent = nullptr);
    ~MeetingSidebarModel() override;

    // Tests set a manual clock for the steady uptime the clicks read. Subtitles read
    // the time of the meetings' clock, as the meeting page's header does, so the live
    // row and the header show the same minutes.
    void setClock(Clock &clock) { m_clock = &clock; }

    ConsoleView *console() const { return m_console; }
    void setConsole(ConsoleView *console);
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    QStringList connectorStatuses() const { return m_connectors; }
    void setConnectorStatuses(const QStringList &statuses);

    // The rules, on plain data.
    static std::optional<Meeting> shownLive(const MeetingController &meetings, const QString &query);
    static QList<Meeting> earlier(const MeetingController &meetings, const QString &query);
    // The same, with the meetings that match already known.
    static std::optional<Meeting> shownLive(const MeetingController &meetings,
                                            const std::function<bool(const Meeting &)> &accepts);
    static QList<Meeting> earlier(const MeetingController &meetings, const std::function<bool(const Meeting &)> &accepts);
    static int connectedCount(const QStringList &statuses);
    static bool needsAttention(const QStringList &statuses);
    // The longest prefix of the " · " parts that fits, the first part alone when
    // none does; parts are dropped whole, never cut.
    static QString fitSubtitle(const QString &subtitle, const std::function<bool(const QString &)> &fits);

    // A search is still going through the meetings; the rows are the last ones.
    bool isSearching() const { return m_search.has_value(); }

    QString emptyLine() const { return m_emptyLine; }
    int connectedCount() const { return connectedCount(m_connectors); }
    bool needsAttention() const { return needsAttention(m_connectors); }
    QString connectorsTrailing() const;
    QString connectorsShortTrailing() const;

    // A row's subtitle at the current time.
    Q_INVOKABLE QString subtitle(const QString &id, bool live) const;
    // fitSubtitle measured with the font on one line of the width.
    Q_INVOKABLE QString fittedSubtitle(const QString &subtitle, const QFont &font, double width) const;

    // A click on a meeting's row: opens its page, or starts its rename when it is
    // the second click on the row that opened last. `eventMs`: the pointer event's
    // own timestamp in milliseconds; a key's press has none (negative).
    Q_INVOKABLE void handleClick(const QString &id, double eventMs = -1);
    Q_INVOKABLE void continueMeeting(const QString &id);
    Q_INVOKABLE void endMeeting();

    // The delete confirmation: asked for a meeting, then confirmed or cancelled.
    Q_INVOKABLE void askDelete(const QString &id);
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void confirmDelete();
    // A shared meeting goes only after its link is withdrawn; the task ends when
    // the meeting is deleted or kept.
    QCoro::Task<> confirmDeleteTask();
    bool isDeleting() const { return m_deleting.has_value(); }
    QString deleteTitle() const;
    QString deleteFailure() const { return m_deleteFailure; }
    static QString deleteMessageText() { return QString::fromUtf8(deleteMessage); }
    Q_INVOKABLE void dismissDeleteFailure();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void consoleChanged();
    void queryChanged();
    void rowsChanged();
    void connectorsChanged();
    void deletingChanged();
    void deleteFailureChanged();

private:
    struct Row
    {
        QString kind;
        QString text;
        QUuid id;
        QString name;
        bool live = false;
        // A meeting row's subtitle is made from the meeting as the row was built,
        // at that time, the first time something asks for it: it reads the
        // meeting's whole state, and most rows of a long list are never on
        // screen, so building every one took seconds before the first window
        // with a thousand meetings.
        std::optional<Meeting> meeting;
        double builtAt = 0;
        mutable std::optional<QString> subtitle;

        QString shownSubtitle() const;
    };

    // A search under way: the meetings before `next` in the controller's list
    // are checked, and `matched` holds those that match.
    struct Search
    {
        qsizetype next = 0;
        QSet<QUuid> matched;
    };

    MeetingController *meetings() const;
    // Starts the rows over from the controller's list and the query.
    void rebuild();
    // Checks meetings for the query for one slice; shows the rows once all are.
    void searchOn();
    void showRows(const MeetingController *controller, const std::function<bool(const Meeting &)> &accepts);
    void pageChanged();
    // The live meeting's minutes turned: the live row's subtitle is made again, now.
    void liveMinuteTurned();
    bool isSelected(const Row &row) const;

    QPointer<ConsoleView> m_console;
    Clock *m_clock;
    SidebarRenameClicks m_clicks;
    QString m_query;
    QStringList m_connectors;
    QList<Row> m_rows;
    QString m_emptyLine;
    std::optional<Search> m_search;
    QTimer m_searchTurn;
    std::optional<Meeting> m_deleting;
    QString m_deleteFailure;
    QList<QMetaObject::Connection> m_connections;
    // Each candidate subtitle's width in each font, as measured once: a row's
    // subtitle is fitted again whenever its width changes while the list lays
    // out, and shaping the same text again cost most of the sidebar's first frame.
    mutable QHash<QString, qreal> m_advances;
};
