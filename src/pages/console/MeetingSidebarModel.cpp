/*
 * Turns the meeting controller's list into a flat run of label and meeting rows, and hands the
 * presenter's clicks and confirmed deletes back to the console and the controller. Changes to the
 * list, the live meeting, the query or the console go to rebuild(), which shows rows at once or
 * starts a sliced search; both ways end in showRows(), which sets the new rows against the old.
 * The shown page and the live minute take shorter paths that touch just the selection or the live
 * row's subtitle. Rows hold copies of meetings, while lookups by id go to the controller's present
 * list.
 */
#include "pages/console/MeetingSidebarModel.h"

#include "meetings/LiveMinutes.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingInfo.h"
#include "pages/console/ConsoleView.h"
#include "pages/console/MainWindow.h"
#include "pages/console/PagesLog.h"
#include "platform/base/Clock.h"
#include "platform/base/Detached.h"
#include "platform/base/Text.h"

#include <QElapsedTimer>
#include <QFontMetricsF>

namespace {

// QUuid writes lower-case hex, in braces by default, while MeetingIDRole promises bare upper case.
// The text parses back with QUuid(id), as the methods taking an id do.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// fitSubtitle() both splits and rejoins with this text, so a shortened subtitle is exactly the
// start of the full one.
const QString separator = QStringLiteral(" · ");

} // namespace

MeetingSidebarModel::MeetingSidebarModel(QObject *parent) : QAbstractListModel(parent), m_clock(&Clock::system())
{
    m_searchTurn.setSingleShot(true);
    // A zero interval fires when control is back in the event loop, so waiting events get their
    // turn between two slices. Being single-shot, it must be started again by each slice that
    // leaves work over.
    m_searchTurn.setInterval(0);
    connect(&m_searchTurn, &QTimer::timeout, this, &MeetingSidebarModel::searchOn);
}

MeetingSidebarModel::~MeetingSidebarModel() = default;

void MeetingSidebarModel::setConsole(ConsoleView *console)
{
    if (m_console == console)
        return;
    // The list holds connections to the controller as well as to the console; leaving either would
    // let the former one go on rebuilding these rows.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_console = console;
    if (console) {
        m_connections << connect(console, &ConsoleView::shownPageChanged, this, &MeetingSidebarModel::pageChanged);
        m_connections << connect(console, &ConsoleView::meetingsChanged, this, [this] {
            // Another controller: follow it instead.
            ConsoleView *same = m_console;
            // setConsole() returns early for the console it already has, so the pointer is cleared
            // first to make it drop the old controller's connections and take up the new one's.
            m_console = nullptr;
            setConsole(same);
        });
        if (MeetingController *controller = console->meetings()) {
            m_connections << connect(controller, &MeetingController::meetingsChanged, this, &MeetingSidebarModel::rebuild);
            m_connections << connect(controller, &MeetingController::liveIDChanged, this, &MeetingSidebarModel::rebuild);
            m_connections << connect(controller->liveMinutes(), &LiveMinutes::turned, this,
                                     &MeetingSidebarModel::liveMinuteTurned);
        }
    }
    emit consoleChanged();
    rebuild();
}

void MeetingSidebarModel::setQuery(const QString &query)
{
    // The text is compared and kept as typed, spaces included. rebuild() trims it just to decide
    // whether there is a query at all; matching gets it untrimmed.
    if (m_query == query)
        return;
    m_query = query;
    emit queryChanged();
    rebuild();
}

void MeetingSidebarModel::setConnectorStatuses(const QStringList &statuses)
{
    if (m_connectors == statuses)
        return;
    m_connectors = statuses;
    emit connectorsChanged();
}

std::optional<Meeting> MeetingSidebarModel::shownLive(const MeetingController &meetings, const QString &query)
{
    return shownLive(meetings, [&](const Meeting &meeting) { return MeetingInfo::matches(meeting, query); });
}

