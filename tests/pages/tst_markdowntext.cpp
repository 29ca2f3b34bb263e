// The line model: classifying a line, its inline spans, hidden ranges, caret stops, links.
#include "MarkdownPrinting.h"

#include "pages/text/LinkPolicy.h"

#include <QTest>

using namespace MarkdownText;

namespace {
// Builds the span expected for inline code from its whole range. The two markers are the single
// characters at either end: {17, 3} gives {17, 1} and {19, 1}, because end() is one past the last
// character.
Span code(TextRange r)
{
    return {Span::Kind::code, {}, r, {{r.location, 1}, {r.end() - 1, 1}}};
}
// Builds the span expected for bold, italic or strike, where m is the length of the marker on each
// side. Bold over {4, 8} with m = 2 has its markers at {4, 2} and {10, 2}.
Span emphasis(Span::Kind kind, TextRange r, int m)
{
    return {kind, {}, r, {{r.location, m}, {r.end() - m, m}}};
}
// Links pass their markers in, since the closing one also covers the address and its length
// varies. A bare address has no markers, which is the default here.
Span link(const QString &url, TextRange r, QList<TextRange> markers = {})
{
    return {Span::Kind::link, QUrl(url), r, markers};
}
} // namespace

// Qt Test runs a slot once per row of the _data slot that shares its name, and QFETCH reads the
// row's columns by the names given to addColumn.
class TestMarkdownText : public QObject
{
    Q_OBJECT
private slots:
    // The two numbers in an expected Line are the indent and the marker's length in characters. "
    // > note" is {2, 2}: two spaces, then "> ". A line that is nothing special equals a default
    // Line.
    void classify_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Line>("expected");

