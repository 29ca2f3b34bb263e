#pragma once

#include <QLoggingCategory>

// One category per component, all under the app's bundle id, so that
// QT_LOGGING_RULES="ai.brightloom.kestro.speech.debug=true" turns on one of them.
// Log lines are short lower-case phrases; no secret ever goes into one.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)     // "account"
Q_DECLARE_LOGGING_CATEGORY(lcCall)        // "call": the root object's call check
Q_DECLARE_LOGGING_CATEGORY(lcRename)      // "rename": app and helper
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)      // "update": app updates
Q_DECLARE_LOGGING_CATEGORY(lcAsk)         // "ask"
Q_DECLARE_LOGGING_CATEGORY(lcSpeech)      // "speech": audio input and speech
Q_DECLARE_LOGGING_CATEGORY(lcBundles)     // "bundles": card bundles
Q_DECLARE_LOGGING_CATEGORY(lcCalendar)    // "calendar"
Q_DECLARE_LOGGING_CATEGORY(lcSink)        // "sink": camera sink, app and extension
Q_DECLARE_LOGGING_CATEGORY(lcConnectors)  // "connectors"
Q_DECLARE_LOGGING_CATEGORY(lcExtension)   // "extension": extension installer
Q_DECLARE_LOGGING_CATEGORY(lcKeychain)    // "keychain"
Q_DECLARE_LOGGING_CATEGORY(lcMeeting)     // "meeting"
Q_DECLARE_LOGGING_CATEGORY(lcPrompt)      // "prompt": prompts and notifications
Q_DECLARE_LOGGING_CATEGORY(lcOverlay)     // "overlay"
Q_DECLARE_LOGGING_CATEGORY(lcCamera)      // "camera": the extension's camera
Q_DECLARE_LOGGING_CATEGORY(lcRelay)       // "relay": the extension's relay

namespace KestroLog {
// The log subsystem; every category name is this plus "." plus the category.
inline constexpr const char *subsystem = "ai.brightloom.kestro";
}
