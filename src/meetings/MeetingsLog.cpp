#include "meetings/MeetingsLog.h"

// Info is on by default: the lines written at info level are the ones a person
// reads when something went wrong.
Q_LOGGING_CATEGORY(lcMeeting, "ai.brightloom.kestro.meeting", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPrompt, "ai.brightloom.kestro.prompt", QtInfoMsg)
