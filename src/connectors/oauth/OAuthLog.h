#pragma once

#include <QLoggingCategory>

// The connector sign-ins' log category. Lines name providers, hosts and outcomes;
// never a code, a verifier, a state or a token.
Q_DECLARE_LOGGING_CATEGORY(lcOAuth) // "ai.brightloom.kestro.oauth"
