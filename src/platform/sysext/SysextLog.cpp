/*
 * Defines the camera service's log category, which leaves debug messages off by default.
 */
#include "platform/sysext/SysextLog.h"

Q_LOGGING_CATEGORY(lcSysext, "ai.brightloom.kestro.sysext", QtInfoMsg)
