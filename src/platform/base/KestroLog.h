#pragma once

// Every component logs under one category of its own, named after the app's
// reverse-domain id plus the component ("ai.brightloom.kestro.speech"), so that
// QT_LOGGING_RULES="ai.brightloom.kestro.speech.debug=true" turns on one of them.
// Each library declares the categories it uses in a header of its own
// ("listening/ListeningLog.h"). Log lines are short lower-case phrases; no
// secret ever goes into one.
namespace KestroLog {
inline constexpr const char *subsystem = "ai.brightloom.kestro";
}
