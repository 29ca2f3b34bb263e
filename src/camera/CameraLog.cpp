/*
 * Defines the camera's logging categories; vision and sink drop debug messages by default.
 */
#include "camera/CameraLog.h"

Q_LOGGING_CATEGORY(lcVision, "ai.brightloom.kestro.vision", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSink, "ai.brightloom.kestro.sink", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPreview, "ai.brightloom.kestro.preview")
