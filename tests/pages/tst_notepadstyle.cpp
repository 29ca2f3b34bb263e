// The notes editor's styling on a bare document with its highlighter: fonts, line heights,
// indents, kerns and hidden markers, and paragraph formats that undo with their edit.
#include "design/Design.h"
#include "design/Tokens.h"
#include "pages/notes/NotepadHighlighter.h"
#include "pages/notes/NotepadStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace {

// Fixture that pairs one document with one highlighter and answers questions about the result by
// character position. Since each test builds its own, undo history and formats don't leak from one
// row to the next. The positions given to its methods must lie inside the document, because they
// are looked up there without a check.
struct Styled
{
    // Declared before the highlighter because members initialise in declaration order, and the
    // highlighter's initialiser already needs the document.
    std::unique_ptr<QTextDocument> document = std::make_unique<QTextDocument>();
    NotepadHighlighter *highlighter = new NotepadHighlighter(document.get());

    explicit Styled(const QString &text)
    {
        // With no margin the text column begins at x = 0, so tests can compare x() directly with a
        // plain indent such as 29.
        document->setDocumentMargin(0);
        document->setTextWidth(792);
        // The text goes in through the highlighter rather than through the document, and leaves no
        // undo step behind; the undo tests start from that empty history.
        highlighter->replaceAll(text);
        document->documentLayout()->documentSize(); // lays everything out
    }

    QTextBlock block(int n = 0) const { return document->findBlockByNumber(n); }

    // Gives the format a character is drawn with. A syntax highlighter keeps its formats on the
    // block's layout and not in the document's own text, so asking a cursor for the character
    // format would miss them.
    QTextCharFormat format(int position) const
    {
        const QTextBlock b = document->findBlock(position);
        const int offset = position - b.position();
        QTextCharFormat merged = b.charFormat();
        // Ranges may overlap, and merging in list order lets a later range override only the
        // properties it sets. The end is exclusive: a range with start 2 and length 3 covers
        // offsets 2, 3 and 4.
        for (const QTextLayout::FormatRange &range : b.layout()->formats())
            if (offset >= range.start && offset < range.start + range.length)
                merged.merge(range.format);
        return merged;
    }

    // Where the character at a position starts, in document coordinates.
    double x(int position) const
    {
        const QTextBlock b = document->findBlock(position);
        // Called for its effect, not its value: asking for the rectangle makes sure the block is
        // laid out before its lines are read.
        document->documentLayout()->blockBoundingRect(b);
        const QTextLine line = b.layout()->lineForTextPosition(position - b.position());
        return b.layout()->position().x() + line.cursorToX(position - b.position());
    }
};

} // namespace

// Qt Test runs a slot that has a matching _data slot once per row of that table, and the others
// once. Fixed positions in the tests are indexes into the raw line, with hidden markers counted,
// because hiding never removes characters.
class TestNotepadStyle : public QObject
{
    Q_OBJECT
private slots:
    // Runs before the other slots, and if it fails Qt Test skips them. Widths and pixel sizes
    // measured with a substitute font would mean little.
    void initTestCase() { QVERIFY(Design::loadFonts()); }
    void constants();
    void headings_data();
    void headings();
    void listText_data();
    void listText();
    void numberedItems_data();
    void numberedItems();
    void checkedTask();
    void quoteIsMutedNotIndented();
    void ruleIsHiddenWithoutSpanStyles();
    void codeSpans_data();
    void codeSpans();
    void emphasisAndLinks();
    void hiddenCharactersTakeNoWidth_data();
    void hiddenCharactersTakeNoWidth();
    void markersKeepTheBaseline_data();
    void markersKeepTheBaseline();
    void paragraphFormatUndoesWithItsEdit();
    void typingInsideAParagraphAddsNoFormatStep();
};

