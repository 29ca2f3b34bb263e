#pragma once

#include "core/SessionLogNames.h"
#include "core/SessionLogSecrets.h"
#include "core/SessionLogTextReader.h"

#include <QList>
#include <QString>
#include <QVarLengthArray>

namespace SessionLogText {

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

    QString masked();

private:
    void mask(qsizetype from, qsizetype to);
    // Writes the text up to a span the scan masked, and the span, merged
    // with where the app's own secrets stand: one "[redacted]" for each run
    // of spans that touch. Spans come in the order of the text.
    void write(qsizetype from, qsizetype to);
    void writeMasked(qsizetype from, qsizetype to);

    // Follows the objects of a JSON text up to the given character, and those
    // of a JSON text escaped inside one of its strings, so that a pair's name
    // is matched only with a value of the same object.
    void follow(qsizetype upTo);

    // Masks a value unless it may show a yes or no and is one.
    void maskValue(SessionLogNames::Secrecy secrecy, qsizetype from, qsizetype to);

    // "https://ann:…@host", "postgres://admin:…@db": the password, not the user.
    // A password may hold a "/", "?", "#" or "@" written as it is (base64 has
    // "/", people's passwords "@"), so it runs to the "@" after which the host
    // starts. What tells a password from a path is the ":" after the user,
    // before any "/": "https://social.example/users/@ann" has none, and in
    // "https://example.test:8443/@ann" the digits up to the "/" are a port.
    qsizetype maskUserInfo(qsizetype colon);

    // What ends a URL's host: its path, query or fragment, or the URL's end.
    bool endsAuthority(qsizetype k) const;

    // The first "@" from `from` on, or where the URL ends. Many URLs may share
    // the rest of one word ("https://a:b/https://a:b/…"), so what the last
    // search passed over is not read again: calls come in the order of the
    // text.
    qsizetype atSignOrUrlEnd(qsizetype from);

    // A character just after a percent-encoded one ("%3Faccess_token"): a
    // name starts there.
    bool followsEscape(qsizetype k) const;

    // A URL's parameter starts after "?", "&" or "#", written plainly, encoded
    // inside another URL's parameter, or as HTML writes "&".
    bool startsParameter(qsizetype k) const;

    // Where the words of a name start, the last word first.
    using Starts = QVarLengthArray<qsizetype, 3>;

    // The secret named by the words before a separator, of which the last ends
    // at nameEnd: "password", "Your API key", "the Session ID". A name of
    // several words counts only when its last word is needed for the secret
    // ("password reset: sent" names none), and not at all when it names an
    // amount of tokens ("tokens used: 500", "total tokens: 500").
    SessionLogNames::Secrecy secrecyOfWords(const Starts &starts, qsizetype nameEnd) const;

    // After "name", "key" or "header" in a JSON text: a secret's name makes the
    // value of the same object a secret.
    void notePairName(qsizetype from, bool escaped);

    // After "value" or "values" in a JSON text: the secrecy of the pair's name
    // seen before it in the same object; the value is kept in mind for a name
    // that comes after it.
    SessionLogNames::Secrecy pairedSecrecy(qsizetype from, bool escaped);

    // At ":", "=" or an encoded "=": masks the value when the name before it
    // names a secret. Answers the last character read.
    qsizetype maskNamedValue(qsizetype i);

    // Whether a JSON object or list starts at k: a bracket, then what its
    // first element or its end starts with, after any white space ("[1,",
    // "{\"a\"", "{}"), not a word ("[see docs]", "{hunter2}").
    bool startsJsonText(qsizetype k) const;

    // Whether the JSON text that starts at k writes its quotes escaped (\"),
    // as one inside a JSON string does: its first quote says, else the
    // string around it.
    bool writesQuotesEscaped(qsizetype k) const;

    // Whether the word that holds k up to there is a URL: it holds a "://",
    // or a "?" after a path ("/v1?key="). Read back once for each word, as a
    // blank ends the word after the name that asks.
    bool inUrl(qsizetype k) const;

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
    qsizetype apostrophesEnd(qsizetype from);

    // Whether the apostrophe at k opens a quoted word: at a word's start, a
    // letter after it.
    bool opensQuotedWord(qsizetype k) const;

    // Whether a possessive's "s" and the end of its word follow the
    // apostrophe at k, or a sentence's marks and then a sentence's first word
    // ("Then", not "FAKE"). An apostrophe of a run is a quote's written
    // inside ("it''s"), which no sentence goes on after.
    bool goesOnAfter(qsizetype k) const;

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
    qsizetype bareValueEnd(qsizetype from, bool inQuery, bool encoded) const;

    // Whether the mark at k ends a bare value before what follows.
    bool separatesPairs(qsizetype k, bool inQuery) const;

    // Whether a pair's name and its "=" or ":" start at k, after blanks where
    // the mark before needs them. A failed look reads no further than the
    // name, which the value's scan goes on through; the next look starts
    // after it, so no character is looked at twice.
    bool startsPair(qsizetype k, bool afterBlanks) const;

    // A command line's credentials: "-u user:…" ("--user", "-U",
    // "--proxy-user", "-su" after flags of its own) loses the password, "-b
    // …" ("--cookie") its cookies. A long option's value may be glued to it by
    // "=" ("--user=…").
    qsizetype maskOption(qsizetype i);