// The live id may name a meeting that isn't in the list; that gives none, the same as a live
// meeting the filter turns down.
std::optional<Meeting> MeetingSidebarModel::shownLive(const MeetingController &meetings,
                                                      const std::function<bool(const Meeting &)> &accepts)
{
    const auto live = meetings.liveID();
    if (!live)
        return std::nullopt;
    for (const Meeting &meeting : meetings.meetings()) {
        if (meeting.id == *live)
            return accepts(meeting) ? std::optional(meeting) : std::nullopt;
    }
    return std::nullopt;
}

QList<Meeting> MeetingSidebarModel::earlier(const MeetingController &meetings, const QString &query)
{
    return earlier(meetings, [&](const Meeting &meeting) { return MeetingInfo::matches(meeting, query); });
}

// Keeps the controller's order. The live meeting is skipped before the filter is asked, so it
// can't turn up under "Earlier" even when the search hides it from "On camera".
QList<Meeting> MeetingSidebarModel::earlier(const MeetingController &meetings,
                                            const std::function<bool(const Meeting &)> &accepts)
{
    const auto live = meetings.liveID();
    QList<Meeting> shown;
    for (const Meeting &meeting : meetings.meetings()) {
        if (live && meeting.id == *live)
            continue;
        if (accepts(meeting))
            shown.append(meeting);
    }
    return shown;
}

// Counts exact matches: "on", "signingIn", "on" gives 2.
int MeetingSidebarModel::connectedCount(const QStringList &statuses)
{
    return int(statuses.count(QStringLiteral("on")));
}

bool MeetingSidebarModel::needsAttention(const QStringList &statuses)
{
    return statuses.contains(QStringLiteral("trouble")) || statuses.contains(QStringLiteral("reconnect"));
}

QString MeetingSidebarModel::fitSubtitle(const QString &subtitle, const std::function<bool(const QString &)> &fits)
{
    // Splitting an empty subtitle still gives one empty part, so the first() calls have something
    // to take.
    const QStringList parts = subtitle.split(separator);
    // Going from the longest prefix down makes the first fit the longest one: "A · B · C" is tried
    // whole, then as "A · B", then as "A".
    for (qsizetype k = parts.size(); k >= 1; --k) {
        const QString candidate = parts.first(k).join(separator);
        if (fits(candidate))
            return candidate;
    }
    return parts.first();
}

QString MeetingSidebarModel::connectorsTrailing() const
{
    const int count = connectedCount();
    // With none connected the text is empty rather than "0 connected"; the short form does the
    // same.
    return count > 0 ? QStringLiteral("%1 connected").arg(count) : QString();
}

QString MeetingSidebarModel::connectorsShortTrailing() const
{
    const int count = connectedCount();
    return count > 0 ? QString::number(count) : QString();
}

// Works from the controller's list and clock at the time of the call, not from the row's kept
// subtitle. An id that isn't in the list gives an empty text.
QString MeetingSidebarModel::subtitle(const QString &id, bool live) const
{
    const MeetingController *controller = meetings();
    if (!controller)
        return {};
    const QUuid uuid(id);
    for (const Meeting &meeting : controller->meetings()) {
        if (meeting.id == uuid)
            return MeetingInfo::rowSubtitle(meeting, live, controller->liveMinutes()->now());
    }
    return {};
}

QString MeetingSidebarModel::fittedSubtitle(const QString &subtitle, const QFont &font, double width) const
{
    // A row not laid out yet has no width and no part fits: the first one, as
    // measuring would find, without shaping every candidate for nothing.
    if (width <= 0)
        return fitSubtitle(subtitle, [](const QString &) { return false; });
    // Enough for every row a window shows, and a live meeting's subtitle changing all day.
    constexpr qsizetype kKeptAdvances = 512;
    // The font is part of the key, since the same text has another width in another font; the
    // newline keeps the two apart.
    const QString fontKey = font.key() + QLatin1Char('\n');
    return fitSubtitle(subtitle, [&](const QString &text) {
        const QString key = fontKey + text;
        auto it = m_advances.constFind(key);
        if (it == m_advances.cend()) {
            // The whole cache goes when it is full, which caps it at 512 widths without tracking
            // their age. Clearing comes before the insert, so the iterator read below stays valid.
            if (m_advances.size() >= kKeptAdvances)
                m_advances.clear();
            it = m_advances.insert(key, QFontMetricsF(font).horizontalAdvance(text));
        }
        return *it <= width;
    });
}

