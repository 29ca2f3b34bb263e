#pragma once

#include <QList>

#include <functional>
#include <optional>

#include <sys/types.h>

// Which processes hold an open file, found the one way Linux tells: the
// descriptor tables of each process's threads, under /proc/<pid>/fd and
// /proc/<pid>/task/<tid>/fd. Both the loopback device's readers
// and the holders of the camera's client connection are counted so.
//
// `isIt` is asked about each descriptor with the process's fd folder and the
// descriptor's name in it (for readlinkat or fstatat). A process whose folder
// can't be read (another user's, or gone) holds nothing. None, with errno set,
// when /proc itself can't be read.
std::optional<QList<pid_t>> processesHolding(const std::function<bool(int fdDir, const char *name)> &isIt);
