// The line edits: Return, Delete, Forward Delete, Tab, the toggles, wrapping and the em dash.
#include "MarkdownPrinting.h"

#include <QTest>

using namespace MarkdownText;

namespace {

// One readable line per result, so a table row states its whole expectation.
QString describe(const std::optional<Return> &result)
{
    // An empty optional is tested first because the lines below dereference it.
    if (!result)
        return QStringLiteral("none");
    if (const auto *c = std::get_if<ContinueWith>(&*result))
        return QStringLiteral("continue \"%1\"").arg(c->text);
    if (const auto *e = std::get_if<End>(&*result))
        return QStringLiteral("end ") + MarkdownText::describe(e->range);
    // Whatever is neither ContinueWith nor End lands here, so an alternative added to Return would
    // also read as "above" until it gets its own branch.
    return QStringLiteral("above");
}

QString describe(const std::optional<Delete> &result)
{
    if (!result)
        return QStringLiteral("none");
    if (const auto *e = std::get_if<Edit>(&*result))
        return MarkdownText::describe(*e);
    // As above, the last alternative is reached by elimination, not by a check.
    return QStringLiteral("join");
}

// Expected text goes through the same formatter as the actual result, so the tables don't depend
// on how an Edit is printed. The caret is an offset in the text after the removal, not before it.
QString removal(int location, int length, int caret)
{
    return MarkdownText::describe(Edit{{location, length}, {}, {caret, 0}});
}

} // namespace

// Each slot ending in _data fills a table, and Qt Test runs the slot of the same name once per
// row. The Return and Delete results are compared as strings, so a failure prints both sides in
// readable form. Offsets count UTF-16 units: an emoji outside the basic plane takes two.
class TestMarkdownEdits : public QObject
{
    Q_OBJECT
private slots:
    // The caret decides as much as the line does: in a list item or quote, Return acts only from
    // the content start onwards. For "- [ ] buy milk" the content starts at 6, so caret 14
    // continues the list and caret 3 gives no result.
    void returnAction_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("expected");

