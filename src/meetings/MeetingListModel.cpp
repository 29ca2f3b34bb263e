/*
 * Keeps a Qt list model in step with the controller's meetings through small row edits, so views
 * need no full reset. Four controller signals lead to sync(), which removes, inserts and moves
 * rows, then swaps in fresh snapshots from rowFor(). data() answers from those snapshots and the
 * clock, so a flag changed in the controller reaches views through the next sync().
 */
#include "meetings/MeetingListModel.h"

#include "meetings/MeetingController.h"
#include "meetings/MeetingInfo.h"
#include "platform/base/Clock.h"

#include <QSet>

MeetingListModel::MeetingListModel(const MeetingController &controller, Clock &clock, QObject *parent)
    : QAbstractListModel(parent), m_controller(controller), m_clock(clock)
{
    // The live, wrapping and failure flags live outside the meeting list, so their signals need a
    // sync() too. It recomputes all of them, whichever signal fired.
    for (auto notice : {&MeetingController::meetingsChanged, &MeetingController::liveIDChanged,
                        &MeetingController::wrappingChanged, &MeetingController::wrapFailuresChanged})
        connect(&controller, notice, this, &MeetingListModel::sync);
    sync();
}

int MeetingListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MeetingListModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid, nested and out-of-range indexes before m_rows.at(), which requires a row
    // that exists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    const Meeting &meeting = row.meeting;
    switch (role) {
    case IdRole:
        return meeting.id.toString(QUuid::WithoutBraces).toUpper();
    case Qt::DisplayRole:
    case NameRole:
        return meeting.name;
    case SubtitleRole:
        // Worked out from the time of the call, so the same row can give another text later.
        return MeetingInfo::rowSubtitle(meeting, row.live, m_clock.now());
    case DayLabelRole:
        return MeetingInfo::dayLabel(MeetingInfo::startDate(meeting), m_clock.now());
    case LiveRole:
        return row.live;
    case SharedRole:
        return meeting.shareURL.has_value();
    case WrappingRole:
        return row.wrapping;
    case WrapFailedRole:
        return row.wrapFailed;
    default:
        return {};
    }
}

QHash<int, QByteArray> MeetingListModel::roleNames() const
{
    return {
        {IdRole, "id"},     {NameRole, "name"},     {SubtitleRole, "subtitle"}, {DayLabelRole, "dayLabel"},
        {LiveRole, "live"}, {SharedRole, "shared"}, {WrappingRole, "wrapping"}, {WrapFailedRole, "wrapFailed"},
    };
}

MeetingListModel::Row MeetingListModel::rowFor(const Meeting &meeting) const
{
    return {meeting, m_controller.liveID() == meeting.id, m_controller.wrapping().contains(meeting.id),
            m_controller.wrapFailures().contains(meeting.id)};
}

// Only what the roles show: the notes, for one, are not in the list.
bool MeetingListModel::looksDifferent(const Row &a, const Row &b)
{
    const Meeting &x = a.meeting;
    const Meeting &y = b.meeting;
    // The id is not compared, since sync() only compares two states of the same meeting.
    return a.live != b.live || a.wrapping != b.wrapping || a.wrapFailed != b.wrapFailed || x.name != y.name ||
           x.createdAt != y.createdAt || x.updatedAt != y.updatedAt || x.revision != y.revision ||
           x.shareURL != y.shareURL || x.appDid != y.appDid;
}

qsizetype MeetingListModel::find(const QUuid &id, qsizetype from) const
{
    for (qsizetype i = from; i < m_rows.size(); ++i) {
        if (m_rows.at(i).meeting.id == id)
            return i;
    }
    return -1;
}

void MeetingListModel::sync()
{
    const QList<Meeting> &next = m_controller.meetings();

    // Rows whose meeting is gone, in runs from the end so the positions hold.
    QSet<QUuid> kept;
    kept.reserve(next.size());
    for (const Meeting &meeting : next)
        kept.insert(meeting.id);
    // With rows A B C D and only A and D kept, D is passed, then B and C go as one run, rows 1 to
    // 2, and the scan resumes at A.
    for (qsizetype last = m_rows.size() - 1; last >= 0;) {
        if (kept.contains(m_rows.at(last).meeting.id)) {
            --last;
            continue;
        }
        qsizetype first = last;
        while (first > 0 && !kept.contains(m_rows.at(first - 1).meeting.id))
            --first;
        beginRemoveRows(QModelIndex(), int(first), int(last));
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }

    // Then, position by position: the row is there, comes from further down, or is new.
    QSet<QUuid> present;
    present.reserve(m_rows.size());
    for (const Row &row : std::as_const(m_rows))
        present.insert(row.meeting.id);
    // Before each step, rows 0 to i - 1 already match the controller's list.
    for (qsizetype i = 0; i < next.size(); ++i) {
        const Meeting &meeting = next.at(i);
        if (!present.contains(meeting.id)) {
            // Neighbouring new meetings go in as one insertion: rows A D against a list A B C D
            // give end = 3 at i = 1, so rows 1 to 2 are announced together.
            qsizetype end = i + 1;
            while (end < next.size() && !present.contains(next.at(end).id))
                ++end;
            beginInsertRows(QModelIndex(), int(i), int(end - 1));
            for (qsizetype k = i; k < end; ++k)
                m_rows.insert(k, rowFor(next.at(k)));
            endInsertRows();
            // The loop's own increment then lands on end; the inserted rows are already fresh.
            i = end - 1;
            continue;
        }
        // The rows above i are settled, so the search starts at i and a found row can only move
        // up.
        const qsizetype at = find(meeting.id, i);
        if (at > i) {
            beginMoveRows(QModelIndex(), int(at), int(at), QModelIndex(), int(i));
            m_rows.move(at, i);
            endMoveRows();
        }
        Row fresh = rowFor(meeting);
        const bool changed = looksDifferent(m_rows.at(i), fresh);
        // Replaced even when nothing visible changed, so the next comparison starts from the
        // current meeting.
        m_rows[i] = std::move(fresh);
        if (changed) {
            const QModelIndex cell = index(int(i));
            emit dataChanged(cell, cell);
        }
    }
}

#include "moc_MeetingListModel.cpp"
