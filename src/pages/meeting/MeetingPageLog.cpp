/*
 * Defines the meeting page's logging category, from info level up.
 */
#include "pages/meeting/MeetingPageLog.h"

Q_LOGGING_CATEGORY(lcMeetingPage, "ai.brightloom.kestro.pages.meeting", QtInfoMsg)
