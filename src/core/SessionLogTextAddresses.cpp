// The masker's readers of addresses and command lines: a URL's password and
// parameters, curl's user and cookie options.
#include "core/SessionLogTextMasker.h"

#include "core/SessionLogTextPredicates.h"

#include <algorithm>

using namespace SessionLogNames;

namespace SessionLogText {

qsizetype TextMasker::maskUserInfo(qsizetype colon)
{
    // A user may hold an "@" of its own (an e-mail address written as it is).
    static const QLatin1StringView endsUser(":/?#[]");
    const qsizetype start = colon + 3;
    qsizetype user = start;
    while (user < m_size && !endsUrlAt(user) && !endsUser.contains(m_text.at(user)))
        ++user;
    if (at(user) != QLatin1Char(':'))
        return colon + 2;
    const qsizetype password = user + 1;
    qsizetype port = password;
    while (isAsciiDigit(at(port)))
        ++port;
    if (port > password && (port == m_size || endsAuthority(port)))
        return colon + 2;
    const qsizetype atSign = atSignOrUrlEnd(password);
    if (at(atSign) != QLatin1Char('@'))
        return colon + 2;
    const qsizetype host = hostAtSign(atSign);
    mask(password, host);
    return host;
}

bool TextMasker::endsAuthority(qsizetype k) const
{
    static const QLatin1StringView ends("/?#");
    return endsUrlAt(k) || ends.contains(m_text.at(k));
}

qsizetype TextMasker::atSignOrUrlEnd(qsizetype from)
{
    if (from > m_atSignOrUrlEnd) {
        for (m_atSignOrUrlEnd = from; m_atSignOrUrlEnd < m_size; ++m_atSignOrUrlEnd) {
            if (m_text.at(m_atSignOrUrlEnd) == QLatin1Char('@') || endsUrlAt(m_atSignOrUrlEnd))
                break;
        }
    }
    return m_atSignOrUrlEnd;
}

bool TextMasker::followsEscape(qsizetype k) const
{
    return at(k - 3) == QLatin1Char('%') && isHexDigit(at(k - 2)) && isHexDigit(at(k - 1));
}

bool TextMasker::startsParameter(qsizetype k) const
{
    if (QLatin1StringView("?&#").contains(at(k - 1)))
        return true;
    if (followsEscape(k))
        return isEither(part(k - 2, k), QLatin1StringView("3F"), QLatin1StringView("26")) ||
               part(k - 2, k).compare(QLatin1String("23"), Qt::CaseInsensitive) == 0;
    return k >= 5 && part(k - 5, k) == QLatin1String("&amp;");
}

bool TextMasker::inUrl(qsizetype k) const
{
    const auto inWord = [this](qsizetype at) { return at >= 0 && !m_text.at(at).isSpace() && !isQuote(m_text.at(at)); };
    for (; inWord(k - 1); --k) {
        if ((m_text.at(k - 1) == QLatin1Char('?') && inWord(k - 2)) || part(k - 1, k + 2) == QLatin1String("://"))
            return true;
    }
    return false;
}

qsizetype TextMasker::maskOption(qsizetype i)
{
    qsizetype j = i + 1;
    while (at(j).isLetter() || at(j) == QLatin1Char('-') || isFlag(at(j)))
        ++j;
    const QStringView option = part(i, j);
    const bool user = option == QLatin1String("--user") || option == QLatin1String("--proxy-user") || endsInUser(option);
    const bool cookie = option == QLatin1String("-b") || option == QLatin1String("--cookie");
    const bool glued = option.startsWith(QLatin1String("--")) && at(j) == QLatin1Char('=');
    if (!(user || cookie) || !(isBlank(at(j)) || glued))
        return maskGluedUser(i);
    qsizetype from = glued ? j + 1 : j;
    while (!glued && isBlank(at(from)))
        ++from;
    const Extent argument = argumentAt(from);
    if (cookie)
        return std::max(i, maskCookie(argument));
    // An argument without a password ("-u ann", "-u 'x -b 'sid=…'", "-U
    // api_key: …"), or that is an option of its own whose name names a
    // secret ("-U --password=…"), is read on as any text, which masks that
    // option's value whole. Any other is the user as curl takes it, dashes
    // and all ("-u -ann=x:…").
    const qsizetype end = userArgumentEnd(argument);
    const qsizetype colon = nextOf(QLatin1Char(':'), argument.from);
    if (colon >= end - 1)
        return i;
    if (!argument.quoted && at(argument.from) == QLatin1Char('-')) {
        const qsizetype equals = nextOf(QLatin1Char('='), argument.from);
        if (equals < colon && secrecyOf(part(argument.from, equals)) != Secrecy::none)
            return i;
    }
    return maskPassword(i, argument.from, colon, end);
}

qsizetype TextMasker::maskPassword(qsizetype i, qsizetype user, qsizetype colon, qsizetype to)
{
    if (m_password.from >= 0)
        mask(m_password.from, m_password.to);
    m_password = {colon + 1, to};
    m_passwordReadTo = std::max(m_passwordReadTo, to);
    // A user named as a secret ("-uAuthorization:…") is read as a header
    // all the same, whose value runs on.
    m_userColon = secrecyOfName(part(user, colon)) == Secrecy::none ? colon : -1;
    return i;
}

qsizetype TextMasker::userArgumentEnd(Extent argument)
{
    if (argument.quoted) {
        if (!isLineEnd(at(argument.to)))
            return argument.to;
        const qsizetype closing = closingOnLaterLine(argument.to, at(argument.from - 1));
        return closing >= 0 ? closing : argument.to;
    }
    // Inside double quotes, of a JSON string or a shell's, the quotes of a
    // command line's parts are escaped ones (\"); in a JSON text escaped
    // inside a string they are another JSON string's, which ends the word.
    const bool inString = m_levels[0].inString && !m_levels[1].inString;
    qsizetype k = argument.from;
    while (k < m_size) {
        const QChar c = m_text.at(k);
        if (c.isSpace())
            break;
        if (c == QLatin1Char('\\')) {
            qsizetype run = k;
            while (at(run) == QLatin1Char('\\'))
                ++run;
            const qsizetype backslashes = run - k;
            const QChar next = at(run);
            if (next.isNull() || isLineEnd(next))
                break;
            if (!m_levels[0].inString) {
                // A shell's backslash escapes what follows, a blank or a
                // quote too ("pa\ ss\"x"), which stays the word's; an even
                // run escapes itself, and a quote after it quotes a part.
                k = run + (backslashes % 2);
                continue;
            }
            if (next == QLatin1Char('"')) {
                if (!inString || backslashes % 2 == 0)
                    break; // a string's closing quote
                if (backslashes % 4 == 3) {
                    k = run + 1; // a quote the shell takes as it is (\\\")
                    continue;
                }
                k = escapedPartEnd(run + 1);
                if (at(k) != QLatin1Char('"') || !isClosing(backslashesBefore(k), true))
                    return k; // the string's end, or the line's
                ++k;
                continue;
            }
            if (isBlank(next) && backslashes % 4 != 0) {
                k = run + 1; // a blank the shell takes as it is (\\ )
                continue;
            }
            if (backslashes % 2 == 1 && next == QLatin1Char('\''))
                break;
            k = run;
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (m_levels[0].inString)
                break; // the string around the command line ends
            k = stringEnd(k + 1, QLatin1Char('"'), false);
            if (isLineEnd(at(k))) {
                const qsizetype closing = closingOnLaterLine(k, QLatin1Char('"'));
                if (closing < 0)
                    break;
                k = closing;
            }
            if (at(k) == QLatin1Char('"'))
                ++k;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            if (closesOpenApostrophes(k))
                break;
            if (k > argument.from && !at(k - 1).isLetterOrNumber() && at(k - 1) != QLatin1Char('\'')) {
                const Extent quoted = argumentAt(k);
                qsizetype closing = quoted.to;
                if (isLineEnd(at(closing)))
                    closing = closingOnLaterLine(closing, QLatin1Char('\''));
                if (closing >= 0 && at(closing) == QLatin1Char('\'')) {
                    k = closing + 1;
                    continue;
                }
            }
        }
        ++k;
    }
    return k;
}

qsizetype TextMasker::closingOnLaterLine(qsizetype lineEnd, QChar quote)
{
    Span &last = m_laterClosing[quote == QLatin1Char('"') ? 0 : 1];
    if (lineEnd < last.from || lineEnd > last.to) {
        qsizetype k = lineEnd;
        while (k < m_size && !closesQuote(k, quote))
            ++k;
        last = {lineEnd, k};
    }
    return last.to < m_size ? last.to : -1;
}

qsizetype TextMasker::escapedPartEnd(qsizetype from) const
{
    int backslashes = 0;
    qsizetype k = from;
    for (; k < m_size && !isLineEnd(m_text.at(k)); ++k) {
        const QChar c = m_text.at(k);
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // Its closing quote (\"), or the string's own that ends it first.
        if (c == QLatin1Char('"') && (isClosing(backslashes, true) || isClosing(backslashes, false)))
            return k;
        backslashes = 0;
    }
    return k;
}

qsizetype TextMasker::backslashesBefore(qsizetype k) const
{
    qsizetype from = k;
    while (at(from - 1) == QLatin1Char('\\'))
        --from;
    return k - from;
}

qsizetype TextMasker::maskCookie(Extent argument)
{
    if (argument.quoted && at(argument.last) != at(argument.from - 1))
        argument = cookiePairsAt(argument.from);
    if (!startsUrl(argument.from)) {
        if (nextOf(QLatin1Char('='), argument.from) < argument.to) {
            mask(argument.from, argument.to);
            return argument.to - 1;
        }
        // A cookie file's name holds nothing to mask, but the quote that
        // seemed to close it may be a later option's ("-b 'x -u
        // 'ann:…'"), so its letters are read as any text.
        return argument.from - 1;
    }
    qsizetype pairs = argument.from;
    while (pairs < argument.to && m_text.at(pairs) != QLatin1Char(';') && !m_text.at(pairs).isSpace())
        ++pairs;
    while (pairs < argument.to && (m_text.at(pairs) == QLatin1Char(';') || m_text.at(pairs).isSpace()))
        ++pairs;
    if (nextOf(QLatin1Char('='), pairs) < argument.to)
        m_cookiePairs = {pairs, argument.to, argument.last, argument.quoted};
    return argument.from - 1; // past "--cookie=", whose name the scan would take for a secret's
}

bool TextMasker::startsUrl(qsizetype from) const
{
    const auto isAsciiLetter = [](QChar c) { return c.unicode() < 128 && c.isLetter(); };
    if (!isAsciiLetter(at(from)))
        return false;
    qsizetype k = from + 1;
    while (isAsciiLetter(at(k)) || isAsciiDigit(at(k)) || QLatin1StringView("+-.").contains(at(k)))
        ++k;
    return at(k) == QLatin1Char(':') && part(k + 1, k + 3) == QLatin1String("//");
}

bool TextMasker::endsInUser(QStringView option)
{
    if (option.size() < 2 || (option.last() != QLatin1Char('u') && option.last() != QLatin1Char('U')))
        return false;
    const QStringView before = option.mid(1, option.size() - 2);
    return std::all_of(before.begin(), before.end(), isFlag);
}

bool TextMasker::isFlag(QChar c)
{
    static const QLatin1StringView flags("aBfgGIijJklLMNnOpqRsSvVZ#012346");
    return flags.contains(c);
}

qsizetype TextMasker::maskGluedUser(qsizetype i)
{
    qsizetype user = i + 1;
    while (isFlag(at(user)))
        ++user;
    if ((at(user) != QLatin1Char('u') && at(user) != QLatin1Char('U')) || at(user + 1).isSpace() || at(user + 1).isNull())
        return i;
    const Extent argument = argumentAt(user + 1);
    const qsizetype end = userArgumentEnd(argument);
    const qsizetype colon = nextOf(QLatin1Char(':'), argument.from);
    if (colon >= end - 1)
        return i;
    return maskPassword(i, argument.from, colon, end);
}

} // namespace SessionLogText
