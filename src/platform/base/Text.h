#pragma once

#include <QString>

// The text rules every subsystem shares: lengths and cuts that never split a
// user-perceived character (a grapheme cluster: an emoji with its modifiers, a
// letter with its accents, a family joined by zero-width joiners), and the one
// trim of spaces.
namespace Text {

// How many grapheme clusters the text has.
qsizetype characterCount(const QString &text);

// The first n grapheme clusters of the text (all of it when it has fewer).
QString firstCharacters(const QString &text, qsizetype n);

// The last n grapheme clusters of the text (all of it when it has fewer).
QString lastCharacters(const QString &text, qsizetype n);

// The text cut to at most maxUnits UTF-16 code units, then back to the grapheme
// boundary at or before the cut, so neither a surrogate pair nor a cluster is
// split. A text that fits comes back whole.
QString truncatedToUnits(const QString &text, qsizetype maxUnits);

// The text without the spaces, tabs and other Unicode space separators at
// either end; line breaks are kept.
QString trimSpaces(const QString &text);

} // namespace Text
