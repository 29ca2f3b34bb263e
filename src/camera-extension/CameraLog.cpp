#include "camera-extension/CameraLog.h"

// Info is on by default: these lines are what a person reads when a call app
// shows no picture.
Q_LOGGING_CATEGORY(lcCamera, "ai.brightloom.kestro.camera", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRelay, "ai.brightloom.kestro.relay", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSink, "ai.brightloom.kestro.sink", QtInfoMsg)
