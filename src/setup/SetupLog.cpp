/*
 * Defines the two setup log categories, whose debug messages are off by default.
 */
#include "setup/SetupLog.h"

Q_LOGGING_CATEGORY(lcExtension, "ai.brightloom.kestro.extension", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSetup, "ai.brightloom.kestro.setup", QtInfoMsg)
