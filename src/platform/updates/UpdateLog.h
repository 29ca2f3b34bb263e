/*
 * Declares the logging category that the updater's messages go to.
 */
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUpdate) // "ai.brightloom.kestro.update"
