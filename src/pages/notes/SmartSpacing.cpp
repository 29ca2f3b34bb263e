#include "pages/notes/SmartSpacing.h"

#include "pages/text/MarkdownText.h"

#include <optional>

namespace SmartSpacing {

namespace {

bool isWord(QChar c)
{
    return c.isLetterOrNumber();
}

bool isWord(std::optional<QChar> c)
{
    return c && isWord(*c);
}

bool closesPhrase(QChar c)
{
    return QStringView(u".,;:!?)").contains(c);
}

// The character before `at` on the line's visible part, none at its start.
std::optional<QChar> before(const QString &line, int at)
{
    if (at <= MarkdownText::visibleStart(line) || at > line.size())
        return std::nullopt;
    return line[at - 1];
}

std::optional<QChar> after(const QString &line, int at)
{
    if (at < 0 || at >= line.size())
        return std::nullopt;
    return line[at];
}

// Text that starts and ends with a word character, on one line.
bool isWords(QStringView text)
{
    return !text.isEmpty() && isWord(text.front()) && isWord(text.back()) && !text.contains(u'\n') &&
           !text.contains(QChar::ParagraphSeparator);
}

} // namespace

QString pasted(const QString &line, TextRange replaced, const QString &text)
{
    if (!isWords(text))
        return text;
    QString result = text;
    if (isWord(before(line, replaced.location)))
        result.prepend(u' ');
    if (isWord(after(line, replaced.end())))
        result.append(u' ');
    return result;
}

TextRange deleted(const QString &line, TextRange selected)
{
    const int from = selected.location;
    const int to = selected.end();
    if (from < 0 || to > line.size() || !isWords(QStringView(line).mid(from, to - from)))
        return selected;
    const auto left = before(line, from);
    const auto right = after(line, to);
    // Only whole words: a selection inside a word deletes just what it holds.
    if (isWord(left) || isWord(right))
        return selected;
    if (left == u' ' && (!right || *right == u' ' || closesPhrase(*right)))
        return {from - 1, to - from + 1};
    if (!left && right == u' ')
        return {from, to - from + 1};
    return selected;
}

} // namespace SmartSpacing
