#pragma once

// Where a wrapping text item breaks its text: the lines a text of that font makes at
// a width, laid out as Text.Wrap lays it out, for a test to find a word cut in two
// at whatever width a machine's fonts give the item.
#include <QFont>
#include <QFontMetricsF>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

namespace TextLines {

// The text as a person reads it: without the word joiners that only hold words together.
inline QString seen(QString text)
{
    return text.remove(QChar(0x2060));
}

inline QStringList at(const QString &text, const QFont &font, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

// The first width, in whole points from the word's own width up to the whole text's,
// at which `word` (as read) doesn't stand whole on one line; -1 when it always does.
inline int cutsWord(const QString &text, const QString &word, const QFont &font)
{
    const QFontMetricsF metrics(font);
    for (int width = int(metrics.horizontalAdvance(word)) + 1; width <= int(metrics.horizontalAdvance(text)) + 1; ++width) {
        bool whole = false;
        for (const QString &line : at(text, font, width))
            whole = whole || seen(line).contains(word);
        if (!whole)
            return width;
    }
    return -1;
}

} // namespace TextLines
