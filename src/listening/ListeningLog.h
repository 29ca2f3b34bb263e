#pragma once

#include <QLoggingCategory>

// Audio input and speech: every line begins with the speaker's name.
Q_DECLARE_LOGGING_CATEGORY(lcSpeech) // "ai.brightloom.kestro.speech"
