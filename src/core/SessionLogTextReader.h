#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>

namespace SessionLogText {

// How the session log's masker reads the shapes a text is made of: a JSON
// text's strings and values, also escaped inside one of its strings, the white
// space between a list's elements, a command line's argument and the "@" after
// which a URL's host starts. Each reads on from a given character only as far
// as its shape goes; what to mask, and what not to read twice, the masker
// decides.
class TextReader
{
public:
    explicit TextReader(const QString &text) : m_text(text), m_size(text.size()) {}

    static bool isQuote(QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); }
    static bool isLineEnd(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }
    static bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }
    // The letter after a backslash that writes a line end or a tab in a JSON string.
    static bool isEscapedWhite(QChar c)
    {
        return c == QLatin1Char('n') || c == QLatin1Char('r') || c == QLatin1Char('t');
    }
    // What ends a URL written in a text: the end of the word, or of a quoted
    // text or an element of markup around it.
    static bool endsUrl(QChar c)
    {
        // A switch rather than a search of a list: the rest of every URL with
        // a password is read through it twice, for the first "@" and for the
        // host's.
        switch (c.unicode()) {
        case '"':
        case '\'':
        case '<':
        case '>':
        case '\\':
            return true;
        default:
            return c.isSpace();
        }
    }

    // Whether a URL written in a text ends at k. An apostrophe may stand in a
    // user or a password as it is ("https://ann:pa'ss@host"), so it ends one
    // only where it may close a quoted text opened before the URL.
    bool endsUrlAt(qsizetype k) const
    {
        const QChar c = m_text.at(k);
        return c == QLatin1Char('\'') ? closesOpenApostrophes(k) : endsUrl(c);
    }

    // Whether the quote at k closes a quoted text that `quote` opened. An
    // apostrophe may stand inside one as it is, a password's or a word's
    // ("'ann:pa'ss'", "'it's'"), so it closes one only where a closing quote
    // could stand: before the end of a word, a line or the text, or before a
    // mark that ends an element of a list or an object ("['https://…',
    // 'bob@…']"), also with a sentence's full stops, exclamation or question
    // marks between ("'abc'. Then", "'abc'?"). Apostrophes in a row are read
    // as one ("pa''ss", as SQL writes one inside its quotes): what follows
    // the last says.
    bool closesQuote(qsizetype k, QChar quote) const
    {
        const QChar c = m_text.at(k);
        return c == quote && (c != QLatin1Char('\'') || apostropheCloses(k));
    }

    // A character, or a null one outside the text.
    QChar at(qsizetype i) const { return i >= 0 && i < m_size ? m_text.at(i) : QChar(); }
    QStringView part(qsizetype from, qsizetype to) const
    {
        return QStringView(m_text).mid(from, std::min(to, m_size) - from);
    }

    // Whether a quote after so many backslashes ends a string: in a JSON text
    // after none or an even number; in one escaped inside another, the text's
    // own quotes are \" and its strings' quotes \\\".
    static bool isClosing(int backslashes, bool escaped)
    {
        return escaped ? backslashes % 4 == 1 : backslashes % 2 == 0;
    }

    // Where a string whose letters start at `from` ends: at its closing quote,
    // the end of the line or of the text, or after `limit` letters.
    qsizetype stringEnd(qsizetype from, QChar quote, bool escaped, qsizetype limit = -1) const;

    // Where a JSON object or list that starts at the given bracket ends.
    qsizetype afterBrackets(qsizetype from, bool escaped) const;
    // The same for one written in a text, or -1 where the text ends before
    // it closes or a quote in it can't close a string (a string's closing
    // quote comes before a ":", a "," or a bracket that closes). Searches
    // come in the order of the text: one from inside the letters of one that
    // failed fails at once, so a text of many brackets left open is read
    // once.
    qsizetype afterJsonText(qsizetype from, bool escaped) const;

    // A value of a JSON text, from its first character: a string's letters
    // (from and to inside its quotes, last its closing quote), an object or a
    // list whole, or a number, a Boolean or null.
    struct Extent
    {
        qsizetype from;
        qsizetype to;
        qsizetype last;
        bool quoted;
    };
    Extent jsonValue(qsizetype from, bool escaped) const;

    // The white space between a JSON text's elements that starts at k, or
    // that ends there going back: blanks and line ends, as a pretty-printer
    // writes a list an element a line, and in a JSON text escaped inside a
    // string the "\n", "\r" and "\t" that stand for them.
    qsizetype afterWhite(qsizetype k, bool escaped) const;
    qsizetype beforeWhite(qsizetype k, bool escaped) const;

    // A command line's argument from its first character: its letters inside
    // quotes, also inside quotes escaped as a JSON string writes them
    // (\"ann:…\"); or, unquoted, a word: up to a space or where the quoted
    // text or the JSON string that holds the command line ends. An apostrophe
    // inside a word is the word's own ("ann:pa'ss", "ann:pa':ss"), as it is a
    // URL's, unless apostrophes opened a quoted text before the word.
    Extent argumentAt(qsizetype from) const;
    Extent wordAt(qsizetype from) const;

    // A cookie's pairs from `from` on, where no closing quote says where they
    // end: words, each but the last ending in ";" ("sid=…; theme=dark").
    Extent cookiePairsAt(qsizetype from) const;

    // The "@" after which a URL's host starts, from the first "@" after its
    // password on. Any later "@" may be the host's ("P@ss/2024@host"), but for
    // one a path or a query holds after the host: an "@" that starts a path's
    // segment or a parameter ("/users/@bob", "#@bob", "?a=1&@bob"), or stands
    // in a parameter's value ("?email=bob@example.test").
    //
    // A URL written inside this one's path or query is a URL of its own, so
    // the scan ends where one starts: no two URLs' scans read the same
    // characters, and a word of many URLs stays linear.
    qsizetype hostAtSign(qsizetype atSign) const;

    // The first `c` ("=" or ":") from `from` on, or the text's end. Options
    // may start inside the letters an earlier option's quoted argument read
    // ("-b 'x -b 'x … '"), and each asks whether its argument holds one: what
    // the last search passed over is not read again.
    qsizetype nextOf(QChar c, qsizetype from) const;

