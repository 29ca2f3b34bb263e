#include "core/SessionLogText.h"

#include "core/SessionLogNames.h"
#include "core/SessionLogTextReader.h"

#include <QVarLengthArray>

#include <algorithm>
#include <utility>

using namespace SessionLogNames;
using SessionLogText::TextReader;

namespace {

// The letters of a name before ":" or "=": "X-Amz-Signature", "db.password".
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// The characters of a scheme's credential (base64, base64url, a JWT's dots).
bool isCredentialChar(QChar c)
{
    static const QLatin1StringView marks("-._~+/=");
    return (c.unicode() < 128 && c.isLetterOrNumber()) || marks.contains(c);
}

// After "Bearer" or "Basic" in a sentence: a credential has a digit, a mark,
// mixed case or length; a plain word ("the basic plan", "the bearer of news")
// has none of these.
bool looksLikeCredential(QStringView run)
{
    if (run.isEmpty())
        return false;
    if (run.size() > 15 || !std::all_of(run.begin(), run.end(), [](QChar c) { return c.isLetter(); }))
        return true;
    const QStringView rest = run.mid(1);
    return !std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isLower(); });
}

// Parameters whose names alone say nothing, but which in a URL carry a grant
// code, a signature or an API key.
bool isSecretUrlParameter(QStringView name)
{
    const QString lower = name.toString().toLower();
    return isOneOf(lower, {QLatin1StringView("code"), QLatin1StringView("sig"), QLatin1StringView("key")});
}

