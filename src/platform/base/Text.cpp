/*
 * Walks Qt's grapheme boundary finder to count or cut text, so counts are in clusters while the
 * positions it slices at are UTF-16 units. The cuts return the text whole when the walk runs out
 * of clusters first. The space trim stands apart and looks at single units.
 */
#include "platform/base/Text.h"

#include <QTextBoundaryFinder>

namespace Text {

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString firstCharacters(const QString &text, qsizetype n)
{
    if (n <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (count < n) {
        if (finder.toNextBoundary() == -1)
            return text;
        ++count;
    }
    return text.left(finder.position());
}

QString lastCharacters(const QString &text, qsizetype n)
{
    if (n <= 0)
        return {};
    // A cluster takes at least one unit, so a text of n units or fewer can't hold more than n
    // clusters.
    if (text.size() <= n)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype position = text.size();
    for (qsizetype count = 0; count < n; ++count) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            return text;
        position = previous;
    }
    return text.sliced(position);
}

QString truncatedToUnits(const QString &text, qsizetype maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    if (maxUnits <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // For "e" with a combining accent and maxUnits 1, the cut falls inside the cluster; the step
    // back reaches 0 and the result is empty.
    finder.setPosition(maxUnits);
    if (finder.isAtBoundary())
        return text.left(maxUnits);
    const qsizetype previous = finder.toPreviousBoundary();
    return text.left(previous < 0 ? 0 : previous);
}

static bool isSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text.at(begin)))
        ++begin;
    while (end > begin && isSpace(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace Text