        QTest::addRow("unchecked task") << "- [ ] buy milk" << Line{Check{false, u'-'}, 0, 6};
        QTest::addRow("checked task, capital X") << "+ [X] done" << Line{Check{true, u'+'}, 0, 6};
        // Without a space after the box this is no task, so the line falls back to a bullet. Its
        // marker is "* " alone and "[x]" is left as content.
        QTest::addRow("box without a space after it") << "* [x]" << Line{Bullet{u'*'}, 0, 2};
        QTest::addRow("numbered") << "12. step" << Line{Number{12, u'.'}, 0, 4};
        QTest::addRow("numbered with a parenthesis") << "3) x" << Line{Number{3, u')'}, 0, 3};
        QTest::addRow("leading zeros") << "007. x" << Line{Number{7, u'.'}, 0, 5};
        // The limit is on the count of digits, not on the value: nine are a number, ten are plain
        // text, even though 1234567890 would still fit a 32-bit int.
        QTest::addRow("nine digits") << "999999999. x" << Line{Number{999999999, u'.'}, 0, 11};
        // The marker's length still counts the characters as written: two digits, the full stop
        // and the space make 4. Only the value falls back to 1.
        QTest::addRow("digits outside ASCII count as 1") << u"\u0661\u0662. step"_qs << Line{Number{1, u'.'}, 0, 4};
        QTest::addRow("mixed digits count as 1") << u"1\u0662) x"_qs << Line{Number{1, u')'}, 0, 4};
        QTest::addRow("heading") << "## Title" << Line{Heading{2}, 0, 3};
        QTest::addRow("heading six") << "###### x" << Line{Heading{6}, 0, 7};
        QTest::addRow("no space after the hashes") << "#Title" << Line{};
        QTest::addRow("seven hashes") << "####### x" << Line{};
        // Bullets, tasks and quotes may be indented, but a heading has to start at the first
        // character.
        QTest::addRow("indented heading") << "  # x" << Line{};
        QTest::addRow("dash without a space") << "-item" << Line{};
        QTest::addRow("number without a space") << "1.x" << Line{};
        QTest::addRow("ten digits") << "1234567890. x" << Line{};
        // Two spaces before a rule are accepted, as a row below shows; four make the line plain.
        QTest::addRow("rule behind four spaces") << "    ---" << Line{};
        // Four asterisks are singled out: three and five make a rule, four do not, with or without
        // blanks around them.
        QTest::addRow("exactly four asterisks") << "****" << Line{};
        QTest::addRow("four asterisks after spaces, blanks after") << "  ****\t " << Line{};
        QTest::addRow("three asterisks") << "***" << Line{Rule{}, 0, 3};
        QTest::addRow("five asterisks") << "*****" << Line{Rule{}, 0, 5};
        QTest::addRow("underscores") << "___" << Line{Rule{}, 0, 3};
        // A rule takes the whole line as its marker, blanks included, so the indent is 0 and the
        // length is 2 + 3 + 2 = 7.
        QTest::addRow("dashes with blanks around") << "  ---  " << Line{Rule{}, 0, 7};
        QTest::addRow("spaced asterisks are a bullet") << "* * *" << Line{Bullet{u'*'}, 0, 2};
        // The quote mark wins and what follows it is not classified again, so the line is a quote
        // and its "- " belongs to the content.
        QTest::addRow("quoted list item") << "> - x" << Line{Quote{}, 0, 2};
        QTest::addRow("quote without a space") << ">" << Line{Quote{}, 0, 1};
        QTest::addRow("indented quote") << "  > note" << Line{Quote{}, 2, 2};
        // The indent counts characters, so a tab is one here and "\t  " is 3. Depth in listDepth()
        // gives a tab more weight.
        QTest::addRow("tab and spaces before a bullet") << "\t  - x" << Line{Bullet{u'-'}, 3, 2};
        QTest::addRow("indented task") << "    * [ ] t" << Line{Check{false, u'*'}, 4, 6};
        // Half a surrogate pair is not valid UTF-16. The marker must be recognised all the same,
        // whatever the rest of the line holds.
        QTest::addRow("unpaired surrogate after a bullet") << u"- "_qs + QChar(0xD800) << Line{Bullet{u'-'}, 0, 2};
        QTest::addRow("plain") << "just words" << Line{};
        QTest::addRow("empty") << "" << Line{};
        // "$" stops before a final line break of any kind, as ICU's does.
        QTest::addRow("rule before a line separator") << u"---\u2028"_qs << Line{Rule{}, 0, 3};
        // The length is 3, so the line break stays outside the marker, unlike the blanks after a
        // rule, which are counted.
        QTest::addRow("rule before a next-line character") << u"***\u0085"_qs << Line{Rule{}, 0, 3};
    }

    void classify()
    {
        QFETCH(QString, line);
        QFETCH(Line, expected);
        // The slot has the name of the function it tests and hides it inside the class, so the
        // call needs its namespace in spite of the using directive. The slots below do the same.
        QCOMPARE(MarkdownText::classify(line), expected);
    }

    // Tasks, numbers and bullets count as lists; quotes, headings and rules do not. The content of
    // "- [ ] buy milk" starts at 6, right after the marker.
    void listFacts()
    {
        const Line task = MarkdownText::classify(u"- [ ] buy milk"_qs);
        QVERIFY(task.isList());
        QCOMPARE(task.contentStart(), 6);
        QVERIFY(MarkdownText::classify(u"12. step"_qs).isList());
        QVERIFY(MarkdownText::classify(u"+ x"_qs).isList());
        QVERIFY(!MarkdownText::classify(u"> x"_qs).isList());
        QVERIFY(!MarkdownText::classify(u"# x"_qs).isList());
        QVERIFY(!MarkdownText::classify(u"---"_qs).isList());
    }

    // Ranges are a start and a length. The order of the expected list matters, because QCOMPARE
    // compares the two lists element by element.
    void spans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Span>>("expected");

        // The bold text stands first in the line, at 4, yet the code at 17 comes first in the
        // result. Callers that need text order have to sort.
        QTest::addRow("phase order, not text order")
            << "see **bold** and `x`" << QList<Span>{code({17, 3}), emphasis(Span::Kind::bold, {4, 8}, 2)};
        QTest::addRow("italic asterisks") << "*a*" << QList<Span>{emphasis(Span::Kind::italic, {0, 3}, 1)};
        QTest::addRow("italic underscores") << "_a_" << QList<Span>{emphasis(Span::Kind::italic, {0, 3}, 1)};
        QTest::addRow("bold underscores") << "x __y z__" << QList<Span>{emphasis(Span::Kind::bold, {2, 7}, 2)};
        QTest::addRow("snake case") << "snake_case_name" << QList<Span>{};
        // An asterisk with a space on its inner side opens nothing, which keeps sums and products
        // out of italics.
        QTest::addRow("multiplication") << "2 * 3 * 4" << QList<Span>{};
        QTest::addRow("strike") << "~~gone~~" << QList<Span>{emphasis(Span::Kind::strike, {0, 8}, 2)};
        // The closing marker runs from the "]" to the ")": "](x:y)" is 6 characters from 5, and so
        // ends with the link at 11.
        QTest::addRow("link with any scheme") << "[docs](x:y)" << QList<Span>{link(u"x:y"_qs, {0, 11}, {{0, 1}, {5, 6}})};
        QTest::addRow("link without a scheme") << "[docs](page.html)" << QList<Span>{};
        // The address belongs to the link's closing marker, {4, 18}, and must not turn up a second
        // time as a bare address.
        QTest::addRow("bare address inside a link")
            << "[see](https://a.org/b)" << QList<Span>{link(u"https://a.org/b"_qs, {0, 22}, {{0, 1}, {4, 18}})};
        // Code shuts out the other kinds: neither the address nor the asterisks inside it give a
        // span of their own.
        QTest::addRow("address and emphasis inside code") << "`https://a.org **b**`" << QList<Span>{code({0, 21})};
        QTest::addRow("link inside code") << "`[a](x:y)`" << QList<Span>{code({0, 10})};
        // A link's label, unlike code, may hold emphasis. The bold range {1, 5} lies inside the
        // link's range {0, 22}, so spans can nest.
        QTest::addRow("bold inside a link label")
            << "[**b**](https://a.org)"
            << QList<Span>{link(u"https://a.org"_qs, {0, 22}, {{0, 1}, {6, 16}}), emphasis(Span::Kind::bold, {1, 5}, 2)};
        // The full stop after the address is punctuation of the sentence: the span has 15
        // characters from 6 and ends before it.
        QTest::addRow("bare address without its full stop")
            << "go to https://a.org/x. now" << QList<Span>{link(u"https://a.org/x"_qs, {6, 15})};
        QTest::addRow("bare address without its closing quote")
            << "\"http://a.org/?q=1\"" << QList<Span>{link(u"http://a.org/?q=1"_qs, {1, 17})};
        QTest::addRow("bold around an unpaired surrogate")
            << u"**"_qs + QChar(0xDC00) + u"**"_qs << QList<Span>{emphasis(Span::Kind::bold, {0, 5}, 2)};
        // Markers with nothing between them give no span, for asterisks as for backticks.
        QTest::addRow("three asterisks") << "***" << QList<Span>{};
        QTest::addRow("empty code") << "``" << QList<Span>{};
        // "." does not cross a line break of any kind, as in ICU.
        QTest::addRow("bold across a line separator") << u"**a\u2028b**"_qs << QList<Span>{};
        QTest::addRow("italic across a paragraph separator") << u"*a\u2029b*"_qs << QList<Span>{};
        QTest::addRow("bold across a next-line character") << u"**a\u0085b**"_qs << QList<Span>{};
        // \w knows letters of every script, so these underscores sit inside a word.
        QTest::addRow("underscores inside a Greek word") << u"\u03b1_\u03b2_\u03b3"_qs << QList<Span>{};
    }

    void spans()
    {
        QFETCH(QString, text);
        QFETCH(QList<Span>, expected);
        QCOMPARE(MarkdownText::spans(text), expected);
    }

    // These are the ranges a view leaves out: the line's own marker with its indent, plus the
    // inline markers, in text order, with overlapping or touching ones joined.
    void hiddenRanges_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<TextRange>>("expected");

        QTest::addRow("task marker") << "- [ ] buy milk" << QList<TextRange>{{0, 6}};
        // A number is part of what the reader sees, so it is not hidden. The indent before it
        // still is, as the next row shows.
        QTest::addRow("number stays visible") << "12. step" << QList<TextRange>{};
        QTest::addRow("number's indent hidden") << "  12. step" << QList<TextRange>{{0, 2}};
        QTest::addRow("heading marker") << "## Title" << QList<TextRange>{{0, 3}};
        // The spans come with the code first, so this row fails if the ranges are handed on
        // without sorting.
        QTest::addRow("inline markers sorted")
            << "see **bold** and `x`" << QList<TextRange>{{4, 2}, {10, 2}, {17, 1}, {19, 1}};
        QTest::addRow("rule is all hidden") << "***" << QList<TextRange>{{0, 3}};
        // The bullet {0, 2} ends where the opening asterisks {2, 2} begin, so the two become {0,
        // 4}.
        QTest::addRow("touching ranges merge") << "- **x**" << QList<TextRange>{{0, 4}, {5, 2}};
        // The bracket {0, 1} joins the asterisks {1, 2} to make {0, 3}; the closing asterisks {4,
        // 2} join the link's end {6, 16} to make {4, 18}.
        QTest::addRow("nested markers merge") << "[**b**](https://a.org)" << QList<TextRange>{{0, 3}, {4, 18}};
        QTest::addRow("bare address hides nothing") << "https://a.org" << QList<TextRange>{};
        QTest::addRow("quote marker") << "  > q" << QList<TextRange>{{0, 4}};
        QTest::addRow("plain") << "words" << QList<TextRange>{};
    }

    void hiddenRanges()
    {
        QFETCH(QString, line);
        QFETCH(QList<TextRange>, expected);
        QCOMPARE(MarkdownText::hiddenRanges(line), expected);
    }

    // The start lies past the line's own marker and past inline markers that follow it directly:
    // "- " and "**" in "- **x**" give 4.
    void visibleStart_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected");

        QTest::addRow("past marker and bold") << "- **x**" << 4;
        QTest::addRow("task") << "- [ ] buy milk" << 6;
        // Without a marker for the line itself the answer is 0, even though the line opens with
        // hidden asterisks.
        QTest::addRow("plain") << "**x**" << 0;
        // A rule has no content, so the start is the end of the line.
        QTest::addRow("rule") << "  ---" << 5;
        // A number is skipped although it stays visible, so this is not simply the end of the
        // first hidden range.
        QTest::addRow("numbered") << "12. x" << 4;
        QTest::addRow("indented numbered") << "  12. x" << 6;
        QTest::addRow("empty heading") << "## " << 3;
        QTest::addRow("quote and code") << ">`x`" << 2;
    }

    void visibleStart()
    {
        QFETCH(QString, line);
        QFETCH(int, expected);
        QCOMPARE(MarkdownText::visibleStart(line), expected);
    }

    // The rows agree with four columns to a level, a tab counting as four, rounded to the nearest
    // level with halves going up: 5 spaces give 1, 6 give 2, and a tab with two spaces also gives
    // 2.
    void listDepth_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected");

        QTest::addRow("no indent") << "- x" << 0;
        QTest::addRow("one space") << " - x" << 0;
        QTest::addRow("two spaces") << "  - item" << 1;
        QTest::addRow("three spaces") << "   - x" << 1;
        QTest::addRow("five spaces") << "     - x" << 1;
        QTest::addRow("six spaces") << "      - x" << 2;
        QTest::addRow("tab and two spaces") << "\t  - x" << 2;
        QTest::addRow("two tabs, numbered") << "\t\t1. x" << 2;
        QTest::addRow("indented task") << "    - [ ] x" << 1;
        // A line that is no list has depth 0 however far it is indented.
        QTest::addRow("quote is no list") << "  > q" << 0;
        QTest::addRow("plain") << "      x" << 0;
    }

    void listDepth()
    {
        QFETCH(QString, line);
        QFETCH(int, expected);
        QCOMPARE(MarkdownText::listDepth(line), expected);
    }

    // A caret inside a hidden range has to move to one of its edges: forward and none go to the
    // end, backward to the start. Outside such a range it stays.
    void caretStop_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("offset");
        QTest::addColumn<Direction>("direction");
        QTest::addColumn<int>("expected"); // -1: none

        // The hidden range begins at the start of the line, so no visible place lies before it and
        // there is no stop to offer.
        QTest::addRow("inside a marker, backward") << "- [ ] x" << 2 << Direction::backward << -1;
        QTest::addRow("inside a marker, forward") << "- [ ] x" << 2 << Direction::forward << 6;
        // Offset 0 counts as inside the marker at the start of a line, so typed text lands at 6,
        // after the marker and not before it.
        QTest::addRow("inside a marker, typing") << "- [ ] x" << 0 << Direction::none << 6;
        QTest::addRow("inside bold markers, forward") << "a **b** c" << 3 << Direction::forward << 4;
        QTest::addRow("inside bold markers, backward") << "a **b** c" << 3 << Direction::backward << 2;
        QTest::addRow("inside the closing markers") << "a **b** c" << 6 << Direction::none << 7;
        // The opening asterisks cover {2, 2}, and 4 is just past them. An edge is already a valid
        // stop, even when moving towards the marker.
        QTest::addRow("at a marker's edge") << "a **b** c" << 4 << Direction::backward << 4;
        QTest::addRow("plain text") << "abc" << 1 << Direction::forward << 1;
    }

    void caretStop()
    {
        QFETCH(QString, line);
        QFETCH(int, offset);
        QFETCH(Direction, direction);
        QFETCH(int, expected);
        // No offset is negative, so -1 can stand for an empty result.
        QCOMPARE(MarkdownText::caretStop(line, offset, direction).value_or(-1), expected);
    }

    // True means the move passes over hidden characters alone, so the caret would seem to stand
    // still. The direction does not matter.
    void withinHidden_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("expected");

        QTest::addRow("across a marker") << "a **b** c" << 2 << 4 << true;
        QTest::addRow("backwards across a marker") << "a **b** c" << 4 << 2 << true;
        // From 3 to 5 the caret leaves the hidden asterisk and passes the visible "b" at 4.
        QTest::addRow("out of a marker") << "a **b** c" << 3 << 5 << false;
        QTest::addRow("no move") << "abc" << 1 << 1 << true;
        QTest::addRow("plain text") << "abc" << 1 << 2 << false;
    }

    void withinHidden()
    {
        QFETCH(QString, line);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, expected);
        QCOMPARE(MarkdownText::withinHidden(line, from, to), expected);
    }

    void linkURL_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("expected"); // empty: none

        QTest::addRow("inside the label") << "[docs](x:y) more" << 3 << "x:y";
        QTest::addRow("on the opening bracket") << "[docs](x:y) more" << 0 << "x:y";
        // The link covers {0, 11}, so 11 is the first offset outside it.
        QTest::addRow("just after the link") << "[docs](x:y) more" << 11 << "";
        QTest::addRow("bare address") << "go https://a.org" << 5 << "https://a.org";
        QTest::addRow("no link") << "plain" << 1 << "";
        // The first address and the space take 14 characters, the bracket is at 14 and the label
        // at 15, so the second link has to answer.
        QTest::addRow("second link on a line") << "https://b.org [x](https://a.org)" << 15 << "https://a.org";
    }

    void linkURL()
    {
        QFETCH(QString, line);
        QFETCH(int, offset);
        QFETCH(QString, expected);
        const std::optional<QUrl> url = MarkdownText::linkURL(line, offset);
        // A null QString compares equal to an empty one, so a missing link matches the "" in the
        // rows.
        QCOMPARE(url ? url->toString() : QString(), expected);
    }

    // http and https need a host, mailto passes without one, and the other schemes listed are
    // refused, as is an address without a scheme.
    void mayOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("expected");

        QTest::addRow("http") << "http://example.org/a" << true;
        QTest::addRow("https") << "https://example.org/a?b=c#d" << true;
        // QUrl turns the scheme into lower case as it parses, so capitals make no difference.
        QTest::addRow("mailto in capitals") << "MAILTO:someone@example.org" << true;
        QTest::addRow("local file") << "file:///etc/passwd" << false;
        QTest::addRow("script") << "javascript:alert(1)" << false;
        QTest::addRow("https without a host") << "https:" << false;
        QTest::addRow("https with an empty host") << "https:///path" << false;
        QTest::addRow("ftp") << "ftp://example.org/file" << false;
        QTest::addRow("custom scheme") << "x:y" << false;
        QTest::addRow("relative") << "page.html" << false;
    }

    void mayOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, expected);
        QCOMPARE(LinkPolicy::mayOpen(QUrl(url, QUrl::StrictMode)), expected);
    }

    // The line model hands out whatever parsed; opening is the policy's call.
    void linksParseWhatThePolicyRefuses()
    {
        // The first link takes 23 characters, so after the space the second bracket is at 24 and
        // its label at 25, the offset asked for below.
        const QString line = u"[x](file:///etc/passwd) [y](javascript:alert)"_qs;
        const auto file = MarkdownText::linkURL(line, 1);
        const auto script = MarkdownText::linkURL(line, 25);
        QVERIFY(file && script);
        QVERIFY(!LinkPolicy::mayOpen(*file));
        QVERIFY(!LinkPolicy::mayOpen(*script));
    }
};

// The line model needs no window, so the test runs on a QCoreApplication, without a display.
QTEST_GUILESS_MAIN(TestMarkdownText)
#include "tst_markdowntext.moc"
