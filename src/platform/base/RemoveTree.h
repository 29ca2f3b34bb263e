#pragma once

#include <QString>

// Deletes a path and, when it is a folder, everything in it, without ever
// following a symbolic link: a link, at the top or anywhere inside, is removed
// as the link itself. Folders we clear sit where others may write (beside the
// app bundle), and a link planted there must not turn a clean-up into the
// deletion of whatever it points to. Answers whether nothing is left at the path.
bool removeTree(const QString &path);
