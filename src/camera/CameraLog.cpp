#include "camera/CameraLog.h"

Q_LOGGING_CATEGORY(lcVision, "ai.brightloom.kestro.vision", QtInfoMsg)
