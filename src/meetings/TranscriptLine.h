#pragma once

#include <QString>

// One line of a meeting's transcript, as the card page stored it.
struct TranscriptLine
{
    int id = 0;    // the entry's position in context.entries, counting every kind of entry
    double ts = 0; // milliseconds since 1970
    QString text;

    // When the line was said, in seconds since 1970.
    double date() const { return ts / 1000.0; }

    friend bool operator==(const TranscriptLine &, const TranscriptLine &) = default;
};
