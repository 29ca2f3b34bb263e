#include "core/SessionLogTextReader.h"

#include <utility>

namespace SessionLogText {

namespace {

// What ends a number, a Boolean or null in a JSON text.
bool endsJsonScalar(QChar c)
{
    return c == QLatin1Char(',') || c == QLatin1Char('}') || c == QLatin1Char(']') || c.isSpace();
}

} // namespace

bool TextReader::apostropheCloses(qsizetype k) const
{
    if (k < m_run.from || k >= m_run.to) {
        qsizetype after = k + 1;
        while (at(after) == QLatin1Char('\''))
            ++after;
        m_run = {k, after, quoteMayCloseBefore(after)};
    }
    return m_run.closes;
}

bool TextReader::quoteMayCloseBefore(qsizetype k) const
{
    // A sentence goes on after a quoted word ("set token='abc'. Then…"): its
    // full stops, exclamation and question marks are read through, and what
    // follows them says.
    while (isSentenceEnd(at(k)))
        ++k;
    static const QLatin1StringView ends(",;:)]}");
    const QChar c = at(k);
    return c.isNull() || endsUrl(c) || ends.contains(c);
}

qsizetype TextReader::nextOf(QChar c, qsizetype from) const
{
    Span &last = m_found[c == QLatin1Char('=') ? 0 : 1];
    if (from < last.from || from > last.to) {
        qsizetype k = from;
        while (k < m_size && m_text.at(k) != c) {
            if (k == last.from) {
                k = last.to; // read before, up to what it found
                break;
            }
            ++k;
        }
        last = {from, k};
    }
    return last.to;
}

qsizetype TextReader::stringEnd(qsizetype from, QChar quote, bool escaped, qsizetype limit) const
{
    int backslashes = 0;
    qsizetype k = from;
    for (; k < m_size && (limit < 0 || k - from <= limit); ++k) {
        const QChar c = m_text.at(k);
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if ((isClosing(backslashes, escaped) && closesQuote(k, quote)) || isLineEnd(c))
            return k;
        backslashes = 0;
    }
    return k;
}

qsizetype TextReader::afterBrackets(qsizetype from, bool escaped) const
{
    int depth = 0;
    int backslashes = 0;
    bool inString = false;
    for (qsizetype k = from; k < m_size; ++k) {
        const QChar c = m_text.at(k);
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"') && isClosing(backslashes, escaped))
            inString = !inString;
        else if (!inString && (c == QLatin1Char('{') || c == QLatin1Char('[')))
            ++depth;
        else if (!inString && (c == QLatin1Char('}') || c == QLatin1Char(']')) && --depth == 0)
            return k + 1;
        backslashes = 0;
    }
    return m_size;
}

qsizetype TextReader::afterJsonText(qsizetype from, bool escaped) const
{
    Span &failed = m_notJson[escaped ? 1 : 0];
    if (from >= failed.from && from <= failed.to)
        return -1;
    static const QLatin1StringView afterString(":,}]");
    int depth = 0;
    int backslashes = 0;
    bool inString = false;
    qsizetype k = from;
    for (; k < m_size; ++k) {
        const QChar c = m_text.at(k);
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        const int before = std::exchange(backslashes, 0);
        if (c == QLatin1Char('"') && isClosing(before, escaped)) {
            if (inString && !afterString.contains(at(afterWhite(k + 1, escaped))))
                break;
            inString = !inString;
        } else if (!inString && (c == QLatin1Char('{') || c == QLatin1Char('['))) {
            ++depth;
        } else if (!inString && (c == QLatin1Char('}') || c == QLatin1Char(']')) && --depth == 0) {
            return k + 1;
        }
    }
    failed = {from, k};
    return -1;
}

TextReader::Extent TextReader::jsonValue(qsizetype from, bool escaped) const
{
    if (escaped && at(from) == QLatin1Char('\\') && isQuote(at(from + 1))) {
        const qsizetype closing = stringEnd(from + 2, m_text.at(from + 1), true);
        const qsizetype to = at(closing - 1) == QLatin1Char('\\') ? closing - 1 : closing;
        return {from + 2, std::max(from + 2, to), closing, true};
    }
    if (!escaped && isQuote(at(from))) {
        const qsizetype closing = stringEnd(from + 1, m_text.at(from), false);
        return {from + 1, closing, closing, true};
    }
    qsizetype to = from;
    if (at(from) == QLatin1Char('{') || at(from) == QLatin1Char('['))
        to = afterBrackets(from, escaped);
    else
        while (to < m_size && !endsJsonScalar(m_text.at(to)))
            ++to;
    return {from, to, to - 1, false};
}

qsizetype TextReader::afterWhite(qsizetype k, bool escaped) const
{
    for (;;) {
        if (isBlank(at(k)) || isLineEnd(at(k)))
            ++k;
        else if (escaped && at(k) == QLatin1Char('\\') && isEscapedWhite(at(k + 1)))
            k += 2;
        else
            return k;
    }
}

qsizetype TextReader::beforeWhite(qsizetype k, bool escaped) const
{
    for (;;) {
        if (isBlank(at(k - 1)) || isLineEnd(at(k - 1)))
            --k;
        else if (escaped && isEscapedWhite(at(k - 1)) && at(k - 2) == QLatin1Char('\\'))
            k -= 2;
        else
            return k;
    }
}

TextReader::Extent TextReader::argumentAt(qsizetype from) const
{
    if (at(from) == QLatin1Char('\\') && isQuote(at(from + 1)))
        return jsonValue(from, true);
    if (!isQuote(at(from)))
        return wordAt(from);
    const QChar quote = m_text.at(from++);
    // A scan that starts inside the letters an earlier one read for the same
    // quote ends where that one did ("-b 'x -u 'ann:…'", whose cookie may
    // leave its letters to be read again), so no letters are read twice.
    Span &last = m_quoted[quote == QLatin1Char('"') ? 0 : 1];
    if (from < last.from || from > last.to) {
        qsizetype to = from;
        while (to < m_size && !isLineEnd(m_text.at(to)) && !closesQuote(to, quote))
            ++to;
        last = {from, to};
    }
    return {from, last.to, last.to, true};
}

TextReader::Extent TextReader::wordAt(qsizetype from) const
{
    qsizetype to = from;
    for (; to < m_size; ++to) {
        const QChar c = m_text.at(to);
        if (c.isSpace() || c == QLatin1Char('"') || (c == QLatin1Char('\'') && closesOpenApostrophes(to)) ||
            (c == QLatin1Char('\\') && isQuote(at(to + 1))))
            break;
    }
    return {from, to, to - 1, false};
}

TextReader::Extent TextReader::cookiePairsAt(qsizetype from) const
{
    qsizetype to = wordAt(from).to;
    while (to > from && at(to - 1) == QLatin1Char(';')) {
        qsizetype next = to;
        while (isBlank(at(next)))
            ++next;
        const qsizetype end = wordAt(next).to;
        if (end == next)
            break;
        to = end;
    }
    return {from, to, to - 1, false};
}

qsizetype TextReader::hostAtSign(qsizetype atSign) const
{
    qsizetype host = atSign;
    bool inQuery = false;
    bool inValue = false;
    for (qsizetype k = atSign + 1; k < m_size && !endsUrlAt(k); ++k) {
        switch (m_text.at(k).unicode()) {
        case '@':
            // An "&" starts a parameter only inside a query; before it, it is
            // the password's own ("P@ss&@host").
            if (!inValue && !QLatin1StringView("/?#").contains(m_text.at(k - 1)) &&
                !(inQuery && m_text.at(k - 1) == QLatin1Char('&')))
                host = k;
            break;
        case '?':
        case '#':
            inQuery = true;
            inValue = false;
            break;
        case '&':
            inValue = false;
            break;
        case '=':
            inValue = inQuery;
            break;
        case ':':
            if (part(k + 1, k + 3) == QLatin1String("//"))
                return host;
            break;
        }
    }
    return host;
}

} // namespace SessionLogText
