#pragma once

#include <QString>

// Tells, through inotify, that something changed in one folder: an entry was
// made, removed, renamed or had its attributes changed. Made for the folder
// where a server's socket appears: a client that found no server waits for a
// change there instead of trying again on a short tick. A folder that does not
// exist yet is waited for in its parent, and watched from when it appears.
//
// Costs nothing while nothing changes: no thread and no timer. fd() becomes
// readable on a change (for a socket notifier, or a poll), and changed() takes
// the news in without blocking. One thread at a time.
class FolderWatch
{
public:
    explicit FolderWatch(const QString &folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    QString folder() const { return m_folder; }
    // False when inotify could not be used at all: then nothing is ever noticed.
    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Whether anything changed in the folder since the last call (the folder's
    // own coming and going included); takes in what is pending, never waits.
    bool changed();

private:
    // Watches the folder, or its parent while the folder is missing; true when
    // the folder is watched now and was not before.
    bool arm();

    QString m_folder;
    QByteArray m_name; // the folder's name in its parent
    int m_fd = -1;
    int m_folderWatch = -1;
    int m_parentWatch = -1;
};
