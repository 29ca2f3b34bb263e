#include "app/AppLog.h"

// Info is on by default, as for the other categories: the lines a person reads
// when something went wrong.
Q_LOGGING_CATEGORY(lcApp, "ai.brightloom.kestro.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCall, "ai.brightloom.kestro.call", QtInfoMsg)
