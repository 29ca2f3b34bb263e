#pragma once

#include <QLoggingCategory>

// Face finding for the framing.
Q_DECLARE_LOGGING_CATEGORY(lcVision) // "ai.brightloom.kestro.vision"
