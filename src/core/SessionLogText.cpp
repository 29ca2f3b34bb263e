#include "core/SessionLogText.h"

#include "core/SessionLogSecrets.h"
#include "core/SessionLogTextMasker.h"
#include "core/SessionLogTextPredicates.h"

#include <algorithm>
#include <utility>

using namespace SessionLogNames;

namespace SessionLogText {

QString TextMasker::masked()
{
    if (isCredentialText(m_text))
        return redacted();
    m_secrets = SessionLogSecrets::find(m_text);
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
        if (m_password.from >= 0 && i >= m_password.from) {
            mask(m_password.from, m_password.to);
            m_password.from = -1;
        }
        if (i >= m_maskedFrom && i < m_copied && i >= m_readTo && i >= m_passwordReadTo)
            continue; // nothing more to find in what is masked already
        const QChar c = m_text.at(i);
        if (i == m_userColon)
            continue;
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
    if (m_password.from >= 0)
        mask(m_password.from, m_password.to);
    if (m_anyMasked)
        write(m_maskedFrom, m_copied);
    for (; m_nextSecret < m_secrets.size(); ++m_nextSecret)
        writeMasked(m_secrets.at(m_nextSecret).from, m_secrets.at(m_nextSecret).to);
    if (m_written == 0)
        return m_text;
    m_out += part(m_written, m_size);
    return m_out;
}

void TextMasker::write(qsizetype from, qsizetype to)
{
    // The app's secrets that start before the span go first, in order.
    for (; m_nextSecret < m_secrets.size() && m_secrets.at(m_nextSecret).from < from; ++m_nextSecret)
        writeMasked(m_secrets.at(m_nextSecret).from, m_secrets.at(m_nextSecret).to);
    writeMasked(from, to);
}

void TextMasker::writeMasked(qsizetype from, qsizetype to)
{
    if (m_written > 0 && from <= m_written) {
        m_written = std::max(m_written, to); // one "[redacted]" for spans that touch
        return;
    }
    m_out += part(m_written, from);
    m_out += redacted();
    m_written = to;
}

void TextMasker::mask(qsizetype from, qsizetype to)
{
    // Masks come in the order of their starts: a user's password waiting
    // for the scan goes before one found after it.
    if (m_password.from >= 0 && m_password.from < from) {
        const Span password = std::exchange(m_password, Span());
        mask(password.from, password.to);
    }
    from = std::max(from, m_copied);
    if (to <= from)
        return;
    if (from == m_copied && m_anyMasked) {
        m_copied = to; // what runs on from the last mask is that mask's
        return;
    }
    // The last mask is whole: it goes out.
    if (m_anyMasked)
        write(m_maskedFrom, m_copied);
    m_anyMasked = true;
    m_maskedFrom = from;
    m_copied = to;
}

void TextMasker::maskValue(Secrecy secrecy, qsizetype from, qsizetype to)
{
    const QStringView value = part(from, to);
    if (!(secrecy == Secrecy::unlessBoolean && (value == QLatin1String("true") || value == QLatin1String("false"))))
        mask(from, to);
}

Secrecy TextMasker::secrecyOfWords(const Starts &starts, qsizetype nameEnd) const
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

qsizetype TextMasker::maskNamedValue(qsizetype i)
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
    // A word after a URL key and a blank is the key's value, though a
    // blank ends a URL, as people type it ("?password= hunter2"); as it may
    // be a pair of its own ("?sig= auth=Basic …", "?code= token: …"), it is
    // read on too. A JSON text there is the value whole, as it is anywhere
    // else ("?key= {…} next"). A "#" or "&" outside a URL starts no
    // parameter ("#password= …" in a file of settings).
    const bool afterUrlKeyAndBlank = c == QLatin1Char('=') && from > afterSeparator && startsParameter(nameStart) &&
                                     inUrl(nameStart);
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
            readOn = end < 0;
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

qsizetype TextMasker::maskSchemeCredential(qsizetype i)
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

} // namespace SessionLogText

QString SessionLogText::masked(const QString &text)
{
    return TextMasker(text).masked();
}