protected:
    // Where a search started and where it stopped, so a later one from inside
    // it reads none of those letters again.
    struct Span
    {
        qsizetype from = -1;
        qsizetype to = -1;
    };

    const QString &m_text;
    const qsizetype m_size;
    // Whether apostrophes opened a quoted text before where the scan stands,
    // which one later in a word or a URL may close: "echo 'password=…'; next"
    // but not "password=pa':ss". Kept by whoever scans the text.
    bool m_inApostrophes = false;

    // Whether the apostrophe at k may close a quoted text (see closesQuote).
    bool apostropheCloses(qsizetype k) const;
    // The same, for an apostrophe in a word or a URL: only one that a quoted
    // text opened before may close.
    bool closesOpenApostrophes(qsizetype k) const { return m_inApostrophes && apostropheCloses(k); }
    // Whether a closing quote could stand before k: before the end of a word,
    // a line or the text, or before a mark that ends an element of a list or
    // an object, also with a sentence's full stops, exclamation or question
    // marks between.
    bool quoteMayCloseBefore(qsizetype k) const;
    static bool isSentenceEnd(QChar c)
    {
        return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?');
    }

private:
    // The apostrophes in a row read last, and whether they close a quoted
    // text: every apostrophe of a run is asked about as a scan passes it, so
    // a run is read once, not once for each of its apostrophes.
    struct Run
    {
        qsizetype from = -1;
        qsizetype to = -1;
        bool closes = false;
    };
    mutable Run m_run;

    // The letters the last scan of an argument in double (0) or single (1)
    // quotes read, up to where it ended.
    mutable Span m_quoted[2];

    // Where the last search for "=" (0) or ":" (1) started and what it found.
    mutable Span m_found[2];

    // The letters the last search for a JSON text's end that failed read, in
    // a text (0) and in one escaped inside a JSON string (1).
    mutable Span m_notJson[2];
};

} // namespace SessionLogText