void TestNotepadStyle::constants()
{
    QCOMPARE(NotepadStyle::bodySize(), 18.0);
    QCOMPARE(NotepadStyle::bodyFont().pixelSize(), 18);
    QCOMPARE(NotepadStyle::codeFont().pixelSize(), 16);
    // Monospaced as drawn, whatever the font claims of itself.
    const QFontMetricsF code(NotepadStyle::codeFont());
    // Comparing a narrow letter, a wide letter and a digit tests the advances themselves instead
    // of the font's fixed-pitch flag.
    QCOMPARE(code.horizontalAdvance(QLatin1Char('i')), code.horizontalAdvance(QLatin1Char('M')));
    QCOMPARE(code.horizontalAdvance(QLatin1Char('0')), code.horizontalAdvance(QLatin1Char('M')));
    QCOMPARE(NotepadStyle::lineHeight(), 28.0);
    QCOMPARE(NotepadStyle::indent(), 29.0);
    QCOMPARE(NotepadStyle::codePad(), 3.0);
    QCOMPARE(NotepadStyle::baseParagraph().lineHeight(), 28.0);
    QCOMPARE(NotepadStyle::baseParagraph().lineHeightType(), int(QTextBlockFormat::FixedHeight));
}

void TestNotepadStyle::headings_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("size");
    QTest::addColumn<double>("lineHeight");
    QTest::addColumn<double>("spaceBefore");
    QTest::addRow("level 1") << "# Title" << 23 << 32.0 << 11.0;
    QTest::addRow("level 2") << "## Title" << 20 << 29.0 << 7.0;
    // From level 3 down the size equals the body's 18, so only the weight, line height and space
    // above set these headings apart. Level 6 guards the far end of that range.
    QTest::addRow("level 3") << "### Title" << 18 << 29.0 << 7.0;
    QTest::addRow("level 6") << "###### Title" << 18 << 29.0 << 7.0;
}

void TestNotepadStyle::headings()
{
    QFETCH(QString, line);
    QFETCH(int, size);
    QFETCH(double, lineHeight);
    QFETCH(double, spaceBefore);
    Styled s(line);
    // The capital T occurs once in each row, so its index is also the length of the marker: 2 for
    // "# Title", 7 for "###### Title".
    const int content = int(line.indexOf(u'T'));
    const QTextCharFormat title = s.format(content);
    QCOMPARE(title.font().pixelSize(), size);
    QCOMPARE(title.font().weight(), QFont::DemiBold);
    QCOMPARE(s.block().blockFormat().lineHeight(), lineHeight);
    QCOMPARE(s.block().blockFormat().topMargin(), spaceBefore);
    // The hashes and the space stay in the text but the title starts at the column's edge.
    QCOMPARE(s.document->toPlainText(), line);
    QVERIFY(s.format(0).boolProperty(NotepadStyle::hiddenKey));
    QVERIFY(qAbs(s.x(content)) < 0.01);
}

void TestNotepadStyle::listText_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<double>("textX");
    QTest::addRow("bullet") << "- word" << 29.0;
    QTest::addRow("task") << "- [ ] word" << 29.0;
    // Four spaces or one tab make one level, and each level adds 29 to the first item's 29: 58 for
    // one level, 87 for two.
    QTest::addRow("four spaces") << "    - word" << 58.0;
    QTest::addRow("one tab") << "\t- word" << 58.0;
    QTest::addRow("eight spaces") << "        * word" << 87.0;
}

void TestNotepadStyle::listText()
{
    QFETCH(QString, line);
    QFETCH(double, textX);
    Styled s(line);
    const int content = int(line.indexOf(QLatin1String("word")));
    // The margin and the text's x must agree. The margin places wrapped lines and x(content) the
    // first one, so equality keeps them aligned.
    QCOMPARE(s.block().blockFormat().leftMargin(), textX);
    QVERIFY2(qAbs(s.x(content) - textX) < 0.01, qPrintable(QString::number(s.x(content))));
}

void TestNotepadStyle::numberedItems_data()
{
    QTest::addColumn<QString>("line");
    QTest::addRow("one digit") << "1. item";
    QTest::addRow("two digits") << "12. item";
    QTest::addRow("nested") << "    3) item";
    QTest::addRow("nested by a tab") << "\t4. item";
    QTest::addRow("wide") << "123456789. item";
}

