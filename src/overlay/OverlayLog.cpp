#include "overlay/OverlayLog.h"

// Info is on by default: the lines written at info level are the ones a person
// reads when something went wrong.
Q_LOGGING_CATEGORY(lcOverlay, "ai.brightloom.kestro.overlay", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBundles, "ai.brightloom.kestro.bundles", QtInfoMsg)
