#pragma once

#include <QLoggingCategory>

// The camera extension's installer.
Q_DECLARE_LOGGING_CATEGORY(lcExtension) // "ai.brightloom.kestro.extension"
// The setup and settings pages.
Q_DECLARE_LOGGING_CATEGORY(lcSetup) // "ai.brightloom.kestro.setup"
