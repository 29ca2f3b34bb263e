/*
 * Defines the tools log category, with debug messages off by default.
 */
#include "tools/ToolsLog.h"

Q_LOGGING_CATEGORY(lcTools, "ai.brightloom.kestro.tools", QtInfoMsg)
