#pragma once

#include <QLoggingCategory>

// The connectors' log category.
Q_DECLARE_LOGGING_CATEGORY(lcConnectors) // "ai.brightloom.kestro.connectors"
