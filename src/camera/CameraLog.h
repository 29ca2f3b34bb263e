#pragma once

#include <QLoggingCategory>

// Face finding for the framing.
Q_DECLARE_LOGGING_CATEGORY(lcVision) // "ai.brightloom.kestro.vision"
// The link to the virtual camera.
Q_DECLARE_LOGGING_CATEGORY(lcSink) // "ai.brightloom.kestro.sink"
// The preview window.
Q_DECLARE_LOGGING_CATEGORY(lcPreview) // "ai.brightloom.kestro.preview"
