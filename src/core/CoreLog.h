#pragma once

#include <QLoggingCategory>

// The account's log category.
Q_DECLARE_LOGGING_CATEGORY(lcAccount) // "ai.brightloom.kestro.account"
