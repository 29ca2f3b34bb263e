#include "platform/keychain/KeychainLog.h"

// Info is on by default: the lines written at info level are the ones a person
// reads when something went wrong.
Q_LOGGING_CATEGORY(lcKeychain, "ai.brightloom.kestro.keychain", QtInfoMsg)
