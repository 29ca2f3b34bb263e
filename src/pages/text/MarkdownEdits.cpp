// How Return, the delete keys, Tab, the toggles, the emphasis shortcuts and the em dash
// change a line, built on the line model.
#include "pages/text/MarkdownText.h"

#include "pages/text/MarkdownPatterns.h"

#include <algorithm>

namespace MarkdownText {

namespace {

using namespace MarkdownPatterns;

// Joins several lambdas into one visitor for std::visit. An exact parameter type is preferred over
// a generic one, so a `const auto &` case takes whatever kinds the others don't name.
template <class... Cases>
struct Overloaded : Cases...
{
    using Cases::operator()...;
};
// Spelled out for compilers without aggregate deduction from a base list (clang 14).
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

// An edit that would cut a grapheme apart (a surrogate pair, a letter from its accent, an
// emoji sequence), or leave its selection inside one, is never given out.
bool keepsCharactersWhole(const QString &text, const Edit &edit)
{
    // Checked against the text before the edit, and first, so that the replacement below works on
    // a valid range.
    const TextRange range = edit.range;
    if (range.location < 0 || range.length < 0 || range.end() > text.size() ||
        !onGraphemeBoundary(text, range.location) || !onGraphemeBoundary(text, range.end()))
        return false;
    // The selection's offsets count in the edited text, so the edit is tried on a copy to check
    // them.
    const QString after = QString(text).replace(range.location, range.length, edit.replacement);
    const TextRange selection = edit.selection;
    return selection.location >= 0 && selection.length >= 0 && selection.end() <= after.size() &&
           onGraphemeBoundary(after, selection.location) && onGraphemeBoundary(after, selection.end());
}

// Such a delete is left to the editor, whose own delete keeps characters whole.
std::optional<Delete> whole(const QString &line, const Edit &edit)
{
    if (!keepsCharactersWhole(line, edit))
        return std::nullopt;
    return edit;
}

Edit removal(TextRange range, int caretAfter)
{
    return {range, QString(), {caretAfter, 0}};
}

// The span with two markers whose content is exactly the grapheme k: deleting k takes the
// whole construct with its markers.
std::optional<TextRange> spanHolding(const QString &line, TextRange k)
{
    // In "a **b** c", the grapheme {4, 1} fills the bold span, so the result is {2, 5}: removing
    // "b" alone would leave four bare asterisks.
    for (const Span &span : spans(line)) {
        // A bare address is a span without markers, so there is nothing to take along with its
        // content.
        if (span.markers.size() != 2)
            continue;
        const int contentStart = span.markers.at(0).end();
        if (contentStart == k.location && span.markers.at(1).location - contentStart == k.length)
            return span.range;
    }
    return std::nullopt;
}

} // namespace

// At the end of "3. milk" this continues with "4. "; on an item with no text it ends the list by
// giving the whole line as the range to clear. With the caret inside the marker, or on a plain
// line or a rule, it returns nothing.
std::optional<Return> returnAction(const QString &line, int caret)
{
    const Line parsed = classify(line);
    const QString prefix = line.left(parsed.indent);
    const auto listOrQuote = [&](const QString &continuation) -> std::optional<Return> {
        if (caret < parsed.contentStart())
            return std::nullopt;
        if (isBlank(QStringView(line).sliced(parsed.contentStart())))
            return End{{0, int(line.size())}};
        return ContinueWith{continuation};
    };
    return std::visit(
        Overloaded{
            [&](const Bullet &b) { return listOrQuote(prefix + b.bullet + u' '); },
            [&](const Number &n) { return listOrQuote(prefix + QString::number(n.number + 1) + n.delimiter + u' '); },
            [&](const Check &c) { return listOrQuote(prefix + c.bullet + QStringLiteral(" [ ] ")); },
            // A quote's indentation is not carried over.
            [&](const Quote &) { return listOrQuote(QStringLiteral("> ")); },
            [&](const Heading &) -> std::optional<Return> {
                // "## Plan" has its visible start at 3: a caret at 0 to 3 asks for a line above,
                // while one further right, or a heading without text, gets no special action.
                const int v = visibleStart(line);
                if (v < caret || v == line.size())
                    return std::nullopt;
                return LineAbove{};
            },
            [](const auto &) -> std::optional<Return> { return std::nullopt; },
        },
        parsed.block);
}

// Tries the line's own marker first, then the character before the caret, looking past inline
// markers that the reader can't see. No value means that nothing special applies; JoinPrevious
// means that nothing visible stands to the left.
std::optional<Delete> deleteBackward(const QString &line, int caret)
{
    caret = std::clamp(caret, 0, int(line.size()));
    const Line parsed = classify(line);
    if (!std::holds_alternative<Plain>(parsed.block) && caret <= visibleStart(line)) {
        // An indented item moves out one step before it loses its marker. "    - milk" with the
        // caret at 6 drops four spaces and leaves the caret at 2; the next press removes "- ".
        if (parsed.isList() && parsed.indent > 0) {
            if (const auto outdented = indent(line, true)) {
                const int r = int(line.size() - outdented->size());
                return whole(line, removal({0, r}, std::max(caret - r, 0)));
            }
        }
        // Takes the marker but keeps the indent, and the caret never lands left of that indent: "
        // > hi" at 4 becomes "  hi" with the caret at 2.
        return whole(line, removal({parsed.indent, parsed.marker}, std::max(caret - parsed.marker, parsed.indent)));
    }
    if (caret == 0)
        return std::nullopt;

    // Steps back over a hidden range that ends at the caret. hiddenRanges() merges adjoining
    // ranges, so one step is enough.
    int c = caret;
    for (const TextRange range : hiddenRanges(line)) {
        if (range.end() == caret) {
            c = range.location;
            break;
        }
    }
    if (c <= 0)
        return JoinPrevious{};

    // In "**b** x" with the caret at 5, c is 3 and the grapheme is "b"; it is all the span holds,
    // so all five characters go.
    const TextRange k = graphemeAt(line, c - 1);
    if (const auto span = spanHolding(line, k))
        return whole(line, removal(*span, span->location));
    if (c == caret)
        return std::nullopt;
    // The caret sits just after a hidden marker: the visible character before it goes.
    return whole(line, removal(k, caret - k.length));
}

std::optional<Delete> deleteForward(const QString &line, int caret)
{
    caret = std::clamp(caret, 0, int(line.size()));
    int b = caret;
    bool moved = false;
    for (const TextRange range : hiddenRanges(line)) {
        if (range.location == caret) {
            // A hidden range at the caret is crossed only from the visible start on, so the block
            // marker is not jumped over.
            if (caret >= visibleStart(line)) {
                b = caret + range.length;
                moved = true;
            }
            break;
        }
    }
    if (b >= line.size())
        return std::nullopt;

    const TextRange k = graphemeAt(line, b);
    if (const auto span = spanHolding(line, k))
        return whole(line, removal(*span, span->location));
    if (!moved)
        return std::nullopt;
    // The caret stays where it was, before the hidden marker: in "a **bold**" at 2, the "b" at 4
    // goes and the caret remains at 2.
    return whole(line, removal(k, k.location < caret ? caret - k.length : caret));
}

// Outdenting takes one tab or up to four spaces, so six spaces leave two; with no indent there is
// no result. The change is always at the front of the line, and deleteBackward() relies on that
// when it works out the removed length from the two sizes.
std::optional<QString> indent(const QString &line, bool outdent)
{
    if (!classify(line).isList())
        return std::nullopt;
    if (!outdent)
        return QStringLiteral("    ") + line;
    if (line.startsWith(u'\t'))
        return line.sliced(1);
    int spaces = 0;
    while (spaces < line.size() && line.at(spaces) == u' ')
        ++spaces;
    if (spaces == 0)
        return std::nullopt;
    return line.sliced(std::min(spaces, 4));
}

// The first pass decides for all lines together: markers come off only if every line with text
// already has the wanted kind. So "- a" and "b" both end up as bullets, and a checklist turned
// into bullets loses its boxes.
QStringList toggleList(const QStringList &lines, bool numbered)
{
    bool anyContent = false;
    bool alreadyList = true;
    for (const QString &line : lines) {
        if (isBlank(line))
            continue;
        anyContent = true;
        const Block block = classify(line).block;
        if (numbered ? !std::holds_alternative<Number>(block) : !std::holds_alternative<Bullet>(block))
            alreadyList = false;
    }
    alreadyList = alreadyList && anyContent;

    QStringList result;
    int counter = 0;
    for (const QString &line : lines) {
        if (isBlank(line)) {
            result.append(line);
            continue;
        }
        const Line parsed = classify(line);
        const QString prefix = line.left(parsed.indent);
        // List and quote markers are replaced, but a heading's is kept as text: "# A" becomes "- #
        // A".
        const bool marked = parsed.isList() || std::holds_alternative<Quote>(parsed.block);
        const QString rest = line.sliced(marked ? parsed.contentStart() : parsed.indent);
        if (alreadyList) {
            result.append(prefix + rest);
            continue;
        }
        // Blank lines don't count, so the numbering runs on across them.
        ++counter;
        const QString marker = numbered ? QString::number(counter) + QStringLiteral(". ") : QStringLiteral("- ");
        result.append(prefix + marker + rest);
    }
    return result;
}

std::optional<QString> toggleCheck(const QString &line)
{
    const Line parsed = classify(line);
    const auto *check = std::get_if<Check>(&parsed.block);
    if (!check)
        return std::nullopt;
    // The box starts two places after the indent, past the bullet and a space. Both boxes are
    // three characters long, so offsets in the line still hold.
    return QString(line).replace(parsed.indent + 2, 3, check->checked ? QStringLiteral("[ ]") : QStringLiteral("[x]"));
}

Edit wrap(const QString &text, TextRange selection, const QString &marker)
{
    // The selection is widened to whole graphemes, so no marker lands inside a character.
    const int size = int(text.size());
    int start = std::clamp(selection.location, 0, size);
    int end = std::clamp(selection.location + std::max(selection.length, 0), start, size);
    const bool caret = start == end;
    while (start > 0 && !onGraphemeBoundary(text, start))
        --start;
    // Keeps a caret a caret: widening its end as well would select the grapheme it was in.
    if (caret)
        end = start;
    while (end < size && !onGraphemeBoundary(text, end))
        ++end;

    const int p = start;
    const int length = end - start;
    const int m = int(marker.size());
    const QString s = text.sliced(p, length);

    const auto edit = [&]() -> Edit {
        if (length == 0)
            return {{p, 0}, marker + marker, {p + m, 0}};
        // Markers just outside the selection come off: {2, 4} in "**bold**" replaces {0, 8} with
        // "bold" and selects {0, 4}.
        if (p - m >= 0 && p + length + m <= size && QStringView(text).sliced(p - m, m) == marker &&
            QStringView(text).sliced(p + length, m) == marker)
            return {{p - m, length + 2 * m}, s, {p - m, length}};
        // Markers inside the selection come off as well. The count makes sure that text remains
        // between them: "****" has four graphemes, not more than four, so it is wrapped instead.
        if (graphemeCount(s) > 2 * graphemeCount(marker) && length >= 2 * m && s.startsWith(marker) && s.endsWith(marker)) {
            const QString inner = s.sliced(m, length - 2 * m);
            return {{p, length}, inner, {p, int(inner.size())}};
        }
        // The selection stays on the text between the new markers, so wrapping again with the same
        // marker takes the branch that removes them.
        return {{p, length}, marker + s + marker, {p + m, length}};
    }();
    // A marker next to a lone combining mark would fuse with it into one character; then the
    // text stays as it is, with the same selection.
    if (!keepsCharactersWhole(text, edit))
        return {{p, length}, s, {p, length}};
    return edit;
}

// "a--" wants a dash. "--" alone or after blanks does not, nor does "a---", so a line of dashes
// can still be typed.
bool wantsDash(const QString &beforeCaret)
{
    if (!beforeCaret.endsWith(QStringLiteral("--")))
        return false;
    const QStringView before = QStringView(beforeCaret).chopped(2);
    return !before.isEmpty() && !before.endsWith(u'-') && !isBlank(before);
}

} // namespace MarkdownText
