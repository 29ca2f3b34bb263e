#pragma once

#include <QLoggingCategory>

// The tool servers' log category.
Q_DECLARE_LOGGING_CATEGORY(lcTools) // "ai.brightloom.kestro.tools"
