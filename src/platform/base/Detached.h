#pragma once

#include <QLoggingCategory>

#include <QCoroTask>

// Starts a coroutine nobody waits for (a request whose outcome is not reported,
// a background check). An exception that escapes it is logged at warning level
// in the category instead of being lost; the task's own errors should still be
// handled inside it where they mean something. The category must outlive the
// task (log categories are static).
//
//     detached(closeMeeting(id), lcMeeting());
void detached(QCoro::Task<> task, const QLoggingCategory &category);
