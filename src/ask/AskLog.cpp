/*
 * Defines the ask log category; debug messages are off by default.
 */
#include "ask/AskLog.h"

Q_LOGGING_CATEGORY(lcAsk, "ai.brightloom.kestro.ask", QtInfoMsg)
