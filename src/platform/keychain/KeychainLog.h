#pragma once

#include <QLoggingCategory>

// The secret store's log category.
Q_DECLARE_LOGGING_CATEGORY(lcKeychain) // "ai.brightloom.kestro.keychain"
