#pragma once

#include <QtGlobal>

// What the store's reader takes of a text it parses at once: at most `readSize`
// bytes, nested at most `readDepth` levels, its outermost value being level 1.
// The reader checks that these are its parser's own limits; the writer checks
// what it writes against them, and a meeting's state is checked as it comes in,
// so that nothing is saved that would not load.
namespace MeetingStoreLimits {

inline constexpr int readDepth = 1024;
inline constexpr qint64 readSize = 0xFFFFFFFF;

// A state lies in the store inside the root object, the "meetings" array and its
// meeting's object; a journal's record lays its meeting in the same frame.
inline constexpr int levelsAroundState = 3;
// The deepest state the store keeps, the state's own object being level 1.
inline constexpr int stateDepth = readDepth - levelsAroundState;

} // namespace MeetingStoreLimits
