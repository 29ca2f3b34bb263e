#pragma once

#include <QLoggingCategory>

// The shell's log category: launch, quit, opened links.
Q_DECLARE_LOGGING_CATEGORY(lcApp) // "ai.brightloom.kestro.app"
// The call check's decisions, one reason line per change.
Q_DECLARE_LOGGING_CATEGORY(lcCall) // "ai.brightloom.kestro.call"
