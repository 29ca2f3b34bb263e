/*
 * Defines the logging category for the pages, with debug messages off by default.
 */
#include "pages/console/PagesLog.h"

Q_LOGGING_CATEGORY(lcPages, "ai.brightloom.kestro.pages", QtInfoMsg)
