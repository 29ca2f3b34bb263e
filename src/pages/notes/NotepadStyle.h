// How the notes editor looks: its constants, and the formats of one paragraph computed from
// the paragraph's text alone, so the same text always looks the same whatever its history.
// Markers stay in the text; the characters the line model hides get zero width.
#pragma once

#include "pages/text/TextRange.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextLayout>

namespace NotepadStyle {

double bodySize();
const QFont &bodyFont();
const QFont &codeFont();
double lineHeight();
const QColor &ink();
const QColor &faint();
const QColor &muted();
const QColor &accent();
double indent(); // one list level: the glyph column and its gap
double codePad();

// Character format properties the view reads back: a hidden marker, and the inner text of
// an inline code span (drawn on a rounded background). Neither ever reaches the notes.
inline constexpr int hiddenKey = QTextFormat::UserProperty + 1;
inline constexpr int codeKey = QTextFormat::UserProperty + 2;
// Set on the runs of a misspelt word's underline.
inline constexpr int misspeltKey = QTextFormat::UserProperty + 3;

// A paragraph whose lines of `font` are `lineHeight` tall, with the space before it and the
// indents of its first and following lines.
QTextBlockFormat paragraph(const QFont &font, double lineHeight, double spacingBefore, double firstIndent,
                           double headIndent);
// Plain body text.
QTextCharFormat baseFormat();
QTextBlockFormat baseParagraph();

// The paragraph format of one line (its text without the line break).
QTextBlockFormat blockFormat(const QString &line);
// The character formats of one line, as ranges covering it from start to end; with
// `unchecked`, also the line's uncheckedRanges, from the same reading of the line.
QList<QTextLayout::FormatRange> characterFormats(const QString &line, QList<TextRange> *unchecked = nullptr);
// The parts of a line that hold no words of the notes, for spelling: its hidden markers,
// code spans and bare addresses.
QList<TextRange> uncheckedRanges(const QString &line);

} // namespace NotepadStyle
