// A run of text counted in UTF-16 code units, as QString indexes it.
#pragma once

struct TextRange
{
    int location = 0;
    int length = 0;

    int end() const { return location + length; }
    bool operator==(const TextRange &) const = default;
};
