/*
 * Supplies the regular expressions for block markers and inline spans, and the text tests used
 * along with them. Each expression is compiled when its function is first called. The grapheme
 * functions all work from one list of cut positions, which is built anew on each call, so their
 * cost grows with the text.
 */
#include "pages/text/MarkdownPatterns.h"

#include <QTextBoundaryFinder>

namespace {

// The patterns are ICU expressions. "(*ANY)" makes "." and "$" treat every Unicode line
// break as ICU does, and the Unicode-properties option gives \d, \w, \s and \b their ICU
// meanings; the patterns themselves stay character for character.
QRegularExpression compile(const QString &pattern)
{
    QRegularExpression expression(QStringLiteral("(*ANY)") + pattern, QRegularExpression::UseUnicodePropertiesOption);
    // Checked in debug builds; with assertions off, an invalid pattern would just match nothing.
    Q_ASSERT_X(expression.isValid(), "MarkdownPatterns", qPrintable(expression.errorString()));
    return expression;
}

} // namespace

// The function-local static is set up once, even with several threads calling. classify() and
// spans() read capture groups by number, so a new group in a pattern must not shift the existing
// ones.
#define KESTRO_PATTERN(name, pattern)                                                                                  \
    const QRegularExpression &MarkdownPatterns::name()                                                                 \
    {                                                                                                                  \
        static const QRegularExpression expression = compile(QStringLiteral(pattern));                                 \
        return expression;                                                                                             \
    }

// Exactly four asterisks are no rule: wrap() leaves "****" on an empty line when bold is switched
// on. Three or five are.
KESTRO_PATTERN(rule, R"re(^(?! {0,3}\*{4}[ \t]*$) {0,3}(?:-{3,}|\*{3,}|_{3,})[ \t]*$)re")
KESTRO_PATTERN(heading, R"re(^(#{1,6}) )re")
KESTRO_PATTERN(quote, R"re(^([ \t]*)> ?)re")
KESTRO_PATTERN(task, R"re(^([ \t]*)([-*+]) \[([ xX])\] )re")
KESTRO_PATTERN(bullet, R"re(^([ \t]*)([-*+]) )re")
KESTRO_PATTERN(number, R"re(^([ \t]*)(\d{1,9})([.)]) )re")
KESTRO_PATTERN(code, R"re(`[^`\n]+`)re")
KESTRO_PATTERN(link, R"re(\[([^\]\n]+)\]\(([^)\s]+)\))re")
KESTRO_PATTERN(bareAddress, R"re(\bhttps?://[^\s<>()\[\]]+[^\s<>()\[\].,;:!?'"])re")
KESTRO_PATTERN(bold, R"re((?:\*\*(?=\S)(?:.+?)(?<=\S)\*\*)|(?:__(?=\S)(?:.+?)(?<=\S)__))re")
KESTRO_PATTERN(strike, R"re(~~(?=\S)(?:.+?)(?<=\S)~~)re")
KESTRO_PATTERN(italicAsterisk, R"re((?<![*\w])\*(?=[^\s*])(?:.+?)(?<=[^\s*])\*(?![*\w]))re")
KESTRO_PATTERN(italicUnderscore, R"re((?<![_\w])_(?=[^\s_])(?:.+?)(?<=[^\s_])_(?![_\w]))re")

#undef KESTRO_PATTERN

QString MarkdownPatterns::searchable(const QString &text)
{
    QString result = text;
    const int n = int(result.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = result.at(i);
        if (c.isHighSurrogate() && i + 1 < n && result.at(i + 1).isLowSurrogate()) {
            // Skips the low half of a valid pair, which would otherwise look unpaired on the next
            // turn.
            ++i;
        } else if (c.isSurrogate()) {
            result[i] = QChar::ReplacementCharacter;
        }
    }
    return result;
}

// Empty text counts as blank.
bool MarkdownPatterns::isBlank(QStringView text)
{
    for (const QChar c : text) {
        if (c != u'\t' && c.category() != QChar::Separator_Space)
            return false;
    }
    return true;
}

namespace {
// Starts with 0 and ends with the text's size: "e", a combining accent and "x" give 0, 2, 3. Empty
// text gives just 0.
QList<int> boundaries(const QString &text)
{
    QList<int> result{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        result.append(int(at));
    if (result.constLast() != text.size())
        result.append(int(text.size()));
    return result;
}
} // namespace

TextRange MarkdownPatterns::graphemeAt(const QString &text, int offset)
{
    const QList<int> all = boundaries(text);
    for (int i = 1; i < all.size(); ++i) {
        if (offset < all.at(i))
            return {all.at(i - 1), all.at(i) - all.at(i - 1)};
    }
    // An offset at or past the end gets an empty range there.
    return {int(text.size()), 0};
}

bool MarkdownPatterns::onGraphemeBoundary(const QString &text, int offset)
{
    return boundaries(text).contains(offset);
}

// There is one more boundary than there are graphemes, so empty text counts 0.
int MarkdownPatterns::graphemeCount(const QString &text)
{
    return int(boundaries(text).size()) - 1;
}