void TestNotepadStyle::numberedItems()
{
    QFETCH(QString, line);
    Styled s(line);
    // Counts the leading whitespace; no row ends in a space, so trimming shortens the line at its
    // start only.
    const int indent = int(line.size() - QString(line).trimmed().size());
    const int space = int(line.indexOf(u' ', indent));
    const int content = space + 1;
    // The number includes its dot or bracket, so "12. item" gives "12." and "    3) item" gives
    // "3)".
    const QString number = line.mid(indent, space - indent);
    // The nested rows are one level deep, whether by four spaces or by one tab, hence a single
    // step of 29.
    const double depthOffset = indent > 0 ? 29.0 : 0.0;
    const QFontMetricsF metrics(NotepadStyle::bodyFont());
    const double w = metrics.horizontalAdvance(number);
    const double gap = metrics.horizontalAdvance(u' ');
    // Centres the number in a 20-pixel slot, rounded to a whole pixel. A number wider than the
    // slot would give a negative lead, so it is held at 0.
    const double lead = std::max(0.0, std::round((20 - w) / 2));
    // Where the item's text starts. With w = 12 and gap = 5, lead is 4 and 4 + 12 + 5 = 21, so the
    // text stays at 29; with w = 90, lead is 0 and the text moves out to 95. Nesting is added
    // last.
    const double head = std::max(29.0, lead + w + gap) + depthOffset;

    QCOMPARE(s.block().blockFormat().leftMargin(), head);
    // A hidden tab keeps a 1/64-point hair of width; a visible number can't take it back.
    QVERIFY(qAbs(s.x(indent) - (depthOffset + lead)) < 0.02);
    QVERIFY2(qAbs(s.x(content) - head) < 0.01, qPrintable(QString::number(s.x(content))));
    QCOMPARE(s.format(indent).foreground().color(), NotepadStyle::muted());
    QVERIFY(!s.format(indent).boolProperty(NotepadStyle::hiddenKey));
    // The letter spacing on the space after the number fills what is left up to the text, so it is
    // positive for short numbers and about zero once the number itself sets the indent. The
    // tolerance of 0.02 leaves room for the tab's 1/64, which is about 0.016.
    const double kern = s.format(space).fontLetterSpacing();
    QVERIFY(kern > -0.02);
    // Two characters means one digit and its punctuation, which must fit the standard indent.
    if (number.size() == 2)
        QCOMPARE(head - depthOffset, 29.0);
    if (w + gap > 29)
        QVERIFY(qAbs(kern) < 0.02);
    else
        QVERIFY(kern > 0);
}

void TestNotepadStyle::checkedTask()
{
    Styled s(QStringLiteral("- [x] done"));
    // Position 6 is the first letter after "- [x] ", and position 2 is the opening bracket. The
    // strike belongs to the text and must not spread to the hidden marker.
    QVERIFY(s.format(6).fontStrikeOut());
    QCOMPARE(s.format(6).foreground().color(), NotepadStyle::faint());
    QVERIFY(s.format(2).boolProperty(NotepadStyle::hiddenKey));
    QVERIFY(!s.format(2).fontStrikeOut());
    Styled open(QStringLiteral("- [ ] open"));
    QVERIFY(!open.format(6).fontStrikeOut());
    QCOMPARE(open.format(6).foreground().color(), NotepadStyle::ink());
}

void TestNotepadStyle::quoteIsMutedNotIndented()
{
    Styled s(QStringLiteral("> said"));
    QCOMPARE(s.format(2).foreground().color(), NotepadStyle::muted());
    QCOMPARE(s.block().blockFormat().leftMargin(), 0.0);
    QVERIFY(qAbs(s.x(2)) < 0.01);
}

