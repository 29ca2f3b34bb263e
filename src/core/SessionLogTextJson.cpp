// The masker's readers of JSON texts and quoted values: the objects followed
// as the scan goes, a pair's name and value, a list's pairs, and where a
// quoted or a bare value ends.
#include "core/SessionLogTextMasker.h"

#include "core/SessionLogTextPredicates.h"

#include <algorithm>
#include <utility>

using namespace SessionLogNames;

namespace SessionLogText {

// Reads each character once, up to and including upTo, and goes on from m_followed at the next
// call, so the backslash run and the open strings and objects carry over between calls. upTo must
// lie inside the text.
void TextMasker::follow(qsizetype upTo)
{
    for (; m_followed <= upTo; ++m_followed) {
        const QChar c = m_text.at(m_followed);
        if (c == QLatin1Char('\\')) {
            ++m_backslashes;
            continue;
        }
        // The run ends at the first character that is no backslash. Its length tells a JSON
        // string's own quote from an escaped one that belongs to a JSON text inside the string.
        const int backslashes = std::exchange(m_backslashes, 0);
        Level &outer = m_levels[0];
        Level &inner = m_levels[1];
        if (c == QLatin1Char('\'') && at(m_followed - 1) != QLatin1Char('\'')) {
            // Apostrophes open a quoted text at a word's start, not inside
            // one ("it's"), and close it where a closing quote may stand.
            m_inApostrophes = m_inApostrophes ? !apostropheCloses(m_followed) : !at(m_followed - 1).isLetterOrNumber();
        } else if (isLineEnd(c)) {
            m_inApostrophes = false;
        }
        if (c == QLatin1Char('"') && isClosing(backslashes, false)) {
            // A JSON string's quotes are its own.
            outer.inString = !outer.inString;
            // An escaped JSON text lives within one string, so neither its open objects nor its
            // open string may reach into the next one.
            inner = Level();
            m_inApostrophes = false;
        } else if (c == QLatin1Char('"') && isClosing(backslashes, true) && outer.inString) {
            inner.inString = !inner.inString;
        } else if (c == QLatin1Char('{') || c == QLatin1Char('}')) {
            // A brace outside strings belongs to the outer JSON text, one inside a string to the
            // escaped text there. A brace within a string of that level is plain text and moves
            // nothing.
            Level &level = outer.inString ? inner : outer;
            if (!level.inString)
                c == QLatin1Char('{') ? level.open() : level.close();
        }
    }
}

// Reads the string at from as the name of a pair whose value stands under another key of the same
// object. A secret name marks the object, so that pairedSecrecy answers for values still to come,
// and values already passed are masked here.
void TextMasker::notePairName(qsizetype from, bool escaped)
{
    while (isBlank(at(from)))
        ++from;
    if (escaped && at(from) == QLatin1Char('\\'))
        ++from;
    if (!isQuote(at(from)))
        return;
    const QChar quote = m_text.at(from);
    const qsizetype start = from + 1;
    qsizetype end = stringEnd(start, quote, escaped, 65);
    if (at(end) != quote)
        return;
    // The closing quote found is the one in \", so its backslash is taken off the name too.
    if (escaped)
        --end;
    const Secrecy secrecy = secrecyOfName(part(start, end));
    if (secrecy == Secrecy::none)
        return;
    Level::Object &object = m_levels[escaped ? 1 : 0].here();
    // When an object gives several names, the stricter secrecy stays, which relies on the order of
    // the Secrecy values.
    object.pair = std::max(object.pair, secrecy);
    // Values the object gave before its name ({"value":…,"name":"Cookie"}),
    // while nothing after them is masked yet.
    if (!object.unpaired.isEmpty() && m_copied <= object.unpaired.first()) {
        for (const qsizetype valueStart : std::as_const(object.unpaired)) {
            const Extent value = jsonValue(valueStart, escaped);
            maskValue(object.pair, value.from, value.to);
        }
    }
    object.unpaired.clear();
}

// Gives the secrecy of the value at from by its object's name. If no secret name has come yet, the
// value's start is kept for notePairName to return to.
Secrecy TextMasker::pairedSecrecy(qsizetype from, bool escaped)
{
    Level::Object &object = m_levels[escaped ? 1 : 0].here();
    if (object.pair == Secrecy::none) {
        while (isBlank(at(from)))
            ++from;
        object.unpaired.append(from);
    }
    return object.pair;
}

// Judges a bracket by what follows it: "[1" and "[true" start a JSON text, "[info" does not. A "{"
// needs a quoted key or its closing brace.
bool TextMasker::startsJsonText(qsizetype k) const
{
    const QChar open = at(k);
    if (open != QLatin1Char('{') && open != QLatin1Char('['))
        return false;
    const qsizetype next = afterWhite(k + 1, m_levels[0].inString);
    const QChar c = at(next);
    if (isQuote(c) || (c == QLatin1Char('\\') && isQuote(at(next + 1))))
        return true;
    if (open == QLatin1Char('{'))
        return c == QLatin1Char('}');
    if (QLatin1StringView("{[]-").contains(c) || isAsciiDigit(c))
        return true;
    for (const QLatin1StringView literal :
         {QLatin1StringView("true"), QLatin1StringView("false"), QLatin1StringView("null")}) {
        if (part(next, next + literal.size()) == literal)
            return true;
    }
    return false;
}

// The first quote after the bracket decides. Where none follows, as in "{}" or "[1", being inside
// a string does.
bool TextMasker::writesQuotesEscaped(qsizetype k) const
{
    const bool inString = m_levels[0].inString;
    const qsizetype next = afterWhite(k + 1, inString);
    if (at(next) == QLatin1Char('\\') && isQuote(at(next + 1)))
        return true;
    return isQuote(at(next)) ? false : inString;
}

// Finds the end of a value in apostrophes whose text may hold apostrophes too. Each of the three
// spans keeps where a search began and what it found, so a later start inside it needs no new
// search.
qsizetype TextMasker::apostrophesEnd(qsizetype from)
{
    if (from < m_closing.from || from > m_closing.to)
        m_closing = {from, stringEnd(from, QLatin1Char('\''), false)};
    if (from < m_goingOn.from || from > m_goingOn.to) {
        qsizetype k = from;
        while (k < m_closing.to && !(m_text.at(k) == QLatin1Char('\'') && goesOnAfter(k)))
            ++k;
        m_goingOn = {from, k};
    }
    const qsizetype goingOn = m_goingOn.to;
    if (at(m_closing.to) != QLatin1Char('\'') || goingOn == m_closing.to)
        return goingOn;
    // The end is excluded here, unlike above: the search starts after goingOn, so an opening
    // apostrophe found at the span's end can't answer for itself.
    if (goingOn < m_quoting.from || goingOn >= m_quoting.to) {
        qsizetype k = goingOn + 1;
        while (k < m_closing.to && !opensQuotedWord(k))
            ++k;
        m_quoting = {goingOn, k};
    }
    // If another quoted word opens before the closing apostrophe, that one closes the later word,
    // and the value ends at the earlier apostrophe.
    return m_quoting.to < m_closing.to ? goingOn : m_closing.to;
}

bool TextMasker::opensQuotedWord(qsizetype k) const
{
    return m_text.at(k) == QLatin1Char('\'') && !at(k - 1).isLetterOrNumber() && !isQuote(at(k - 1)) &&
           at(k + 1).isLetterOrNumber();
}

bool TextMasker::goesOnAfter(qsizetype k) const
{
    // The second of two apostrophes in a row is not taken for an end.
    if (at(k - 1) == QLatin1Char('\''))
        return false;
    if (at(k + 1) == QLatin1Char('s') && (at(k + 2).isSpace() || at(k + 2).isNull()))
        return true;
    qsizetype next = k + 1;
    while (isSentenceEnd(at(next)))
        ++next;
    if (next == k + 1 || !at(next).isUpper() || !at(next + 1).isLower())
        return false;
    // A word of small letters after its capital, not a secret's letters
    // run on ("ThenQ1x").
    next += 2;
    while (at(next).isLower())
        ++next;
    return !at(next).isLetterOrNumber();
}

// Finds where an unquoted value ends, leaving out the backslashes of the escape or quote that ends
// it.
qsizetype TextMasker::bareValueEnd(qsizetype from, bool inQuery, bool encoded) const
{
    const bool inString = m_levels[0].inString;
    const bool escapedString = m_levels[1].inString;
    int backslashes = 0;
    qsizetype to = from;
    for (; to < m_size; ++to) {
        const QChar c = m_text.at(to);
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        const int before = std::exchange(backslashes, 0);
        if (c.isSpace() || (c == QLatin1Char('\'') && closesOpenApostrophes(to)))
            break;
        // In a string, \n is a line break and ends the value before its backslash. In a JSON text
        // escaped inside the string, the break is written \\n (2 % 4 == 2), while \\\\n is a
        // backslash and an n, and the value runs on.
        if (inString && before > 0 && isEscapedWhite(c) && (before % 2 == 1 || (escapedString && before % 4 == 2)))
            return to - before;
        if (inString && c == QLatin1Char('"') && isClosing(before, escapedString) && quoteMayCloseBefore(to + 1))
            return escapedString ? to - 1 : to;
        if (separatesPairs(to, inQuery))
            break;
        // Inside an encoded URL, its encoded "&" and "#" end the value too.
        if (encoded && c == QLatin1Char('%') && followsEscape(to + 3) &&
            isEither(part(to + 1, to + 3), QLatin1StringView("26"), QLatin1StringView("23")))
            break;
    }
    return to;
}

// Outside a query, "p&q" is one value, but "p&q=1" ends at the "&". A ";" or "," needs a blank and
// a name after it: "a;b=c" runs on, "a; b=c" ends.
bool TextMasker::separatesPairs(qsizetype k, bool inQuery) const
{
    switch (m_text.at(k).unicode()) {
    case '&':
        return inQuery || startsPair(k + 1, false);
    case '#':
        return inQuery;
    case ';':
    case ',':
        return startsPair(k + 1, true);
    default:
        return false;
    }
}

bool TextMasker::startsPair(qsizetype k, bool afterBlanks) const
{
    const qsizetype blanks = k;
    while (isBlank(at(k)))
        ++k;
    // With afterBlanks at least one blank must stand before the name, without it none may.
    if (afterBlanks == (k == blanks))
        return false;
    const qsizetype name = k;
    while (isNameChar(at(k)))
        ++k;
    return k > name && (at(k) == QLatin1Char('=') || (afterBlanks && at(k) == QLatin1Char(':')));
}

// Handles a list that gives a name and its value as neighbours, such as ["Cookie","sid=1"]. It
// masks nothing itself but notes the value's start in m_elements, and i comes back unchanged in
// every case.
qsizetype TextMasker::maskListPair(qsizetype i)
{
    const bool escaped = at(i - 1) == QLatin1Char('\\');
    const qsizetype before = beforeWhite(escaped ? i - 1 : i, escaped);
    if (at(before - 1) != QLatin1Char('[') && at(before - 1) != QLatin1Char(','))
        return i;
    const QChar quote = m_text.at(i);
    const qsizetype end = stringEnd(i + 1, quote, escaped, 65);
    if (at(end) != quote)
        return i;
    const Secrecy secrecy = secrecyOfName(part(i + 1, escaped ? end - 1 : end));
    if (secrecy == Secrecy::none)
        return i;
    qsizetype from = afterWhite(end + 1, escaped);
    if (at(from) != QLatin1Char(','))
        return i; // a key, not an element
    from = afterWhite(from + 1, escaped);
    // Masked when the scan gets there, after what the name itself holds.
    if (from < m_size) {
        // A name may hold a list of its own, whose elements come first.
        qsizetype at = m_elements.size();
        // Keeps m_elements ordered by position, though a list inside the name is met later and its
        // elements stand earlier.
        while (at > 0 && m_elements.at(at - 1).from > from)
            --at;
        m_elements.insert(at, {from, secrecy, escaped});
    }
    return i;
}

} // namespace SessionLogText
