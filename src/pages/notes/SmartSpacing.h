// Smart insert and delete: a word pasted between words, or a whole word deleted from
// between them, leaves exactly one space between the words around it. Works on one line
// (a paragraph without its break); the line's hidden leading marker counts as its start.
#pragma once

#include "pages/text/TextRange.h"

#include <QString>

namespace SmartSpacing {

// What to insert when `text` is pasted in place of `replaced` of `line`: the text with a
// space before it when it would touch a word on its left, and one after on its right.
QString pasted(const QString &line, TextRange replaced, const QString &text);

// What to remove when `selected` of `line` is deleted: the selection, and one space beside
// it when the selection is whole words that would otherwise leave two spaces, or a space
// before a punctuation mark, at the end of the line or at its start.
TextRange deleted(const QString &line, TextRange selected);

} // namespace SmartSpacing