// A credential written as text at the start: "Bearer …", "Authorization: …".
bool isCredentialText(const QString &text)
{
    const QString start = text.trimmed();
    return start.startsWith(QLatin1String("bearer "), Qt::CaseInsensitive) ||
           start.startsWith(QLatin1String("authorization:"), Qt::CaseInsensitive);
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The words people put between a secret's name and its colon: "the API key
// is: …", "my passwords were: …".
bool isLinkingWord(QStringView word)
{
    for (const QLatin1StringView linking :
         {QLatin1StringView("is"), QLatin1StringView("was"), QLatin1StringView("are"), QLatin1StringView("were")}) {
        if (word.compare(linking, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isEither(QStringView text, QLatin1StringView one, QLatin1StringView other)
{
    return text.compare(one, Qt::CaseInsensitive) == 0 || text.compare(other, Qt::CaseInsensitive) == 0;
}

// Masks the credentials a text carries wherever they stand, in one pass over
// it: the value after a name that names a secret ("Authorization: …",
// "password=…", "Your API key: …", "\"api_key\" : \"…\"", also inside a URL
// that is itself a parameter, percent-encoded), a URL's code, signature or key
// parameter, a URL's password, a command line's user and cookie, the
// credential after "Bearer" or "Basic", and a pair's value in a JSON text
// ({"name":"Cookie","value":…}, ["X-Api-Key",…]) as a record's pair would lose
// it. The words around stay readable.
//
// Every look back or ahead either stops at the next separator or is skipped
// over afterwards, so each character is read a bounded number of times.
class TextMasker : private TextReader
{
public:
    explicit TextMasker(const QString &text) : TextReader(text) {}

    QString masked()
    {
        if (isCredentialText(m_text))
            return redacted();
        for (qsizetype i = 0; i < m_size; ++i) {
            follow(i);
            while (!m_elements.isEmpty() && i >= m_elements.first().from) {
                const Element element = m_elements.takeFirst();
                const Extent value = jsonValue(element.from, element.escaped);
                maskValue(element.secrecy, value.from, value.to);
            }
            if (m_cookiePairs.from >= 0 && i >= m_cookiePairs.from) {
                mask(m_cookiePairs.from, m_cookiePairs.to);
                m_cookiePairs.from = -1;
            }
            if (i >= m_maskedFrom && i < m_copied && i >= m_readTo)
                continue; // nothing more to find in what is masked already
            const QChar c = m_text.at(i);
            if (c == QLatin1Char(':') && part(i + 1, i + 3) == QLatin1String("//"))
                i = maskUserInfo(i);
            else if (c == QLatin1Char(':') || c == QLatin1Char('=') ||
                     (c == QLatin1Char('%') && part(i, i + 3).compare(QLatin1String("%3D"), Qt::CaseInsensitive) == 0))
                i = maskNamedValue(i);
            else if (c == QLatin1Char('-') && (i == 0 || isBlank(at(i - 1))))
                i = maskOption(i);
            else if (isQuote(c))
                i = maskListPair(i);
            else if ((c == QLatin1Char('b') || c == QLatin1Char('B')) && !at(i - 1).isLetterOrNumber())
                i = maskSchemeCredential(i);
        }
        if (m_copied == 0)
            return m_text;
        m_out += part(m_copied, m_size);
        return m_out;
    }

private:
    void mask(qsizetype from, qsizetype to)
    {
        from = std::max(from, m_copied);
        if (to <= from)
            return;
        if (from == m_copied && !m_out.isEmpty()) {
            m_copied = to; // what runs on from the last mask is that mask's
            return;
        }
        m_out += part(m_copied, from);
        m_out += redacted();
        m_maskedFrom = from;
        m_copied = to;
    }

    // Follows the objects of a JSON text up to the given character, and those
    // of a JSON text escaped inside one of its strings, so that a pair's name
    // is matched only with a value of the same object.
    void follow(qsizetype upTo)
    {
        for (; m_followed <= upTo; ++m_followed) {
            const QChar c = m_text.at(m_followed);
            if (c == QLatin1Char('\\')) {
                ++m_backslashes;
                continue;
            }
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
                inner = Level();
                m_inApostrophes = false;
            } else if (c == QLatin1Char('"') && isClosing(backslashes, true) && outer.inString) {
                inner.inString = !inner.inString;
            } else if (c == QLatin1Char('{') || c == QLatin1Char('}')) {
                Level &level = outer.inString ? inner : outer;
                if (!level.inString)
                    c == QLatin1Char('{') ? level.open() : level.close();
            }
        }
    }

    // Masks a value unless it may show a yes or no and is one.
    void maskValue(Secrecy secrecy, qsizetype from, qsizetype to)
    {
        const QStringView value = part(from, to);
        if (!(secrecy == Secrecy::unlessBoolean && (value == QLatin1String("true") || value == QLatin1String("false"))))
            mask(from, to);
    }

    // "https://ann:…@host", "postgres://admin:…@db": the password, not the user.
    // A password may hold a "/", "?", "#" or "@" written as it is (base64 has
    // "/", people's passwords "@"), so it runs to the "@" after which the host
    // starts. What tells a password from a path is the ":" after the user,
    // before any "/": "https://social.example/users/@ann" has none, and in
    // "https://example.test:8443/@ann" the digits up to the "/" are a port.
    qsizetype maskUserInfo(qsizetype colon)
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

    // What ends a URL's host: its path, query or fragment, or the URL's end.
    bool endsAuthority(qsizetype k) const
    {
        static const QLatin1StringView ends("/?#");
        return endsUrlAt(k) || ends.contains(m_text.at(k));
    }

    // The first "@" from `from` on, or where the URL ends. Many URLs may share
    // the rest of one word ("https://a:b/https://a:b/…"), so what the last
    // search passed over is not read again: calls come in the order of the
    // text.
    qsizetype atSignOrUrlEnd(qsizetype from)
    {
        if (from > m_atSignOrUrlEnd) {
            for (m_atSignOrUrlEnd = from; m_atSignOrUrlEnd < m_size; ++m_atSignOrUrlEnd) {
                if (m_text.at(m_atSignOrUrlEnd) == QLatin1Char('@') || endsUrlAt(m_atSignOrUrlEnd))
                    break;
            }
        }
        return m_atSignOrUrlEnd;
    }

    // A character just after a percent-encoded one ("%3Faccess_token"): a
    // name starts there.
    bool followsEscape(qsizetype k) const
    {
        return at(k - 3) == QLatin1Char('%') && isHexDigit(at(k - 2)) && isHexDigit(at(k - 1));
    }

    // A URL's parameter starts after "?", "&" or "#", written plainly, encoded
    // inside another URL's parameter, or as HTML writes "&".
    bool startsParameter(qsizetype k) const
    {
        if (QLatin1StringView("?&#").contains(at(k - 1)))
            return true;
        if (followsEscape(k))
            return isEither(part(k - 2, k), QLatin1StringView("3F"), QLatin1StringView("26")) ||
                   part(k - 2, k).compare(QLatin1String("23"), Qt::CaseInsensitive) == 0;
        return k >= 5 && part(k - 5, k) == QLatin1String("&amp;");
    }

    // Where the words of a name start, the last word first.
    using Starts = QVarLengthArray<qsizetype, 3>;

    // The secret named by the words before a separator, of which the last ends
    // at nameEnd: "password", "Your API key", "the Session ID". A name of
    // several words counts only when its last word is needed for the secret
    // ("password reset: sent" names none), and not at all when it names an
    // amount of tokens ("tokens used: 500", "total tokens: 500").
    Secrecy secrecyOfWords(const Starts &starts, qsizetype nameEnd) const
    {
        // A name that holds no secret in all its words holds none in fewer.
        if (secrecyOf(part(starts.last(), nameEnd)) == Secrecy::none)
            return Secrecy::none;
        Secrecy secrecy = Secrecy::none;
        for (qsizetype k = 0; k < starts.size(); ++k) {
            const QStringView name = part(starts.at(k), nameEnd);
            if (namesAmountOfTokens(wordsOf(name)))
                return Secrecy::none;
            const Secrecy whole = secrecyOf(name);
            if (whole != Secrecy::none && (k == 0 || secrecyOf(part(starts.at(k), starts.first())) == Secrecy::none))
                secrecy = whole;
        }
        return secrecy;
    }

    // After "name", "key" or "header" in a JSON text: a secret's name makes the
    // value of the same object a secret.
    void notePairName(qsizetype from, bool escaped)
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
        if (escaped)
            --end;
        const Secrecy secrecy = secrecyOfName(part(start, end));
        if (secrecy == Secrecy::none)
            return;
        Level::Object &object = m_levels[escaped ? 1 : 0].here();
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

    // After "value" or "values" in a JSON text: the secrecy of the pair's name
    // seen before it in the same object; the value is kept in mind for a name
    // that comes after it.
    Secrecy pairedSecrecy(qsizetype from, bool escaped)
    {
        Level::Object &object = m_levels[escaped ? 1 : 0].here();
        if (object.pair == Secrecy::none) {
            while (isBlank(at(from)))
                ++from;
            object.unpaired.append(from);
        }
        return object.pair;
    }

    // At ":", "=" or an encoded "=": masks the value when the name before it
    // names a secret. Answers the last character read.
    qsizetype maskNamedValue(qsizetype i)
    {
        const QChar c = m_text.at(i);
        const bool encoded = c == QLatin1Char('%');
        if (c == QLatin1Char('=') && at(i + 1) == QLatin1Char('='))
            return i + 1; // a comparison: "token == null"
        qsizetype nameEnd = i;
        while (!encoded && isBlank(at(nameEnd - 1)))
            --nameEnd;
        bool quotedName = false;
        bool escaped = false;
        if (isQuote(at(nameEnd - 1))) {
            --nameEnd; // "password": "…"
            quotedName = true;
            if (at(nameEnd - 1) == QLatin1Char('\\')) {
                --nameEnd; // the same, escaped inside a JSON text: \"password\": \"…\"
                escaped = true;
            }
        }
        // A key of a JSON text is read whole, as a record's key is; other
        // names are the word before the separator and up to two before it, one
        // space or more apart.
        const bool jsonKey = quotedName && c == QLatin1Char(':');
        qsizetype nameStart = nameEnd;
        if (jsonKey) {
            const QChar quote = m_text.at(escaped ? nameEnd + 1 : nameEnd);
            while (nameStart > 0 && m_text.at(nameStart - 1) != quote)
                --nameStart;
        }
        Starts starts;
        if (jsonKey && nameStart > 0) {
            starts.append(nameStart);
        } else {
            nameStart = nameEnd;
            while (isNameChar(at(nameStart - 1)) && !followsEscape(nameStart))
                --nameStart;
            if (nameStart == nameEnd)
                return i;
            // "the API key is: …" names the secret by the words before "is".
            if (c == QLatin1Char(':') && isLinkingWord(part(nameStart, nameEnd))) {
                qsizetype wordEnd = nameStart;
                while (isBlank(at(wordEnd - 1)))
                    --wordEnd;
                if (wordEnd < nameStart && isNameChar(at(wordEnd - 1))) {
                    nameEnd = nameStart = wordEnd;
                    while (isNameChar(at(nameStart - 1)))
                        --nameStart;
                }
            }
            starts.append(nameStart);
            while (!encoded && starts.size() < 3) {
                qsizetype wordEnd = starts.last();
                while (isBlank(at(wordEnd - 1)))
                    --wordEnd;
                qsizetype wordStart = wordEnd;
                while (isNameChar(at(wordStart - 1)))
                    --wordStart;
                if (wordEnd == starts.last() || wordStart == wordEnd)
                    break;
                starts.append(wordStart);
            }
        }
        const QStringView name = part(nameStart, nameEnd);
        Secrecy secrecy = starts.size() == 1 ? secrecyOf(name) : secrecyOfWords(starts, nameEnd);
        if (secrecy == Secrecy::none && c != QLatin1Char(':') && startsParameter(nameStart) && isSecretUrlParameter(name))
            secrecy = Secrecy::secret;
        if (jsonKey && (name.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0 ||
                        isEither(name, QLatin1StringView("key"), QLatin1StringView("header"))))
            notePairName(i + 1, escaped);
        else if (jsonKey && isEither(name, QLatin1StringView("value"), QLatin1StringView("values")))
            secrecy = std::max(secrecy, pairedSecrecy(i + 1, escaped));
        if (secrecy == Secrecy::none)
            return i;

        const qsizetype afterSeparator = i + (encoded ? 3 : 1);
        qsizetype from = afterSeparator;
        while (!encoded && isBlank(at(from)))
            ++from;
        // A blank ends a URL, so "?key= {…}" gives the key no value where a
        // JSON text follows: the text is read as any, and a credential in it
        // found there. A word after the blank is the key's value all the same
        // ("?password= hunter2"), as people type it; as it may be a pair of
        // its own ("?sig= auth=Basic …", "?code= token: …"), it is read on too.
        // A "#" or "&" outside a URL starts no parameter ("#password= …" in a
        // file of settings).
        const bool afterUrlKeyAndBlank = c == QLatin1Char('=') && from > afterSeparator && startsParameter(nameStart) &&
                                         inUrl(nameStart);
        if (afterUrlKeyAndBlank && startsJsonText(from))
            return i;
        if (jsonKey) {
            const Extent value = jsonValue(from, escaped);
            maskValue(secrecy, value.from, value.to);
            return std::max(i, value.last);
        }
        bool escapedValue = false;
        if (at(from) == QLatin1Char('\\') && isQuote(at(from + 1))) {
            escapedValue = true;
            ++from;
        }
        qsizetype to = from;
        bool readOn = afterUrlKeyAndBlank;
        if (isQuote(at(from))) {
            if (escapedValue) {
                const QChar quote = m_text.at(from++);
                for (to = from; to < m_size && m_text.at(to) != quote && !isLineEnd(m_text.at(to));)
                    ++to;
                if (to > from && at(to - 1) == QLatin1Char('\\'))
                    --to;
            } else if (at(from) == QLatin1Char('\'')) {
                to = apostrophesEnd(++from);
            } else {
                to = stringEnd(from + 1, m_text.at(from), false);
                ++from;
            }
        } else if (c == QLatin1Char(':')) {
            // A header's value runs to the end of its line, or of the quoted
            // text that holds the header ("-H 'Cookie: a=1; b=2'"), or of the
            // JSON string it is written in.
            const QChar closing = isQuote(at(starts.last() - 1)) ? at(starts.last() - 1) : QChar();
            if (m_levels[0].inString) {
                const bool escapedString = m_levels[1].inString;
                to = stringEnd(from, QLatin1Char('"'), escapedString);
                if (escapedString && to > from && at(to - 1) == QLatin1Char('\\'))
                    --to;
            } else {
                while (to < m_size && !isLineEnd(m_text.at(to)) && !closesQuote(to, closing))
                    ++to;
            }
        } else {
            // A bare value inside one masked and read on ends where that one
            // did, at the blank: it is masked already.
            if (i < m_readTo)
                return i;
            const bool inQuery = encoded || startsParameter(nameStart);
            to = bareValueEnd(from, inQuery, encoded);
            // A JSON text is the value whole ("token= {…}", blanks and all),
            // as a JSON key's would be. One left open (a line cut short) or
            // whose quotes are no JSON's is masked to the blank, and its
            // letters are read on as any text, so the credentials it holds
            // after the blank are found there.
            if (startsJsonText(from)) {
                const qsizetype end = afterJsonText(from, writesQuotesEscaped(from));
                to = std::max(to, end);
                readOn = readOn || end < 0;
            }
            // "Authorization=Bearer …": the scheme and its credential.
            const QStringView scheme = part(from, to);
            if (at(to) == QLatin1Char(' ') && isEither(scheme, QLatin1StringView("bearer"), QLatin1StringView("basic")))
                to = bareValueEnd(to + 1, inQuery, encoded);
        }
        maskValue(secrecy, from, to);
        if (readOn) {
            m_readTo = std::max(m_readTo, to);
            return i;
        }
        return std::max(i, to - 1);
    }

    // Whether a JSON object or list starts at k: a bracket, then what its
    // first element or its end starts with, after any white space ("[1,",
    // "{\"a\"", "{}"), not a word ("[see docs]", "{hunter2}").
    bool startsJsonText(qsizetype k) const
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

    // Whether the JSON text that starts at k writes its quotes escaped (\"),
    // as one inside a JSON string does: its first quote says, else the
    // string around it.
    bool writesQuotesEscaped(qsizetype k) const
    {
        const bool inString = m_levels[0].inString;
        const qsizetype next = afterWhite(k + 1, inString);
        if (at(next) == QLatin1Char('\\') && isQuote(at(next + 1)))
            return true;
        return isQuote(at(next)) ? false : inString;
    }

    // Whether the word that holds k up to there is a URL: it holds a "://",
    // or a "?" after a path ("/v1?key="). Read back once for each word, as a
    // blank ends the word after the name that asks.
    bool inUrl(qsizetype k) const
    {
        const auto inWord = [this](qsizetype at) {
            return at >= 0 && !m_text.at(at).isSpace() && !isQuote(m_text.at(at));
        };
        for (; inWord(k - 1); --k) {
            if ((m_text.at(k - 1) == QLatin1Char('?') && inWord(k - 2)) || part(k - 1, k + 2) == QLatin1String("://"))
                return true;
        }
        return false;
    }

    // Where a secret's value in apostrophes whose letters start at `from`
    // ends: at the apostrophe that closes it. Where none on its line may, at
    // the first after which a sentence or a word plainly goes on ("'abc'.Then
    // restart", "'abc's value"), else at the line's end, as a quote left open
    // holds the rest of the line. One that closes a word quoted after such an
    // apostrophe is that word's ("'abc'.Then 'quoted' words"), not the
    // value's; with no quoted word between, the value holds what a sentence
    // seemed to go on with ("'it's fine'"). Values may start inside the
    // letters an earlier one read ("token='a's token='b's …"): what the last
    // search passed over is not read again.
    qsizetype apostrophesEnd(qsizetype from)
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
        if (goingOn < m_quoting.from || goingOn >= m_quoting.to) {
            qsizetype k = goingOn + 1;
            while (k < m_closing.to && !opensQuotedWord(k))
                ++k;
            m_quoting = {goingOn, k};
        }
        return m_quoting.to < m_closing.to ? goingOn : m_closing.to;
    }

    // Whether the apostrophe at k opens a quoted word: at a word's start, a
    // letter after it.
    bool opensQuotedWord(qsizetype k) const
    {
        return m_text.at(k) == QLatin1Char('\'') && !at(k - 1).isLetterOrNumber() && !isQuote(at(k - 1)) &&
               at(k + 1).isLetterOrNumber();
    }

    // Whether a possessive's "s" and the end of its word follow the
    // apostrophe at k, or a sentence's marks and then a sentence's first word
    // ("Then", not "FAKE"). An apostrophe of a run is a quote's written
    // inside ("it''s"), which no sentence goes on after.
    bool goesOnAfter(qsizetype k) const
    {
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

    // Where a secret's value written bare after "=" ends. A password may hold
    // any mark ("pa'ss", "a;b", "x(1)"), so only white space or the end of
    // the text end it, and what else would:
    // - in a URL's query, the next parameter or the fragment ("&", "#", also
    //   encoded inside another URL's parameter);
    // - elsewhere, an "&", ";" or "," only before another pair
    //   ("mfa_code=…&user=ann", "sid=…; Path=/"), as a query or a cookie
    //   header writes its pairs; "token=abc, then" loses "abc,";
    // - inside a quoted text, the quote that closes it: a JSON string's, also
    //   escaped inside another, whose escaped line ends are white space as
    //   well, where a closing quote may stand ("…\",\"n\"", not "a\"b"); and
    //   an apostrophe where it may close a quoted text opened before the name
    //   ("'password=…' next"), not inside a word ("pa'ss") nor where no
    //   quoted text is open ("password=pa':ss").
    qsizetype bareValueEnd(qsizetype from, bool inQuery, bool encoded) const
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

    // Whether the mark at k ends a bare value before what follows.
    bool separatesPairs(qsizetype k, bool inQuery) const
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

    // Whether a pair's name and its "=" or ":" start at k, after blanks where
    // the mark before needs them. A failed look reads no further than the
    // name, which the value's scan goes on through; the next look starts
    // after it, so no character is looked at twice.
    bool startsPair(qsizetype k, bool afterBlanks) const
    {
        const qsizetype blanks = k;
        while (isBlank(at(k)))
            ++k;
        if (afterBlanks == (k == blanks))
            return false;
        const qsizetype name = k;
        while (isNameChar(at(k)))
            ++k;
        return k > name && (at(k) == QLatin1Char('=') || (afterBlanks && at(k) == QLatin1Char(':')));
    }

    // A command line's credentials: "-u user:…" ("--user", "-U",
    // "--proxy-user", "-su" after flags of its own) loses the password, "-b
    // …" ("--cookie") its cookies. A long option's value may be glued to it by
    // "=" ("--user=…").
    qsizetype maskOption(qsizetype i)
    {
        qsizetype j = i + 1;
        while (at(j).isLetter() || at(j) == QLatin1Char('-'))
            ++j;
        const QStringView option = part(i, j);
        const bool user = option == QLatin1String("--user") || option == QLatin1String("--proxy-user") ||
                          endsInUser(option);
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
        const qsizetype colon = nextOf(QLatin1Char(':'), argument.from);
        if (colon >= argument.to - 1)
            return i;
        if (!argument.quoted && at(argument.from) == QLatin1Char('-')) {
            const qsizetype equals = nextOf(QLatin1Char('='), argument.from);
            if (equals < colon && secrecyOf(part(argument.from, equals)) != Secrecy::none)
                return i;
        }
        mask(colon + 1, argument.to);
        return std::max(i, argument.to - 1);
    }

    // A cookie option's argument: its cookies go ("-b 'sid=…; theme=dark'"),
    // a cookie file's name stays ("-b cookies.txt"). A URL there is no cookie
    // ("wget -b" runs in the background and takes none, "psql -b" echoes
    // errors): it is left to the scan, which masks a URL's password wherever
    // it stands; but the cookie pairs curl reads after it ("-b
    // 'https://…/; sid=…'") are masked when the scan gets there. A quote left
    // open says nothing of where its cookie ends, so the cookie runs as far as
    // its pairs go and the rest of the line is read as any text. Answers the
    // last character read.
    qsizetype maskCookie(Extent argument)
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

    // A URL's scheme and "://" from `from` on: "https://…", "postgres://…",
    // "svn+ssh://…". A cookie that holds a URL ("next=https://…") starts with
    // its name.
    bool startsUrl(qsizetype from) const
    {
        const auto isAsciiLetter = [](QChar c) { return c.unicode() < 128 && c.isLetter(); };
        if (!isAsciiLetter(at(from)))
            return false;
        qsizetype k = from + 1;
        while (isAsciiLetter(at(k)) || isAsciiDigit(at(k)) || QLatin1StringView("+-.").contains(at(k)))
            ++k;
        return at(k) == QLatin1Char(':') && part(k + 1, k + 3) == QLatin1String("//");
    }

    // "-u" or "-U", also last after curl's flags that take no value, as curl
    // reads short options combined ("-su", "-sSu"); a word such as "-menu" or
    // an option that takes a value of its own ("-xu") holds none.
    static bool endsInUser(QStringView option)
    {
        if (option.size() < 2 || (option.last() != QLatin1Char('u') && option.last() != QLatin1Char('U')))
            return false;
        const QStringView before = option.mid(1, option.size() - 2);
        return std::all_of(before.begin(), before.end(), isFlag);
    }

    // A short option of curl's that takes no value.
    static bool isFlag(QChar c)
    {
        static const QLatin1StringView flags("aBfgGIijJklLMNnOpqRsSvVZ");
        return flags.contains(c);
    }

    // curl takes a short option's value glued to it too: "-uann:…",
    // "-u'ann:…'", also after flags ("-sSu'ann:…'", "-kLUproxy:…"). A word
    // that only starts as the option does ("-uploads", "-Update:") is read on
    // as any text.
    qsizetype maskGluedUser(qsizetype i)
    {
        qsizetype user = i + 1;
        while (isFlag(at(user)))
            ++user;
        if ((at(user) != QLatin1Char('u') && at(user) != QLatin1Char('U')) || at(user + 1).isSpace() ||
            at(user + 1).isNull())
            return i;
        const Extent argument = argumentAt(user + 1);
        const qsizetype colon = nextOf(QLatin1Char(':'), argument.from);
        if (colon >= argument.to - 1)
            return i;
        mask(colon + 1, argument.to);
        return argument.to - 1;
    }

    // A list's element after a secret's name, as a record's list loses it:
    // ["X-Api-Key", "…"], ["Accept", "json", "Authorization", "Basic …"], an
    // element a line as well, also with its quotes escaped inside another JSON
    // text. The name itself is read on as any text, and the masked element in
    // its turn as a name.
    qsizetype maskListPair(qsizetype i)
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
            while (at > 0 && m_elements.at(at - 1).from > from)
                --at;
            m_elements.insert(at, {from, secrecy, escaped});
        }
        return i;
    }

    // The credential after "Bearer" or "Basic".
    qsizetype maskSchemeCredential(qsizetype i)
    {
        for (const QLatin1StringView scheme : {QLatin1StringView("bearer"), QLatin1StringView("basic")}) {
            if (!at(i + scheme.size()).isSpace() || part(i, i + scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
                continue;
            qsizetype from = i + scheme.size();
            while (isBlank(at(from)))
                ++from;
            qsizetype to = from;
            while (to < m_size && isCredentialChar(m_text.at(to)))
                ++to;
            if (looksLikeCredential(part(from, to))) {
                mask(from, to);
                return to - 1;
            }
            break;
        }
        return i;
    }

    QString m_out;
    // What is masked last: from m_maskedFrom up to m_copied.
    qsizetype m_maskedFrom = 0;
    qsizetype m_copied = 0;
    // Up to where what is masked is read on all the same.
    qsizetype m_readTo = 0;
    // The objects of the JSON text (0) and of a JSON text inside one of its
    // strings (1), up to m_followed.
    struct Level
    {
        // An open object that named a pair's secret, or gave values before
        // any name: where those values start.
        struct Object
        {
            int depth;
            Secrecy pair = Secrecy::none;
            QList<qsizetype> unpaired;
        };
        int depth = 0;
        bool inString = false;
        QList<Object> objects;

        void open() { ++depth; }
        void close()
        {
            --depth;
            while (!objects.isEmpty() && objects.last().depth > depth)
                objects.removeLast();
        }
        Object &here()
        {
            if (objects.isEmpty() || objects.last().depth != depth)
                objects.append(Object{depth});
            return objects.last();
        }
    };
    // The lists' elements to mask when the scan reaches them, in order.
    struct Element
    {
        qsizetype from;
        Secrecy secrecy;
        bool escaped;
    };
    QList<Element> m_elements;
    // The cookie pairs after a URL to mask when the scan reaches them.
    Extent m_cookiePairs{-1, -1, -1, false};
    // Where the last search for a URL's "@" stopped.
    qsizetype m_atSignOrUrlEnd = -1;
    // The last searches for the end of a value in apostrophes: for the
    // apostrophe that closes it, for one a sentence goes on after, and from
    // that one for a quoted word's opening apostrophe.
    Span m_closing;
    Span m_goingOn;
    Span m_quoting;
    qsizetype m_followed = 0;
    int m_backslashes = 0;
    Level m_levels[2];
};

} // namespace

QString SessionLogText::masked(const QString &text)
{
    return TextMasker(text).masked();
}