void MeetingSidebarModel::handleClick(const QString &id, double eventMs)
{
    const QUuid uuid(id);
    if (!m_console || uuid.isNull())
        return;
    const bool timed = eventMs >= 0;
    // Both kinds of time are in seconds, the unit of the click interval of 1.0. Events at 5000 and
    // 5900 ms on one row are 0.9 s apart and begin a rename; at 5000 and 6100 ms the second opens
    // the page again and counts as a new first click.
    const double now = timed ? eventMs / 1000.0 : m_clock->uptime();
    switch (m_clicks.click(uuid, m_console->editingInSidebar(), now,
                           timed ? SidebarRenameClicks::Timing::event : SidebarRenameClicks::Timing::clock)) {
    case SidebarRenameClicks::Action::open:
        m_console->openPage(ConsolePage::meeting(uuid));
        break;
    case SidebarRenameClicks::Action::beginRename:
        m_console->beginRename(MeetingRename{uuid, MeetingRename::Place::sidebar});
        break;
    case SidebarRenameClicks::Action::ignore:
        break;
    }
}

void MeetingSidebarModel::continueMeeting(const QString &id)
{
    if (m_console)
        m_console->continueMeeting(QUuid(id));
}

void MeetingSidebarModel::endMeeting()
{
    if (MeetingController *controller = meetings())
        controller->endMeeting();
}

void MeetingSidebarModel::askDelete(const QString &id)
{
    const MeetingController *controller = meetings();
    if (!controller)
        return;
    const QUuid uuid(id);
    for (const Meeting &meeting : controller->meetings()) {
        if (meeting.id == uuid) {
            // A copy, so the dialog's title and the delete that follows keep to this meeting even
            // if the list changes while the question is open. An unknown id leaves an earlier
            // question as it was.
            m_deleting = meeting;
            emit deletingChanged();
            return;
        }
    }
}

void MeetingSidebarModel::cancelDelete()
{
    if (!m_deleting)
        return;
    m_deleting.reset();
    emit deletingChanged();
}

void MeetingSidebarModel::confirmDelete()
{
    // The caller isn't kept waiting: this may return while a shared link is still being withdrawn.
    detached(confirmDeleteTask(), lcPages());
}

QCoro::Task<> MeetingSidebarModel::confirmDeleteTask()
{
    if (!m_deleting)
        co_return;
    // The question is copied and cleared before the first wait. The dialog can close at once, and
    // a second confirm meanwhile finds nothing to delete and returns.
    const Meeting meeting = *m_deleting;
    m_deleting.reset();
    emit deletingChanged();
    // The model may be destroyed during the wait below. The copied meeting lives in the coroutine,
    // but no member may be touched after the wait until this pointer has been checked.
    QPointer<MeetingSidebarModel> self(this);
    if (m_console)
        m_console->clearRenameOf(meeting.id);
    if (meeting.shareURL) {
        // The dialog promised that the link stops working: the meeting stays until
        // it does.
        MainWindow *window = m_console ? m_console->window() : nullptr;
        // Starts as false so that a missing window or an unset hook keeps the meeting, just as a
        // failed withdrawal does.
        bool withdrawn = false;
        if (window && window->unpublishNotes) {
            try {
                co_await window->unpublishNotes(meeting.id);
                withdrawn = true;
            } catch (const std::exception &) {
                withdrawn = false;
            }
        }
        if (!self)
            co_return;
        if (!withdrawn) {
            qCWarning(lcPages, "delete kept the meeting: its shared link could not be withdrawn");
            m_deleteFailure =
                QStringLiteral("Couldn’t stop sharing “%1”. Check your connection and try again.").arg(meeting.name);
            emit deleteFailureChanged();
            co_return;
        }
    }
    // The controller is looked up after the wait, not before, because the console may have changed
    // to another one in between. A meeting with no shared link comes here without waiting.
    if (MeetingController *controller = meetings()) {
        controller->deleteMeeting(meeting.id);
        MeetingInfo::forget(meeting.id);
    }
}

