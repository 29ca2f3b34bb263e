#pragma once

#include <QLoggingCategory>

// The ask agent's log category: the step loop and the confirmations write to it.
Q_DECLARE_LOGGING_CATEGORY(lcAsk) // "ai.brightloom.kestro.ask"
