#pragma once

#include <QLoggingCategory>

// The camera process's components: the device and its source stream, the relay,
// and the sink stream with its client check.
Q_DECLARE_LOGGING_CATEGORY(lcCamera) // "ai.brightloom.kestro.camera"
Q_DECLARE_LOGGING_CATEGORY(lcRelay)  // "ai.brightloom.kestro.relay"
Q_DECLARE_LOGGING_CATEGORY(lcSink)   // "ai.brightloom.kestro.sink"