QString MeetingSidebarModel::deleteTitle() const
{
    return m_deleting ? QStringLiteral("Delete “%1”?").arg(m_deleting->name) : QString();
}

void MeetingSidebarModel::dismissDeleteFailure()
{
    if (m_deleteFailure.isEmpty())
        return;
    m_deleteFailure.clear();
    emit deleteFailureChanged();
}

int MeetingSidebarModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MeetingSidebarModel::data(const QModelIndex &index, int role) const
{
    // Also turns away indexes of other models and rows past the end, so at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case KindRole:
        return row.kind;
    case TextRole:
        return row.text;
    case MeetingIDRole:
        return row.id.isNull() ? QString() : idText(row.id);
    case NameRole:
        return row.name;
    case LiveRole:
        return row.live;
    case SubtitleRole:
        // The first request makes the subtitle and keeps it; showRows() later takes a kept
        // subtitle as the sign that someone has seen it.
        return row.shownSubtitle();
    case SelectedRole:
        return isSelected(row);
    default:
        return {};
    }
}

QHash<int, QByteArray> MeetingSidebarModel::roleNames() const
{
    return {{KindRole, "kind"}, {TextRole, "text"},         {MeetingIDRole, "meetingID"}, {NameRole, "name"},
            {LiveRole, "live"}, {SubtitleRole, "subtitle"}, {SelectedRole, "selected"}};
}

QString MeetingSidebarModel::Row::shownSubtitle() const
{
    // Fills the mutable cache from a const method. The time is the one the row was built at, so
    // the text holds still until the row is replaced or liveMinuteTurned() clears it. A label row
    // gets an empty text.
    if (!subtitle)
        subtitle = meeting ? MeetingInfo::rowSubtitle(*meeting, live, builtAt) : QString();
    return *subtitle;
}

MeetingController *MeetingSidebarModel::meetings() const
{
    return m_console ? m_console->meetings() : nullptr;
}

void MeetingSidebarModel::rebuild()
{
    const MeetingController *controller = meetings();
    if (!controller || Text::trimSpaces(m_query).isEmpty()) {
        // Stops a slice still due and drops the unfinished search, so that it can't replace the
        // full list shown here. With no controller, showRows() leaves the list empty.
        m_searchTurn.stop();
        m_search.reset();
        showRows(controller, [](const Meeting &) { return true; });
        return;
    }
    // Any change may change what matches: the search starts over. What it folded
    // so far stays folded, so it goes faster each time.
    m_search = Search{};
    // The first slice runs right here, so a search that fits in one slice shows its rows before
    // rebuild() returns.
    searchOn();
}

void MeetingSidebarModel::searchOn()
{
    const MeetingController *controller = meetings();
    // A timer turn may come after its search has ended or the console has gone.
    if (!m_search || !controller)
        return;
    const QList<Meeting> &list = controller->meetings();
    QElapsedTimer slice;
    slice.start();
    const qsizetype first = m_search->next;
    // `next` is a position in the controller's list and stays right between turns because
    // meetingsChanged makes rebuild() start from 0 again.
    while (m_search->next < list.size()) {
        // The time is checked between meetings, not within one. If each takes 15 ms, the second
        // starts at 15, under the limit of 20, and the turn ends at 30 with two checked.
        if (m_search->next > first && slice.elapsed() >= searchSlice.count()) {
            m_searchTurn.start();
            return;
        }
        const Meeting &meeting = list.at(m_search->next++);
        if (MeetingInfo::matches(meeting, m_query))
            m_search->matched.insert(meeting.id);
    }
    // The matches are moved out and the search ended before the rows are shown, so isSearching()
    // is already false for whoever reacts to rowsChanged. The filter then looks up ids without
    // reading transcripts again.
    const QSet<QUuid> matched = m_search->matched;
    m_search.reset();
    showRows(controller, [&](const Meeting &meeting) { return matched.contains(meeting.id); });
}

