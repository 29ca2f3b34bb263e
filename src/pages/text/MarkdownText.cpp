/*
 * Reads one line of Markdown and tells which parts of it are hidden from the reader. classify()
 * finds the block marker, spans() the code, links and emphasis, and hiddenRanges() merges the
 * markers of both into sorted ranges. The caret functions build on those ranges. Nothing is kept
 * between calls: each parses the line it is given, so a result holds just for that text. Offsets
 * count UTF-16 code units, which searchable() leaves in place.
 */
#include "pages/text/MarkdownText.h"

#include "pages/text/MarkdownPatterns.h"

#include <algorithm>

namespace MarkdownText {

namespace {

using namespace MarkdownPatterns;

TextRange rangeOf(const QRegularExpressionMatch &match, int group = 0)
{
    return {int(match.capturedStart(group)), int(match.capturedLength(group))};
}

// Half-open ranges: two that merely adjoin don't intersect.
bool intersects(TextRange a, TextRange b)
{
    return a.location < b.end() && b.location < a.end();
}

// Code always counts as an obstacle, links only when asked for, and emphasis never.
bool intersectsAny(TextRange range, const QList<Span> &found, bool links)
{
    return std::any_of(found.cbegin(), found.cend(), [&](const Span &span) {
        const bool counts = span.kind == Span::Kind::code || (links && span.kind == Span::Kind::link);
        return counts && intersects(range, span.range);
    });
}

// A group of digits read as a decimal number; digits outside ASCII count as 1.
int readNumber(QStringView digits)
{
    // The number pattern allows nine digits at most, so the value fits an int.
    int n = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return 1;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

// An indent, a list or quote marker: the indent is group 1, the marker the rest of the match.
Line prefixed(Block block, const QRegularExpressionMatch &match)
{
    // For "  12. x" the match is six long: indent 2, marker 4.
    const int indent = int(match.capturedLength(1));
    return {block, indent, int(match.capturedLength(0)) - indent};
}

} // namespace

namespace {

// Every block marker starts, after blanks, with one of these or a digit: a line that
// doesn't is plain without asking the patterns (most lines of notes are).
bool mayHaveMarker(const QString &line)
{
    for (const QChar c : line) {
        if (c == u' ' || c == u'\t')
            continue;
        // A block marker with a new first character must be added here too, or its pattern is
        // never asked. isDigit() accepts digits outside ASCII, as \d does in the patterns.
        return QStringView(u"-*_#>+").contains(c) || c.isDigit();
    }
    return false;
}

} // namespace

Line classify(const QString &line)
{
    if (!mayHaveMarker(line))
        return {};
    const QString text = searchable(line);
    if (const auto m = rule().match(text); m.hasMatch())
        return {Rule{}, 0, int(m.capturedLength())};
    if (const auto m = heading().match(text); m.hasMatch())
        return {Heading{int(m.capturedLength(1))}, 0, int(m.capturedLength())};
    if (const auto m = quote().match(text); m.hasMatch())
        return prefixed(Quote{}, m);
    // Asked before the bullet pattern, which matches "- [x] milk" as well and would leave the box
    // as text. Both "x" and "X" count as checked.
    if (const auto m = task().match(text); m.hasMatch())
        return prefixed(Check{m.capturedView(3) != u" ", m.capturedView(2).front()}, m);
    if (const auto m = bullet().match(text); m.hasMatch())
        return prefixed(Bullet{m.capturedView(2).front()}, m);
    if (const auto m = number().match(text); m.hasMatch())
        return prefixed(Number{readNumber(m.capturedView(2)), m.capturedView(3).front()}, m);
    return {};
}

// The order of the passes matters: code comes first and shuts out all the rest, then links, then
// bare addresses, which must not be found again inside a link. The result is grouped by kind, not
// sorted by position.
QList<Span> spans(const QString &given)
{
    const QString text = searchable(given);
    QList<Span> found;

    // Each pattern runs only on a line holding what it can't match without.
    const auto matches = [&](const QRegularExpression &expression, bool possible) {
        // A default iterator has no matches, so the loops below simply don't run.
        return possible ? expression.globalMatch(text) : QRegularExpressionMatchIterator();
    };

    for (auto it = matches(code(), text.contains(u'`')); it.hasNext();) {
        const TextRange range = rangeOf(it.next());
        found.append({Span::Kind::code, {}, range, {{range.location, 1}, {range.end() - 1, 1}}});
    }

    for (auto it = matches(link(), text.contains(QLatin1String("]("))); it.hasNext();) {
        const auto match = it.next();
        const TextRange range = rangeOf(match);
        if (intersectsAny(range, found, false))
            continue;
        const QUrl url(match.captured(2), QUrl::StrictMode);
        // A target without a scheme, as in "[a](page)", is no link and stays plain text.
        if (!url.isValid() || url.scheme().isEmpty())
            continue;
        const int labelEnd = rangeOf(match, 1).end();
        found.append({Span::Kind::link, url, range, {{range.location, 1}, {labelEnd, range.end() - labelEnd}}});
    }

    for (auto it = matches(bareAddress(), text.contains(QLatin1String("://"))); it.hasNext();) {
        const auto match = it.next();
        const TextRange range = rangeOf(match);
        if (intersectsAny(range, found, true))
            continue;
        const QUrl url(match.captured(), QUrl::StrictMode);
        if (!url.isValid())
            continue;
        // No markers: the address is itself the visible text.
        found.append({Span::Kind::link, url, range, {}});
    }

    struct Emphasis
    {
        // Refers to a static inside the pattern's function, so it stays valid.
        const QRegularExpression &expression;
        Span::Kind kind;
        int marker;
        bool possible;
    };
    const bool asterisk = text.contains(u'*');
    const bool underscore = text.contains(u'_');
    const Emphasis emphases[] = {
        {bold(), Span::Kind::bold, 2, asterisk || underscore},
        {strike(), Span::Kind::strike, 2, text.contains(QLatin1String("~~"))},
        {italicAsterisk(), Span::Kind::italic, 1, asterisk},
        {italicUnderscore(), Span::Kind::italic, 1, underscore},
    };
    for (const Emphasis &emphasis : emphases) {
        for (auto it = matches(emphasis.expression, emphasis.possible); it.hasNext();) {
            const TextRange range = rangeOf(it.next());
            // Only code shuts emphasis out: it may overlap links and other emphasis.
            if (intersectsAny(range, found, false))
                continue;
            found.append({emphasis.kind,
                          {},
                          range,
                          {{range.location, emphasis.marker}, {range.end() - emphasis.marker, emphasis.marker}}});
        }
    }
    return found;
}

QList<TextRange> hiddenRanges(const QString &line)
{
    const Line parsed = classify(line);
    if (std::holds_alternative<Rule>(parsed.block))
        return {{0, int(line.size())}};
    return hiddenRanges(line, parsed, spans(line));
}

QList<TextRange> hiddenRanges(const QString &line, const Line &parsed, const QList<Span> &lineSpans)
{
    if (std::holds_alternative<Rule>(parsed.block))
        return {{0, int(line.size())}};

    QList<TextRange> ranges;
    // A number stays visible and just its indent is hidden: "  3. x" hides {0, 2}. Other markers
    // are hidden together with their indent.
    if (std::holds_alternative<Number>(parsed.block))
        ranges.append({0, parsed.indent});
    else if (!std::holds_alternative<Plain>(parsed.block))
        ranges.append({0, parsed.contentStart()});
    for (const Span &span : lineSpans)
        ranges.append(span.markers);

    // An unindented number gives an empty range, which would otherwise reach callers as a hidden
    // place at 0.
    ranges.removeIf([](TextRange r) { return r.length == 0; });
    std::stable_sort(ranges.begin(), ranges.end(), [](TextRange a, TextRange b) { return a.location < b.location; });

    QList<TextRange> merged;
    for (const TextRange next : std::as_const(ranges)) {
        // Adjoining ranges join as well as overlapping ones: "- **b**" gives {0, 2}, {2, 2}, {5,
        // 2}, merged into {0, 4} and {5, 2}. The delete functions and withinHidden() depend on it.
        if (!merged.isEmpty() && merged.last().end() >= next.location) {
            TextRange &last = merged.last();
            // A nested range can end before the one it lies in, hence the larger end.
            const int end = std::max(last.end(), next.end());
            last.length = end - last.location;
        } else {
            merged.append(next);
        }
    }
    return merged;
}

namespace {
// Past the line's marker and whatever hidden text follows it.
int visibleStartOf(const QString &line, const Line &parsed)
{
    if (std::holds_alternative<Plain>(parsed.block))
        return 0;
    if (std::holds_alternative<Rule>(parsed.block))
        return int(line.size());
    int s = parsed.contentStart();
    // In "3. **b**" the content starts at 3, where the hidden {3, 2} begins, so the visible start
    // is 5. With no visible text after the marker, the result is the line's end.
    for (const TextRange range : hiddenRanges(line)) {
        if (range.location <= s && s <= range.end())
            s = range.end();
    }
    return s;
}
} // namespace

int visibleStart(const QString &line)
{
    return visibleStartOf(line, classify(line));
}

int listDepth(const QString &line)
{
    const Line parsed = classify(line);
    if (!parsed.isList())
        return 0;
    const QStringView indent = QStringView(line).first(parsed.indent);
    const int tabs = int(indent.count(u'\t'));
    const int others = int(indent.size()) - tabs;
    // Rounds to the nearest step of four, halves up: one space is depth 0, two to five are 1, six
    // are 2. Each tab is a full step.
    return tabs + (others + 2) / 4;
}

// Where a caret may rest. Moving backward out of the visible part gives no value, as this line has
// no stop left; moving forward lands on the visible start.
std::optional<int> caretStop(const QString &line, int offset, Direction direction)
{
    if (offset < visibleStart(line)) {
        if (direction == Direction::backward)
            return std::nullopt;
        return visibleStart(line);
    }
    for (const TextRange range : hiddenRanges(line)) {
        // The edges of a hidden range are valid stops, its inside is not: in "a **b**", offset 3
        // goes to 2 backward and to 4 forward.
        if (range.location < offset && offset < range.end())
            return direction == Direction::backward ? range.location : range.end();
    }
    return offset;
}

bool withinHidden(const QString &line, int from, int to)
{
    if (from == to)
        return true;
    const int low = std::min(from, to);
    const int high = std::max(from, to);
    const QList<TextRange> hidden = hiddenRanges(line);
    // One range must cover the whole stretch; since adjoining ranges are merged, looking at each
    // alone is enough.
    return std::any_of(hidden.cbegin(), hidden.cend(), [&](TextRange r) { return r.location <= low && r.end() >= high; });
}

std::optional<QUrl> linkURL(const QString &line, int offset)
{
    for (const Span &span : spans(line)) {
        // The markers count as part of the link, the offset just past its end does not.
        if (span.kind == Span::Kind::link && span.range.location <= offset && offset < span.range.end())
            return span.url;
    }
    return std::nullopt;
}

} // namespace MarkdownText
