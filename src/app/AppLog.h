#pragma once

#include <QLoggingCategory>

// The shell's log category: launch, quit, opened links.
Q_DECLARE_LOGGING_CATEGORY(lcApp) // "ai.brightloom.kestro.app"
