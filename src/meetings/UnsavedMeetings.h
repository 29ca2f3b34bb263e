#pragma once

#include "meetings/MeetingJournal.h"
#include "meetings/MeetingPersisting.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <optional>

// Meetings the store could not write into its own folder when the app quit, kept
// in a folder of their own until a later start takes them into the store.
//
// A kept file is the whole list as the app last had it, with the store folder it
// belongs to, when it was kept, and which "meetings.json" the list grew from (the
// id of the whole write that made it, which a copy of it keeps; none when there
// was none). A later start of a store on that folder
// takes every kept file in, oldest first:
// - while "meetings.json" is still the file the list grew from, nothing has
//   written the store since, and the kept list replaces it whole; so it does when
//   there is no "meetings.json" to read, and the list then grew from what the
//   kept list grew from;
// - once another file is there (a start took the list in but could not delete
//   the kept file, or never found it), the store is newer: it stays as it is and
//   gains only the kept meetings it lacks.
// The kept files are deleted once a write of the store that holds them worked.
//
// The files are 0600 in folders made 0700. Each keep is a file of its own; a
// kept file is written again only without the meetings a person deleted
// (drop()), whole, in place of the old one. Any thread; holds nothing between
// calls.
namespace UnsavedMeetings {

struct Kept
{
    QString path;
    double keptAt = 0;
    std::optional<MeetingJournal::StoreIdentity> base;
    MeetingPersisting::Loaded loaded;
};

struct KeepResult
{
    QString path;    // the file written; empty when none was
    QString failure; // why none was, in each folder tried
};

// The folders the app keeps unsaved meetings in, first choice first: under the
// user's cache folder (it outlasts a restart), then under the runtime folder
// (memory, so it still takes them when the disk is full or read-only).
QStringList defaultFolders();

// Writes the list into the first of `folders` that takes it, as a new file;
// `base` is the identity of the "meetings.json" it grew from.
KeepResult keep(const QStringList &folders, const QString &storeDir, const QList<Meeting> &meetings,
                const std::optional<QUuid> &liveID, double keptAt,
                const std::optional<MeetingJournal::StoreIdentity> &base);

// Every readable kept file of the store in `storeDir`, oldest first.
QList<Kept> find(const QStringList &folders, const QString &storeDir, const QLocale &locale, const QTimeZone &timeZone);

// Writes the kept file at `path` again without the meeting entries `doomed`
// names, given each entry's id (none when it has no id that reads); the rest of
// the file stays as it was, and the new file and its folder are synced. Whether
// it held any such entry; the reason in `failure` when it did and could not be
// written again.
bool drop(const QString &path, const std::function<bool(const std::optional<QUuid> &)> &doomed, QString &failure);

// Lays the kept lists over what the store holds (`loaded`, read from `store`)
// by the rules above. Answers the identity of the file the
// result grew from.
std::optional<MeetingJournal::StoreIdentity> takeIn(const QList<Kept> &kept,
                                                    const std::optional<MeetingJournal::StoreFile> &store,
                                                    MeetingPersisting::Loaded &loaded);

} // namespace UnsavedMeetings
