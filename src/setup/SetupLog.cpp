#include "setup/SetupLog.h"

Q_LOGGING_CATEGORY(lcExtension, "ai.brightloom.kestro.extension", QtInfoMsg)