void TestNotepadStyle::ruleIsHiddenWithoutSpanStyles()
{
    // A run of underscores or dashes could also be read as emphasis markers, so weight and slant
    // are checked on every character as well as the hiding.
    for (const QString &line : {QStringLiteral("---"), QStringLiteral("_____")}) {
        Styled s(line);
        for (int i = 0; i < line.size(); ++i) {
            QVERIFY(s.format(i).boolProperty(NotepadStyle::hiddenKey));
            QCOMPARE(s.format(i).font().weight(), QFont::Normal);
            QVERIFY(!s.format(i).fontItalic());
        }
        // The position after the last character is still at the left edge, so the whole rule takes
        // no width.
        QVERIFY(qAbs(s.x(int(line.size()))) < 0.01);
    }
}

void TestNotepadStyle::codeSpans_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("open"); // the opening backtick
    QTest::addRow("after a space") << "run `make` now" << 4;
    QTest::addRow("at the start") << "`make` now" << 0;
}

void TestNotepadStyle::codeSpans()
{
    QFETCH(QString, line);
    QFETCH(int, open);
    Styled s(line);
    // "make" has four letters, so the closing backtick is five places after the opening one: 4 and
    // 9 in the first row.
    const int close = open + 5;
    for (int i = open + 1; i < close; ++i) {
        QVERIFY(s.format(i).boolProperty(NotepadStyle::codeKey));
        QCOMPARE(s.format(i).font().pixelSize(), 16);
        QCOMPARE(s.format(i).font().family(), NotepadStyle::codeFont().family());
    }
    QVERIFY(s.format(open).boolProperty(NotepadStyle::hiddenKey));
    QVERIFY(s.format(close).boolProperty(NotepadStyle::hiddenKey));
    QVERIFY(!s.format(open).boolProperty(NotepadStyle::codeKey));
    // The padding is letter spacing, which is added after a character. The right pad therefore
    // sits on the code's last letter, and the left pad on the character before the opening
    // backtick.
    QCOMPARE(s.format(close - 1).fontLetterSpacing(), 3.0);
    if (open > 0)
        QCOMPARE(s.format(open - 1).fontLetterSpacing(), 3.0);
    // Stops short of the character that carries the left pad; for a span at the start of the line
    // the loop doesn't run.
    for (int i = 0; i < open - 1; ++i)
        QCOMPARE(s.format(i).fontLetterSpacing(), 0.0);
}

void TestNotepadStyle::emphasisAndLinks()
{
    // Positions used below: 4 is the "b" of big, 15 the "i" of it, 20 the second opening tilde, 22
    // the "o" of gone and 29 the "s" of site.
    Styled s(QStringLiteral("# **big** and *it* ~~gone~~ [site](https://example.com)"));
    QCOMPARE(s.format(4).font().weight(), QFont::Bold);
    QCOMPARE(s.format(4).font().pixelSize(), 23); // bold reads the heading's font
    QVERIFY(s.format(15).fontItalic());
    QVERIFY(s.format(22).fontStrikeOut());
    QVERIFY(!s.format(20).fontStrikeOut()); // the tildes are markers, hidden, not struck
    const int label = 29;
    QCOMPARE(s.format(label).foreground().color(), NotepadStyle::accent());
    QVERIFY(s.format(label).fontUnderline());
    // The underline is a fainter accent: its alpha is 45% of the accent colour's own.
    QCOMPARE(s.format(label).underlineColor().alphaF(), NotepadStyle::accent().alphaF() * 0.45f);
    QVERIFY(s.format(label + 4).boolProperty(NotepadStyle::hiddenKey)); // "](https://...)"
}

void TestNotepadStyle::hiddenCharactersTakeNoWidth_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addRow("bold markers") << "a **b** c" << 2 << 4;
    QTest::addRow("heading marker") << "## h" << 0 << 3;
    // The range runs from the closing bracket at 2 to just past the closing parenthesis at 25, so
    // the space at 26 must start where the label ends.
    QTest::addRow("link address") << "[x](https://example.com/a) y" << 2 << 26;
    QTest::addRow("quote sign") << "> q" << 0 << 2;
}