        QTest::addRow("task at its end") << "- [ ] buy milk" << 14 << "continue \"- [ ] \"";
        QTest::addRow("task inside its marker") << "- [ ] buy milk" << 3 << "none";
        QTest::addRow("checked task continues unchecked") << "+ [X] done" << 10 << "continue \"+ [ ] \"";
        QTest::addRow("numbered") << "12. step" << 8 << "continue \"13. \"";
        QTest::addRow("parenthesis") << "3) x" << 4 << "continue \"4) \"";
        // The number is read as a value, so 007 is 7 and the next item is 8; the zeros are not
        // carried over.
        QTest::addRow("leading zeros") << "007. x" << 6 << "continue \"8. \"";
        QTest::addRow("nine nines") << "999999999. x" << 12 << "continue \"1000000000. \"";
        // The sign is a digit three, yet the next number is 2 and not 4: such a digit makes a
        // numbered marker, but its value is not used.
        QTest::addRow("digits outside ASCII") << u"\u0663. x"_qs << 4 << "continue \"2. \"";
        // Caret 2 is exactly the content start, which is already far enough to continue.
        QTest::addRow("bullet at its content start") << "* x" << 2 << "continue \"* \"";
        QTest::addRow("tab prefix carried exactly") << "\t - x" << 5 << "continue \"\t - \"";
        QTest::addRow("indented numbered") << " \t1) x" << 6 << "continue \" \t2) \"";
        QTest::addRow("indented bullet") << "  - x" << 5 << "continue \"  - \"";
        // Unlike the list rows above, a quote continues without the two spaces before it.
        QTest::addRow("quote drops its indent") << "  > note" << 8 << "continue \"> \"";
        // A marker with nothing after it ends the block, and the range covers the whole line,
        // indent included.
        QTest::addRow("empty bullet ends the list") << "- " << 2 << "end (0,2)";
        QTest::addRow("empty indented bullet") << "  - " << 4 << "end (0,4)";
        QTest::addRow("empty quote") << ">" << 1 << "end (0,1)";
        // A tab and an ideographic space count as blank, so the range runs over them too: 6 units
        // of marker plus 2 of blanks give 8.
        QTest::addRow("blank task content") << u"- [ ] \t\u3000"_qs << 6 << "end (0,8)";
        // U+2028 counts as content here, so the item is not empty and the list goes on.
        QTest::addRow("line break is not blank") << u"- \u2028"_qs << 3 << "continue \"- \"";
        QTest::addRow("caret before the content of a blank item") << "- " << 1 << "none";
        QTest::addRow("lone dash is plain") << "-" << 1 << "none";
        // For a heading the carets at 0 and at the content start, 3, both give "above"; inside the
        // text there is no result, nor at the content start when the heading is empty.
        QTest::addRow("heading at 0") << "## Title" << 0 << "above";
        QTest::addRow("heading at its content") << "## Title" << 3 << "above";
        QTest::addRow("heading inside its text") << "## Title" << 5 << "none";
        QTest::addRow("empty heading") << "## " << 3 << "none";
        QTest::addRow("plain") << "words" << 5 << "none";
        QTest::addRow("rule") << "---" << 3 << "none";
    }

    void returnAction()
    {
        QFETCH(QString, line);
        QFETCH(int, caret);
        QFETCH(QString, expected);
        QCOMPARE(describe(MarkdownText::returnAction(line, caret)), expected);
    }

    // Caret positions matter in two ways: at the content start the block marker or its indent
    // goes, and just after a hidden inline marker the visible character before it goes. An empty
    // result means the line has no special edit for this caret.
    void deleteBackward_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("expected");

        QTest::addRow("task marker goes") << "- [ ] buy milk" << 6 << removal(0, 6, 0);
        QTest::addRow("heading marker goes") << "## Title" << 3 << removal(0, 3, 0);
        // Indent goes before the marker does: the two spaces are removed and the caret moves from
        // 4 to 2, still at the content start. A second Delete there would meet an unindented item.
        QTest::addRow("indented item outdents") << "  - item" << 4 << removal(0, 2, 2);
        QTest::addRow("item indented by three spaces") << "   1. x" << 6 << removal(0, 3, 3);
        QTest::addRow("tab-indented item") << "\t- x" << 3 << removal(0, 1, 2);
        QTest::addRow("numbered marker goes") << "1. x" << 3 << removal(0, 3, 0);
        // A quote works the other way round from a list item: its marker, at 2 to 4, goes and the
        // indent stays.
        QTest::addRow("quote keeps its indent") << "  > q" << 4 << removal(2, 2, 2);
        QTest::addRow("rule goes whole") << "---" << 3 << removal(0, 3, 0);
        // The caret is after the closing marker and "b" is the only content, so both markers go
        // with it: 2 to 7, five units. Leaving them would show a bare "****".
        QTest::addRow("last character of bold") << "a **b** c" << 7 << removal(2, 5, 2);
        // Here "b" remains, so only "c" at 5 is removed. The caret stays behind the closing
        // marker, which has moved one unit left, from 8 to 7.
        QTest::addRow("character before closing bold") << "a **bc** d" << 8 << removal(5, 1, 7);
        QTest::addRow("last character of a code span") << "`x` y" << 3 << removal(0, 3, 0);
        QTest::addRow("last character of a link label") << "[d](x:y)" << 8 << removal(0, 8, 0);
        // Nothing visible lies before the caret, so this is the start of the line for the user and
        // Delete joins it to the previous one. The plain line at 0 below gives no result instead.
        QTest::addRow("only markers before the caret") << "**b** c" << 2 << "join";
        QTest::addRow("plain line at 0") << "abc" << 0 << "none";
        QTest::addRow("plain character") << "abc" << 2 << "none";
        QTest::addRow("emoji as bold's content") << u"a **\U0001F600** c"_qs << 8 << removal(2, 6, 2);
        // The emoji takes units 5 and 6, so two are removed and the caret goes from 9 to 7.
        // Removing one would leave half a surrogate pair.
        QTest::addRow("emoji before closing bold") << u"a **x\U0001F600** c"_qs << 9 << removal(5, 2, 7);
        QTest::addRow("accented letter before closing bold") << u"**xe\u0301**"_qs << 7 << removal(3, 2, 5);
        // The marker's space and the accent after it are one character: no edit may split it.
        QTest::addRow("marker ending inside a character") << u"- \u0301x"_qs << 2 << "none";
    }

    void deleteBackward()
    {
        QFETCH(QString, line);
        QFETCH(int, caret);
        QFETCH(QString, expected);
        QCOMPARE(describe(MarkdownText::deleteBackward(line, caret)), expected);
    }

    // The caret may stand before hidden opening markers, and the edit then reaches past them to
    // the first visible character. With "bc" in bold and caret 2, "b" at 4 goes and the caret
    // stays at 2.
    void deleteForward_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("expected");

        QTest::addRow("only character of bold") << "a **b** c" << 2 << removal(2, 5, 2);
        QTest::addRow("first character of bold") << "a **bc** d" << 2 << removal(4, 1, 2);
        // Only the hidden closing marker follows the caret, so there is no visible character to
        // take.
        QTest::addRow("closing marker ends the line") << "x **y**" << 5 << "none";
        QTest::addRow("plain character") << "abc" << 1 << "none";
        QTest::addRow("at the end") << "abc" << 3 << "none";
        QTest::addRow("code span's only character") << "`x` y" << 0 << removal(0, 3, 0);
        QTest::addRow("emoji after the opening marker") << u"a **\U0001F600z** c"_qs << 2 << removal(4, 2, 2);
        QTest::addRow("block marker is left to the editor") << "- [ ] x" << 0 << "none";
    }

    void deleteForward()
    {
        QFETCH(QString, line);
        QFETCH(int, caret);
        QFETCH(QString, expected);
        QCOMPARE(describe(MarkdownText::deleteForward(line, caret)), expected);
    }

    // One indent step adds four spaces. Outdenting takes one tab or up to four spaces, so six
    // spaces become two and two become none. A line that cannot move, or is no list item, gives no
    // result rather than an unchanged line.
    void indent_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("outdent");
        QTest::addColumn<QString>("expected"); // "none" for no result

        QTest::addRow("outdent two spaces") << "  - item" << true << "- item";
        QTest::addRow("indent") << "  - item" << false << "      - item";
        QTest::addRow("outdent at the left edge") << "- x" << true << "none";
        QTest::addRow("indent plain") << "plain" << false << "none";
        QTest::addRow("indent a quote") << "> q" << false << "none";
        QTest::addRow("outdent a tab") << "\t- x" << true << "- x";
        QTest::addRow("outdent at most four spaces") << "      - x" << true << "  - x";
        QTest::addRow("indent numbered") << "  1. x" << false << "      1. x";
        QTest::addRow("indent task") << "- [ ] t" << false << "    - [ ] t";
    }

    void indent()
    {
        QFETCH(QString, line);
        QFETCH(bool, outdent);
        QFETCH(QString, expected);
        QCOMPARE(MarkdownText::indent(line, outdent).value_or(u"none"_qs), expected);
    }

    // The toggle turns a list off only when every line that isn't blank already has the wanted
    // kind; otherwise all of them are converted. Blank lines pass through and take no number, so
    // "a", "", "b" become 1 and 2.
    void toggleList_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<QStringList>("expected");

        QTest::addRow("number plain lines") << QStringList{"a", "", "b"} << true << QStringList{"1. a", "", "2. b"};
        QTest::addRow("unnumber") << QStringList{"1. a", "", "2. b"} << true << QStringList{"a", "", "b"};
        QTest::addRow("numbers to bullets") << QStringList{"1. a", "2. b"} << false << QStringList{"- a", "- b"};
        // A task counts as a different kind from a bullet, so this converts it and drops the box
        // instead of removing the marker.
        QTest::addRow("a task is no bullet") << QStringList{"- [ ] a"} << false << QStringList{"- a"};
        QTest::addRow("heading keeps its hashes") << QStringList{"## T"} << false << QStringList{"- ## T"};
        QTest::addRow("only blank lines") << QStringList{"", " \t"} << true << QStringList{"", " \t"};
        QTest::addRow("no lines") << QStringList{} << false << QStringList{};
        // Mixed kinds are converted, and numbering restarts at 1 whatever number was there. In the
        // next row both lines are numbered already, so the markers go, although 5 and 9 are not in
        // sequence.
        QTest::addRow("renumbered from 1 with dots") << QStringList{"5) a", "- b"} << true << QStringList{"1. a", "2. b"};
        QTest::addRow("any numbers unnumber") << QStringList{"5) a", "9. b"} << true << QStringList{"a", "b"};
        QTest::addRow("indents kept") << QStringList{"  - a", "\t- b"} << false << QStringList{"  a", "\tb"};
        QTest::addRow("quote replaced") << QStringList{"> q"} << true << QStringList{"1. q"};
        QTest::addRow("tab prefix kept") << QStringList{"\t- a", "b"} << true << QStringList{"\t1. a", "2. b"};
    }

    void toggleList()
    {
        QFETCH(QStringList, lines);
        QFETCH(bool, numbered);
        QFETCH(QStringList, expected);
        QCOMPARE(MarkdownText::toggleList(lines, numbered), expected);
    }

    // Only the character in the box changes; bullet sign and indent stay. A box without a bullet
    // before it is not a task, as the last row shows.
    void toggleCheck_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");

        QTest::addRow("check") << "- [ ] buy milk"
                               << "- [x] buy milk";
        QTest::addRow("uncheck capital") << "+ [X] done"
                                         << "+ [ ] done";
        QTest::addRow("indented") << "  * [x] a"
                                  << "  * [ ] a";
        QTest::addRow("bullet") << "- x"
                                << "none";
        QTest::addRow("plain") << "[ ] x"
                               << "none";
    }

    void toggleCheck()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(MarkdownText::toggleCheck(line).value_or(u"none"_qs), expected);
    }

    // The output of one edit is fed to another: the unchecked line has 10 units, and Return at its
    // end must still see a task.
    void toggledTaskContinuesUnchecked()
    {
        const QString toggled = *MarkdownText::toggleCheck(u"+ [X] done"_qs);
        QCOMPARE(describe(MarkdownText::returnAction(toggled, int(toggled.size()))), u"continue \"+ [ ] \""_qs);
    }

    // The expected selection is an offset in the text after the edit. In the first row "hi" moves
    // from 4 to 6 because two asterisks now precede it. Markers just outside or just inside the
    // selection are removed instead of added.
    void wrap_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextRange>("selection");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<Edit>("expected");

        QTest::addRow("wrap") << "say hi" << TextRange{4, 2} << "**" << Edit{{4, 2}, "**hi**", {6, 2}};
        QTest::addRow("unwrap outer") << "say **hi**" << TextRange{6, 2} << "**" << Edit{{4, 6}, "hi", {4, 2}};
        QTest::addRow("unwrap inner") << "say **hi**" << TextRange{4, 6} << "**" << Edit{{4, 6}, "hi", {4, 2}};
        // The two asterisks must not be taken for an opening and a closing marker with nothing
        // between them, so they are wrapped as ordinary text.
        QTest::addRow("markers alone wrap") << "**" << TextRange{0, 2} << "**" << Edit{{0, 2}, "******", {2, 2}};
        QTest::addRow("empty selection") << "abc" << TextRange{3, 0} << "*" << Edit{{3, 0}, "**", {4, 0}};
        // One asterisk is taken from each side, units 1 to 7, and the outer pair stays: bold
        // becomes "*bold*", with "bold" selected at 1.
        QTest::addRow("one asterisk inside bold") << "**bold**" << TextRange{2, 4} << "*" << Edit{{1, 6}, "bold", {1, 4}};
        QTest::addRow("code") << "a b" << TextRange{0, 3} << "`" << Edit{{0, 3}, "`a b`", {1, 3}};
        QTest::addRow("inner markers counted in characters")
            << u"*e\u0301*"_qs << TextRange{0, 4} << "*" << Edit{{0, 4}, u"e\u0301"_qs, {0, 2}};
        // Selections that cut a character are widened to the whole character.
        QTest::addRow("half an emoji") << u"a \U0001F600 b"_qs << TextRange{2, 1} << "**"
                                       << Edit{{2, 2}, u"**\U0001F600**"_qs, {4, 2}};
        // Offset 1 lies between the letter and its accent, so the insertion point moves back to 0
        // and the caret ends between the new markers.
        QTest::addRow("caret before an accent") << u"e\u0301"_qs << TextRange{1, 0} << "*" << Edit{{0, 0}, "**", {1, 0}};
    }

    void wrap()
    {
        QFETCH(QString, text);
        QFETCH(TextRange, selection);
        QFETCH(QString, marker);
        QFETCH(Edit, expected);
        QCOMPARE(MarkdownText::wrap(text, selection, marker), expected);
    }

    // The text ends at the point where the hyphens were typed. Two hyphens qualify only with
    // something other than blanks before them, and not when a third hyphen precedes them.
    void wantsDash_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");

        QTest::addRow("after a word") << "word--" << true;
        QTest::addRow("after a space") << "a --" << true;
        QTest::addRow("nothing before") << "--" << false;
        QTest::addRow("only blanks before") << "  --" << false;
        QTest::addRow("only a wide space before") << u"\u3000--"_qs << false;
        QTest::addRow("a hyphen before") << "a---" << false;
        QTest::addRow("a single hyphen") << "word-" << false;
    }

    void wantsDash()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(MarkdownText::wantsDash(text), expected);
    }
};

// Runs the slots with a QCoreApplication and no GUI. The moc include below is needed because a
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestMarkdownEdits)
#include "tst_markdownedits.moc"
