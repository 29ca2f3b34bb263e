#pragma once

#include <QLoggingCategory>

// The card page host and the card bundles.
Q_DECLARE_LOGGING_CATEGORY(lcOverlay) // "ai.brightloom.kestro.overlay"
Q_DECLARE_LOGGING_CATEGORY(lcBundles) // "ai.brightloom.kestro.bundles"