void TestNotepadStyle::hiddenCharactersTakeNoWidth()
{
    QFETCH(QString, line);
    QFETCH(int, from);
    QFETCH(int, to);
    Styled s(line);
    QVERIFY2(qAbs(s.x(from) - s.x(to)) < 0.01, qPrintable(QStringLiteral("%1 vs %2").arg(s.x(from)).arg(s.x(to))));
    QCOMPARE(s.document->toPlainText(), line);
}

void TestNotepadStyle::markersKeepTheBaseline_data()
{
    QTest::addColumn<QString>("markers"); // a line of markers alone
    QTest::addColumn<QString>("withText");
    QTest::addRow("bullet") << "- "
                            << "- a";
    QTest::addRow("nested task") << "    - [ ] "
                                 << "    - [ ] a";
    QTest::addRow("heading") << "# "
                             << "# a";
    QTest::addRow("link address") << "x[a](https://example.com/a)"
                                  << "x";
}

void TestNotepadStyle::markersKeepTheBaseline()
{
    QFETCH(QString, markers);
    QFETCH(QString, withText);
    // Hidden markers neither lift nor lower a line's text, nor the bullet drawn on it.
    Styled s(markers + u'\n' + withText);
    const QTextLine alone = s.block(0).layout()->lineAt(0);
    const QTextLine text = s.block(1).layout()->lineAt(0);
    QCOMPARE(alone.ascent(), text.ascent());
    QCOMPARE(alone.descent(), text.descent());
}

void TestNotepadStyle::paragraphFormatUndoesWithItsEdit()
{
    Styled s(QStringLiteral("title\nnext"));
    QCOMPARE(s.document->availableUndoSteps(), 0);
    // The view runs every edit that may change a paragraph's format inside an edit block.
    QTextCursor cursor(s.document.get());
    // Joins the typed characters and the paragraph format they bring about into one undo step.
    // Without the block, the single undo below could take back just one of the two.
    cursor.beginEditBlock();
    cursor.insertText(QStringLiteral("# "));
    cursor.endEditBlock();
    QCOMPARE(s.block().blockFormat().lineHeight(), 32.0);

    s.document->undo();
    QCOMPARE(s.document->toPlainText(), QStringLiteral("title\nnext"));
    // Compares the whole format rather than the line height alone, so a leftover heading margin
    // would fail too.
    QCOMPARE(s.block().blockFormat(), NotepadStyle::baseParagraph());
    // Undo must not make the highlighter record a fresh format change: that would add an undo step
    // and, as with any new edit, discard the redo.
    QCOMPARE(s.document->isUndoAvailable(), false);
    QCOMPARE(s.document->isRedoAvailable(), true);

    s.document->redo();
    QCOMPARE(s.document->toPlainText(), QStringLiteral("# title\nnext"));
    QCOMPARE(s.block().blockFormat().lineHeight(), 32.0);
    QCOMPARE(s.document->isRedoAvailable(), false);
    s.document->undo();
    QCOMPARE(s.document->toPlainText(), QStringLiteral("title\nnext"));
}

void TestNotepadStyle::typingInsideAParagraphAddsNoFormatStep()
{
    Styled s(QStringLiteral("- item"));
    QTextCursor cursor(s.document.get());
    cursor.movePosition(QTextCursor::End);
    // Typed without an edit block on purpose. Qt merges adjacent insertions into one step, but a
    // format change recorded between them would end the merge, and one undo would then remove only
    // the "!".
    cursor.insertText(QStringLiteral("s"));
    cursor.insertText(QStringLiteral("!"));
    // Consecutive typing stays one step; nothing of ours split it.
    s.document->undo();
    QCOMPARE(s.document->toPlainText(), QStringLiteral("- item"));
    // The list indent was there before the typing, so undoing the typing must leave it in place.
    QCOMPARE(s.block().blockFormat().leftMargin(), 29.0);
}

// Supplies main() with the application object that fonts and text layout need. The .moc include
// follows because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// file.
QTEST_MAIN(TestNotepadStyle)
#include "tst_notepadstyle.moc"
