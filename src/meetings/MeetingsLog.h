#pragma once

#include <QLoggingCategory>

// Meetings, and the prompts with their notifications.
Q_DECLARE_LOGGING_CATEGORY(lcMeeting) // "ai.brightloom.kestro.meeting"
Q_DECLARE_LOGGING_CATEGORY(lcPrompt)  // "ai.brightloom.kestro.prompt"
