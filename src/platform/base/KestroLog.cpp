#include "KestroLog.h"

// Info is on by default: the lines the app writes at info level are the ones a
// person reads when something went wrong.
Q_LOGGING_CATEGORY(lcAccount, "ai.brightloom.kestro.account", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCall, "ai.brightloom.kestro.call", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRename, "ai.brightloom.kestro.rename", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "ai.brightloom.kestro.update", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAsk, "ai.brightloom.kestro.ask", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSpeech, "ai.brightloom.kestro.speech", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBundles, "ai.brightloom.kestro.bundles", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCalendar, "ai.brightloom.kestro.calendar", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSink, "ai.brightloom.kestro.sink", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConnectors, "ai.brightloom.kestro.connectors", QtInfoMsg)
Q_LOGGING_CATEGORY(lcExtension, "ai.brightloom.kestro.extension", QtInfoMsg)
Q_LOGGING_CATEGORY(lcKeychain, "ai.brightloom.kestro.keychain", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMeeting, "ai.brightloom.kestro.meeting", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPrompt, "ai.brightloom.kestro.prompt", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOverlay, "ai.brightloom.kestro.overlay", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCamera, "ai.brightloom.kestro.camera", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRelay, "ai.brightloom.kestro.relay", QtInfoMsg)
