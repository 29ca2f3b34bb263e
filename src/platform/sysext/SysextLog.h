#pragma once

#include <QLoggingCategory>

// The camera extension's service: its copies, its unit and the service manager.
Q_DECLARE_LOGGING_CATEGORY(lcSysext) // "ai.brightloom.kestro.sysext"
