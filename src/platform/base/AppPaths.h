#pragma once

#include <QString>

// Where the app keeps its files, and the private way of making them. Meeting
// content lives here, so folders we create are 0700 and files 0600.
namespace AppPaths {

// "<GenericDataLocation>/Kestro", for example ~/.local/share/Kestro.
QString dataRoot();
// "<dataRoot>/sessions": the meeting store and the session logs.
QString sessionsDir();

// Creates the folder and any missing parents; every folder made here is 0700.
// Existing folders are left as they are. Answers whether the folder exists.
bool makePrivateDir(const QString &path);

// Makes an existing file readable and writable by its owner only.
bool makePrivateFile(const QString &path);

} // namespace AppPaths
