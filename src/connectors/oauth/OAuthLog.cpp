/*
 * Defines the sign-ins' log category, with debug messages off by default.
 */
#include "connectors/oauth/OAuthLog.h"

Q_LOGGING_CATEGORY(lcOAuth, "ai.brightloom.kestro.oauth", QtInfoMsg)
