/*
 * Declares the logging category that the meeting page's sources share.
 */
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMeetingPage) // "ai.brightloom.kestro.pages.meeting"