    // Where a user option's argument ends. Quoted whole, at its closing
    // quote, also on a later line; else as a shell reads the word: quoted
    // parts glued to it are the word's ("ann:\"pa ss\"", "ann:'pass word'"),
    // also over lines, and so is a blank or a quote after a backslash
    // ("ann:pa\\ ss\\\"x"). Inside a JSON string, or a shell's double
    // quotes, a double quote ends the word and an escaped one (\") quotes a
    // part. An apostrophe inside a word stays the word's own
    // ("ann:pa'ss"), as people write it: one quotes a part only where it
    // starts one, after a mark, and an apostrophe on its line may close it.
    qsizetype userArgumentEnd(Extent argument);
    // Where a password's quotes that a line end left open close: a shell's
    // quoted text goes on over lines, so a password may hold a line break
    // ("-u 'ann:pa ss", a line break, "x…'"). The closing quote on a later
    // line, or -1 where none does, and the line end ends the argument as
    // before. What the last search for the same quote passed over is not
    // read again.
    qsizetype closingOnLaterLine(qsizetype lineEnd, QChar quote);
    // Masks a user option's password when the scan gets there: the user's
    // letters and the password's are read on as any text all the same, as
    // what was taken for a user or a password may name or start another
    // credential ("-u ann:Bearer …", "-uapi_key=x:…"), which the scan
    // masks in its turn. Answers the option's last character read.
    qsizetype maskPassword(qsizetype i, qsizetype user, qsizetype colon, qsizetype to);
    // Where a part of a word in escaped double quotes inside a JSON string
    // ends: at its closing quote (\"), or at the string's own closing quote
    // or the line's end, which end the word too.
    qsizetype escapedPartEnd(qsizetype from) const;
    qsizetype backslashesBefore(qsizetype k) const;

    // A cookie option's argument: its cookies go ("-b 'sid=…; theme=dark'"),
    // a cookie file's name stays ("-b cookies.txt"). A URL there is no cookie
    // ("wget -b" runs in the background and takes none, "psql -b" echoes
    // errors): it is left to the scan, which masks a URL's password wherever
    // it stands; but the cookie pairs curl reads after it ("-b
    // 'https://…/; sid=…'") are masked when the scan gets there. A quote left
    // open says nothing of where its cookie ends, so the cookie runs as far as
    // its pairs go and the rest of the line is read as any text. Answers the
    // last character read.
    qsizetype maskCookie(Extent argument);

    // A URL's scheme and "://" from `from` on: "https://…", "postgres://…",
    // "svn+ssh://…". A cookie that holds a URL ("next=https://…") starts with
    // its name.
    bool startsUrl(qsizetype from) const;

    // "-u" or "-U", also last after curl's flags that take no value, as curl
    // reads short options combined ("-su", "-sSu"); a word such as "-menu" or
    // an option that takes a value of its own ("-xu") holds none.
    static bool endsInUser(QStringView option);

    // A short option of curl's that takes no value: a letter, "#" (the
    // progress bar) or a digit that picks a protocol's version.
    static bool isFlag(QChar c);

    // curl takes a short option's value glued to it too: "-uann:…",
    // "-u'ann:…'", also after flags ("-sSu'ann:…'", "-kLUproxy:…"). A word
    // that only starts as the option does ("-uploads", "-Update:") is read on
    // as any text.
    qsizetype maskGluedUser(qsizetype i);

    // A list's element after a secret's name, as a record's list loses it:
    // ["X-Api-Key", "…"], ["Accept", "json", "Authorization", "Basic …"], an
    // element a line as well, also with its quotes escaped inside another JSON
    // text. The name itself is read on as any text, and the masked element in
    // its turn as a name.
    qsizetype maskListPair(qsizetype i);

    // The credential after "Bearer" or "Basic".
    qsizetype maskSchemeCredential(qsizetype i);

    // What the scan masked last, from m_maskedFrom up to m_copied, which is
    // written out once the scan masks elsewhere or ends.
    qsizetype m_maskedFrom = 0;
    qsizetype m_copied = 0;
    bool m_anyMasked = false;
    // The text as written up to m_written, and where the app's own secrets
    // stand, of which those from m_nextSecret on are still to write.
    QString m_out;
    qsizetype m_written = 0;
    QList<SessionLogSecrets::Span> m_secrets;
    qsizetype m_nextSecret = 0;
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
            SessionLogNames::Secrecy pair = SessionLogNames::Secrecy::none;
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
        SessionLogNames::Secrecy secrecy;
        bool escaped;
    };
    QList<Element> m_elements;
    // A user option's password to mask when the scan reaches it, and up to
    // where the passwords masked are read on all the same. Unlike a value
    // read on, a pair found there is not taken to be masked already.
    Span m_password;
    qsizetype m_passwordReadTo = 0;
    // The colon between the user and the password, which names no value
    // ("-u ann:…" is a user and a password, not a header).
    qsizetype m_userColon = -1;
    // The cookie pairs after a URL to mask when the scan reaches them.
    Extent m_cookiePairs{-1, -1, -1, false};
    // The last searches for a quote left open at a line's end, for a double
    // quote (0) and an apostrophe (1).
    Span m_laterClosing[2];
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

} // namespace SessionLogText
