// How the meeting page publishes a meeting's notes, withdraws them and reads the link,
// and what it hears of the requests still out about them. The publishing belongs to
// the app's root object; the app shell fills in these hooks, and a page without them
// offers no link.
#pragma once

#include "meetings/Meeting.h"
#include "meetings/SharingStatus.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class NotesSharing : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app shell makes the one NotesSharing.")

public:
    using QObject::QObject;

    // Publishes the meeting's notes and records the link on the meeting; gives the link.
    std::function<QCoro::Task<QString>(QUuid)> publish;
    // Withdraws the published notes and clears the link; a failure keeps it.
    std::function<QCoro::Task<>(QUuid)> unpublish;
    // The meeting's public link, when it has one.
    std::function<std::optional<QString>(const Meeting &)> link;
    // What is still out about the meeting's page: a Share awaiting its answer, a
    // withdrawal owed, and when what is owed goes again. statusChanged() says when
    // it may have changed.
    std::function<SharingStatus(QUuid)> status;
    // What is owed goes now, not at its next round.
    std::function<void()> sendOwedNow;
    // Waits for the meeting's Share still out to end: its link, or its error.
    std::function<QCoro::Task<QString>(QUuid)> awaitShare;

signals:
    void statusChanged();
};
