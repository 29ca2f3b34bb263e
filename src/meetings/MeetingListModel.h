#pragma once

#include "meetings/Meeting.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

class Clock;
class MeetingController;

// The sidebar's view of the meeting controller's list, newest first. It keeps its
// own copy of the rows and, after each change of the controller, tells views only
// what moved, came, went or looks different: a notes edit, which the sidebar
// doesn't show, changes no row, and a page state of the live meeting changes (or
// moves up) that one row.
//
// Main thread only, like the controller.
class MeetingListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The meeting list belongs to the meeting controller")

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // the UUID text, upper case
        NameRole,
        SubtitleRole, // "Yesterday · 42 min · 3 assists", "Live now · 5 min"
        DayLabelRole, // "Today", "Yesterday", "Mar 5"
        LiveRole,
        SharedRole,   // the notes are published
        WrappingRole, // a wrap-up runs
        WrapFailedRole,
    };
    Q_ENUM(Role)

    MeetingListModel(const MeetingController &controller, Clock &clock, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row
    {
        Meeting meeting;
        bool live = false;
        bool wrapping = false;
        bool wrapFailed = false;
    };

    Row rowFor(const Meeting &meeting) const;
    static bool looksDifferent(const Row &a, const Row &b);
    // Brings the rows in line with the controller's list, row by row.
    void sync();
    qsizetype find(const QUuid &id, qsizetype from) const;

    const MeetingController &m_controller;
    Clock &m_clock;
    QList<Row> m_rows;
};
