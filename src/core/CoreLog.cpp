#include "core/CoreLog.h"

// Info is on by default: the lines written at info level are the ones a person
// reads when something went wrong.
Q_LOGGING_CATEGORY(lcAccount, "ai.brightloom.kestro.account", QtInfoMsg)