void MeetingSidebarModel::showRows(const MeetingController *controller, const std::function<bool(const Meeting &)> &accepts)
{
    QList<Row> rows;
    QString emptyLine;
    if (controller) {
        // One reading of the clock serves all the rows of this pass, so their subtitles agree on
        // the time.
        const double now = controller->liveMinutes()->now();
        const auto live = shownLive(*controller, accepts);
        if (live) {
            rows.append({QStringLiteral("label"), QStringLiteral("On camera"), {}, {}, false, {}, 0, {}});
            // The values follow Row's field order: kind, text, id, name, live, meeting, builtAt,
            // subtitle. The last is left unset so that shownSubtitle() makes it on demand.
            rows.append({QStringLiteral("meeting"), {}, live->id, live->name, true, live, now, {}});
        }
        const QList<Meeting> rest = earlier(*controller, accepts);
        if (!rest.isEmpty()) {
            rows.append({QStringLiteral("label"), QStringLiteral("Earlier"), {}, {}, false, {}, 0, {}});
            for (const Meeting &meeting : rest)
                rows.append({QStringLiteral("meeting"), {}, meeting.id, meeting.name, false, meeting, now, {}});
        }
        // Before the store has read its list there is nothing to tell yet.
        if (controller->isLoaded()) {
            if (controller->meetings().isEmpty())
                emptyLine = QStringLiteral("No meetings yet");
            else if (!live && rest.isEmpty())
                emptyLine = QStringLiteral("No meetings match");
        }
    }

    // The sizes are compared first because this form of std::equal reads as many old rows as there
    // are new ones. Names and subtitles are left out, so a renamed meeting updates in place, while
    // one that goes live, arrives or leaves resets the model.
    const bool sameSequence = rows.size() == m_rows.size() &&
                              std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(), [](const Row &a, const Row &b) {
                                  return a.kind == b.kind && a.text == b.text && a.id == b.id && a.live == b.live;
                              });
    if (sameSequence) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // A subtitle nothing asked for yet can't look different to anyone.
            const bool different = rows[i].name != m_rows[i].name ||
                                   (m_rows[i].subtitle && rows[i].shownSubtitle() != *m_rows[i].subtitle);
            // Replaced even when it looks the same, since the new row carries the newer meeting
            // and time. Where the old subtitle had been asked for and the name is unchanged, the
            // comparison has already made the new one: with 20 of 1000 subtitles asked for, at
            // most 20 are made here.
            m_rows[i] = rows[i];
            if (different)
                emit dataChanged(index(int(i)), index(int(i)), {NameRole, SubtitleRole});
        }
    } else {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    m_emptyLine = emptyLine;
    // Sent after each pass, even when no row differs, because the empty line changes under the
    // same signal.
    emit rowsChanged();
}

void MeetingSidebarModel::liveMinuteTurned()
{
    const MeetingController *controller = meetings();
    if (!controller)
        return;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        if (row.kind != QLatin1String("meeting") || !row.live)
            continue;
        // Time and cache are renewed before the signal, as a view may read the subtitle again
        // while handling it. The meeting copy stays as it was; just the clock has moved on.
        row.builtAt = controller->liveMinutes()->now();
        row.subtitle.reset();
        emit dataChanged(index(int(i)), index(int(i)), {SubtitleRole});
    }
}

void MeetingSidebarModel::pageChanged()
{
    // Selection isn't stored in the rows but worked out in data(), so the whole range is
    // announced: the row that lost it and the row that gained it both need reading again. An empty
    // list has no first index to name.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {SelectedRole});
}

bool MeetingSidebarModel::isSelected(const Row &row) const
{
    if (row.kind != QLatin1String("meeting") || !m_console)
        return false;
    const auto page = m_console->shownPage();
    return page && page->isMeeting(row.id);
}

#include "moc_MeetingSidebarModel.cpp"
