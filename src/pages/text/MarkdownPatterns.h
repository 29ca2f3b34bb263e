// What the line model and the line edits share and nothing else needs: the thirteen
// expressions, the blank test and the grapheme arithmetic.
#pragma once

#include "pages/text/TextRange.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

namespace MarkdownPatterns {

// Each compiled once, on first use, and only read after that.
const QRegularExpression &rule();
const QRegularExpression &heading();
const QRegularExpression &quote();
const QRegularExpression &task();
const QRegularExpression &bullet();
const QRegularExpression &number();
const QRegularExpression &code();
const QRegularExpression &link();
const QRegularExpression &bareAddress();
const QRegularExpression &bold();
const QRegularExpression &strike();
const QRegularExpression &italicAsterisk();
const QRegularExpression &italicUnderscore();

// The text the expressions search: the same code units, with each unpaired surrogate
// stood in for by U+FFFD, so offsets still hold and the matcher never sees broken UTF-16.
QString searchable(const QString &text);

// Blank: nothing but Unicode space separators and tabs. Line breaks are not blank.
bool isBlank(QStringView text);

// The grapheme cluster that holds the code unit at offset (0 ≤ offset < length).
TextRange graphemeAt(const QString &text, int offset);
bool onGraphemeBoundary(const QString &text, int offset);
int graphemeCount(const QString &text);

} // namespace MarkdownPatterns
