#pragma once

#include <QByteArray>
#include <QString>

// Where the app keeps its files, and the private way of making them. Meeting
// content lives here, so our folders are 0700 and our files 0600.
namespace AppPaths {

// "<GenericDataLocation>/Kestro", for example ~/.local/share/Kestro.
QString dataRoot();
// "<dataRoot>/sessions": the meeting store and the session logs.
QString sessionsDir();

// Makes the folder and any missing parents, each made 0700. A folder that is
// already there is tightened to 0700 when the user owns it (its parents are
// left as they are). Answers whether the folder exists.
bool makePrivateDir(const QString &path);

// Tightens an existing file the user owns to 0600 (readable and writable by the
// owner only). Answers whether the file now has that mode.
bool makePrivateFile(const QString &path);

// Writes the file atomically (the old content stays until the new one is whole)
// with mode 0600, making its folder as makePrivateDir does.
bool writePrivateFile(const QString &path, const QByteArray &data);

} // namespace AppPaths
