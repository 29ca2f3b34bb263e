// MarkdownNotepad offscreen: typing and input methods, the Markdown-aware keys and their undo
// steps, the caret kept out of hidden text, checkbox and link clicks, the host's text
// binding, and renders of the editor for people to look at. Any QML warning fails.
#include "design/Design.h"
#include "design/Tokens.h"
#include "pages/notes/NotepadStyle.h"
#include "pages/notes/NotepadTextView.h"
#include "pages/notes/SpellChecker.h"
#include "pages/text/MarkdownText.h"
#include "support/TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDir>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QtQml/qqmlextensionplugin.h>

// The QML modules are linked in statically. These lines refer to each module's plugin so that the
// linker keeps it; without them the imports of the notepad's component would not resolve at run
// time.
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_LayoutPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_NotesPlugin)

class TestNotepad : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase once, and init and cleanup around each test and each of its data
    // rows. A slot whose name ends in _data only fills the table for the test of the same name.
    void initTestCase();
    void init();
    void cleanup();

    void typingAndInputMethod();
    void returnContinuesLists_data();
    void returnContinuesLists();
    void emDashIsOneInsertion();
    void emphasisShortcuts_data();
    void emphasisShortcuts();
    void readOnlyLeavesShortcutsAlone();
    void tabAndBacktab_data();
    void tabAndBacktab();
    void backtabWithoutAnEditMovesFocusBack_data();
    void backtabWithoutAnEditMovesFocusBack();
    void toggleListOnThreeLines();
    void deleteKeys_data();
    void deleteKeys();
    void smartPaste_data();
    void smartPaste();
    void smartDelete_data();
    void smartDelete();
    void caretSkipsHiddenText_data();
    void caretSkipsHiddenText();
    void selectionCrossesHiddenMarkers();
    void checkboxClick_data();
    void checkboxClick();
    void pointingHandOverCheckbox();
    void linkClicks_data();
    void linkClicks();
    void ownLineBreaksKept_data();
    void ownLineBreaksKept();
    void hostBinding();
    void aWholeNoteOpensAtItsStart_data();
    void aWholeNoteOpensAtItsStart();
    void readOnlyKeepsTextAndStyles();
    void placeholderOnlyWhileEmpty();
    void accentCaretInTheColumn();
    void caretFollowsTheLinesIndent_data();
    void caretFollowsTheLinesIndent();
    void findBar();
    void focusOnAppear_data();
    void focusOnAppear();
    void scrollBar();
    void backToTheTopShowsTheSpaceAbove_data();
    void backToTheTopShowsTheSpaceAbove();
    void pageKeysMoveTheCaretAndTheView_data();
    void pageKeysMoveTheCaretAndTheView();
    void pageKeysStopAtTheEnds_data();
    void pageKeysStopAtTheEnds();
    void theCaretGoesUpAsTheBottomPaddingGrows_data();
    void theCaretGoesUpAsTheBottomPaddingGrows();
    void theCaretStaysAboveTheBottomPadding_data();
    void theCaretStaysAboveTheBottomPadding();
    void misspeltWordsUnderlined_data();
    void misspeltWordsUnderlined();
    void misspeltWordsShowTheirLine();
    void typedWordsChecked();
    void checkedOnceTheDictionaryIsIn();
    void spellingMenu_data();
    void spellingMenu();
    void renders();

private:
    void load(const QString &text, bool editable = true);
    void setCaret(int position);
    void type(const QString &typed);
    // Read from the view and not from the document, because the two differ: the view gives back
    // the note's own line breaks, while the document's plain text has "\n" for each of them.
    QString text() const { return m_view->text(); }
    QTextDocument *document() const { return m_view->document(); }
    // Both report whether the text changed, so a negated call shows that no further text step was
    // left to take.
    bool undo();
    bool redo();
    QPointF scenePoint(QPointF documentPoint) const;
    QPointF charCentre(int position) const;
    QRectF checkbox(int blockNumber) const;
    QRectF caretRect() const;
    QObject *flickable() const;
    double contentY() const { return flickable()->property("contentY").toDouble(); }
    double lastContentY() const;
    void save(const QString &name);
    // The small dictionary's checker for the notepad; its learnt words go to a fresh file.
    void useTestDictionary();
    QStringList underlined(int blockNumber) const;
    QStringList menuTexts(QObject *menu) const;
    QQuickItem *menuItem(QObject *menu, const QString &text) const;
    // Whether the menu's items stand one below the other yet.
    bool laidOut(QObject *menu) const;

    QQmlEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
    // Owned by the test and replaced by each load. The edit item, the view and the document live
    // inside it, so pointers taken from them before a load must not be used after it.
    QQuickItem *m_notepad = nullptr;
    QQuickItem *m_edit = nullptr;
    NotepadTextView *m_view = nullptr;
    // Made anew by each load, once the note is in place, so its count starts at zero with the
    // first edit of the test.
    std::unique_ptr<QSignalSpy> m_spy;
    QList<QUrl> m_opened;
    QDir m_out{QStringLiteral(KESTRO_PAGE_RENDERS_DIR)};
    QTemporaryDir m_words;
    // The view is handed a bare pointer; the ownership stays here.
    std::unique_ptr<SpellChecker> m_checker;
};

// One window serves all tests, and each test puts its own notepad into it. The fonts come first
// because carets, line heights and the checkbox are measured with them.
void TestNotepad::initTestCase()
{
    QVERIFY(Design::loadFonts());
    QVERIFY(m_out.mkpath(QStringLiteral(".")));
    m_engine = new QQmlEngine(this);
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_window = new QQuickWindow;
    m_window->resize(900, 640);
    m_window->setColor(Tokens::BG::window());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestNotepad::init()
{
    // Qt Test drops these patterns when a test function ends, so the call belongs here and not in
    // initTestCase. The pattern matches any warning at all.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // Tests that load nothing themselves start from this empty, editable notepad.
    load(QString());
}

void TestNotepad::useTestDictionary()
{
    QVERIFY(m_words.isValid());
    const QString aff = m_words.filePath(QStringLiteral("words.aff"));
    const QString dic = m_words.filePath(QStringLiteral("words.dic"));
    QFile affFile(aff);
    QVERIFY(affFile.open(QIODevice::WriteOnly));
    affFile.write("SET UTF-8\nTRY esiarntolcdugmphbyfvkwz'\n");
    affFile.close();
    QFile dicFile(dic);
    QVERIFY(dicFile.open(QIODevice::WriteOnly));
    // The first line is the number of words, then comes one word a line. Change the number along
    // with the list.
    dicFile.write("7\nhello\nworld\nnotes\nsee\nroom\nthe\nof\n");
    dicFile.close();
    // The folder is shared by all tests, so a word learnt in one row, such as "wrld", would
    // otherwise count as correct in the next.
    QFile::remove(m_words.filePath(QStringLiteral("learnt.txt")));
    m_checker = std::make_unique<SpellChecker>(SpellChecker::Dictionary{aff, dic},
                                               m_words.filePath(QStringLiteral("learnt.txt")));
    m_view->setSpellChecker(m_checker.get());
}

// Reads the formats laid over the block's layout, not the character formats stored in the
// document, since the highlighter puts its underlines there. The ranges count from the start of
// the block, which is why they can cut the words from the block's text.
QStringList TestNotepad::underlined(int blockNumber) const
{
    QStringList words;
    const QTextBlock block = document()->findBlockByNumber(blockNumber);
    for (const QTextLayout::FormatRange &range : block.layout()->formats())
        if (NotepadHighlighter::isMisspelling(range.format))
            words.append(block.text().mid(range.start, range.length));
    return words;
}

QStringList TestNotepad::menuTexts(QObject *menu) const
{
    QStringList texts;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
        // An item without a text, such as a separator, gives an empty string, so an index in the
        // list is still an index in the menu.
        texts << (item ? item->property("text").toString() : QString());
    }
    return texts;
}

QQuickItem *TestNotepad::menuItem(QObject *menu, const QString &text) const
{
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
        if (item && item->property("text").toString() == text)
            return item;
    }
    return nullptr;
}

// Until the menu has placed its items they overlap, and a click meant for one would land on
// another. Each item has to start at or below the bottom of the one before; the first one passes
// because bottom starts at -1.
bool TestNotepad::laidOut(QObject *menu) const
{
    double bottom = -1;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
        if (!item || item->y() < bottom)
            return false;
        bottom = item->y() + item->height();
    }
    return true;
}

void TestNotepad::cleanup()
{
    delete m_notepad;
    // load deletes the pointer too, so it must not be left pointing at the item just destroyed.
    // Deleting null does nothing.
    m_notepad = nullptr;
}

void TestNotepad::load(const QString &text, bool editable)
{
    // The old notepad takes its undo history and its recorded links with it, so a test that loads
    // twice begins its second half afresh.
    delete m_notepad;
    m_opened.clear();
    QQmlComponent component(m_engine);
    component.setData("import QtQuick\nimport Kestro.Pages.Notes\nMarkdownNotepad {}", QUrl());
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    // The text is given as an initial property, so the note is there when the component is
    // completed. Setting the property later takes the other path, the one hostBinding and
    // aWholeNoteOpensAtItsStart check.
    m_notepad = qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{QStringLiteral("text"), text}, {QStringLiteral("editable"), editable}}));
    QVERIFY2(m_notepad, qPrintable(component.errorString()));
    m_notepad->setParentItem(m_window->contentItem());
    m_notepad->setSize(m_window->size());
    m_edit = m_notepad->findChild<QQuickItem *>(QStringLiteral("notepadEdit"));
    m_view = m_notepad->findChild<NotepadTextView *>(QStringLiteral("notepadView"));
    QVERIFY(m_edit && m_view);
    // Takes the place of the real opening of addresses: links are noted in m_opened and no browser
    // starts.
    m_view->openUrl = [this](const QUrl &url) { m_opened.append(url); };
    // What the Notes tab would hear: the notepad's own signal.
    m_spy = std::make_unique<QSignalSpy>(m_notepad, SIGNAL(edited(QString)));
    // Keys are sent to the window, which passes them to the item with the active focus, so the
    // editor must have it before a test types.
    m_edit->forceActiveFocus();
    QTRY_VERIFY(m_edit->hasActiveFocus());
}

void TestNotepad::setCaret(int position)
{
    m_edit->setProperty("cursorPosition", position);
}

// Sends real key clicks to whichever item has the focus, so it also types into the find field.
// Each character goes through Latin-1, so text beyond that needs another way in, such as an input
// method event.
void TestNotepad::type(const QString &typed)
{
    for (const QChar c : typed)
        QTest::keyClick(m_window, c.toLatin1());
}

bool TestNotepad::undo()
{
    const QString before = text();
    QTest::keySequence(m_window, QKeySequence::Undo);
    return text() != before;
}

bool TestNotepad::redo()
{
    const QString before = text();
    QTest::keySequence(m_window, QKeySequence::Redo);
    return text() != before;
}

// Document positions leave out the editor's padding, so it is added before the point is mapped to
// the window.
QPointF TestNotepad::scenePoint(QPointF documentPoint) const
{
    const QPointF padding(m_edit->property("leftPadding").toReal(), m_edit->property("topPadding").toReal());
    return m_edit->mapToScene(documentPoint + padding);
}

// Takes the caret's place before and after the character and goes to the middle between them. Both
// must lie on the same line, so this does not work for a character at the end of a wrapped line or
// for a line break.
QPointF TestNotepad::charCentre(int position) const
{
    QRectF rect;
    QMetaObject::invokeMethod(m_edit, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position));
    QRectF next;
    QMetaObject::invokeMethod(m_edit, "positionToRectangle", Q_RETURN_ARG(QRectF, next), Q_ARG(int, position + 1));
    return m_edit->mapToScene(QPointF((rect.x() + next.x()) / 2, rect.center().y()));
}

// Works out again where the view draws the box, so the figures have to agree with the view's own.
// The box is centred in a slot 20 wide, so its centre is 10 to the right of the item's indent
// whatever its side, and half a capital's height above the baseline.
QRectF TestNotepad::checkbox(int blockNumber) const
{
    const QTextBlock block = document()->findBlockByNumber(blockNumber);
    // Called for its effect, not its result: it makes the document lay the block out, so that the
    // line and its position below are up to date.
    document()->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineAt(0);
    const double baseline = block.layout()->position().y() + line.y() + line.ascent();
    const double side = Tokens::scaled(12) + 2;
    const double col = MarkdownText::listDepth(block.text()) * NotepadStyle::indent();
    const double cap = QFontMetricsF(NotepadStyle::bodyFont()).capHeight();
    const QPointF topLeft = scenePoint(QPointF(col + (20 - side) / 2, baseline - cap / 2 - side / 2));
    return {topLeft, QSizeF(side, side)};
}

// Given in the editor's own coordinates, which the scrolling tests compare directly with the
// view's contentY.
QRectF TestNotepad::caretRect() const
{
    return m_edit->property("cursorRectangle").toRectF();
}

// The editor sits in the flickable's content item, hence two parents up. Gives null if that
// nesting changes, and callers that use the result without a check would then crash.
QObject *TestNotepad::flickable() const
{
    QObject *flick = m_edit->parentItem()->parentItem();
    return flick && flick->inherits("QQuickFlickable") ? flick : nullptr;
}

// How far the note scrolls at most: its end, the space below the last line with it, shows.
double TestNotepad::lastContentY() const
{
    QObject *flick = flickable();
    return flick->property("contentHeight").toDouble() - flick->property("height").toDouble();
}

void TestNotepad::typingAndInputMethod()
{
    type(QStringLiteral("ab"));
    QCOMPARE(text(), QStringLiteral("ab"));
    // One signal for each key, and the last one carries the whole text, not the character typed.
    QCOMPARE(m_spy->count(), 2);
    QCOMPARE(m_spy->last().at(0).toString(), QStringLiteral("ab"));

    // A preedit is shown but never reaches the notes; the commit does.
    QInputMethodEvent preedit(QStringLiteral("e"), {});
    QCoreApplication::sendEvent(m_edit, &preedit);
    QCOMPARE(text(), QStringLiteral("ab"));
    QCOMPARE(m_spy->count(), 2);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e9"));
    QCoreApplication::sendEvent(m_edit, &commit);
    QCOMPARE(text(), QStringLiteral("ab\u00e9"));
    QCOMPARE(m_spy->last().at(0).toString(), QStringLiteral("ab\u00e9"));

    // Typing that turns a line into a heading restyles it, and one undo takes back both.
    load(QStringLiteral("title"));
    setCaret(0);
    type(QStringLiteral("# "));
    QCOMPARE(text(), QStringLiteral("# title"));
    QCOMPARE(document()->firstBlock().blockFormat().lineHeight(), 32.0);
    QVERIFY(undo());
    // Compares the whole paragraph format, not the line height alone, so nothing of the heading's
    // style may be left behind.
    QCOMPARE(document()->firstBlock().blockFormat(), NotepadStyle::baseParagraph());
    QVERIFY(redo());
    QCOMPARE(text(), QStringLiteral("# title"));
}

// The rules in numbers: a bullet is repeated, 12 becomes 13, and a ticked task is followed by an
// unticked one. Return on an item without text takes its marker away and adds no line, so "- a\n-
// " becomes "- a\n".
void TestNotepad::returnContinuesLists_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addRow("bullet") << "- a"
                            << "- a\n- ";
    QTest::addRow("number") << "12. x"
                            << "12. x\n13. ";
    QTest::addRow("task") << "- [x] a"
                          << "- [x] a\n- [ ] ";
    QTest::addRow("empty item ends the list") << "- a\n- "
                                              << "- a\n";
    QTest::addRow("plain") << "p"
                           << "p\n";
}

void TestNotepad::returnContinuesLists()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    load(before);
    setCaret(int(before.size()));
    QTest::keyClick(m_window, Qt::Key_Return);
    QCOMPARE(text(), after);
    QCOMPARE(m_edit->property("cursorPosition").toInt(), int(after.size()));
    QCOMPARE(m_spy->last().at(0).toString(), after);
    QVERIFY(undo());
    QCOMPARE(text(), before);
    // The line break and the new marker must be one undo step. If they were two, this second undo
    // would still find something to change.
    QVERIFY(!undo());
    QVERIFY(redo());
    QCOMPARE(text(), after);
}

void TestNotepad::emDashIsOneInsertion()
{
    load(QStringLiteral("a --"));
    setCaret(4);
    QTest::keyClick(m_window, Qt::Key_Space);
    QCOMPARE(text(), QStringLiteral("a \u2014 "));
    // The caret stays at 4 because two hyphens became one dash and a space was added: "a --" and
    // the new text are both four characters long.
    QCOMPARE(m_edit->property("cursorPosition").toInt(), 4);
    QVERIFY(undo());
    // One undo takes back the dash and the space together and leaves the hyphens as they were
    // typed.
    QCOMPARE(text(), QStringLiteral("a --"));
    QVERIFY(!undo());
}

void TestNotepad::emphasisShortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addRow("bold a word") << int(Qt::Key_B) << "**" << 2 << 6;
    QTest::addRow("italic a word") << int(Qt::Key_I) << "*" << 2 << 6;
    QTest::addRow("code a word") << int(Qt::Key_E) << "`" << 2 << 6;
    // An empty range: the markers go in at the caret with no text between them.
    QTest::addRow("bold at a caret") << int(Qt::Key_B) << "**" << 7 << 7;
}

void TestNotepad::emphasisShortcuts()
{
    QFETCH(int, key);
    QFETCH(QString, marker);
    QFETCH(int, start);
    QFETCH(int, end);
    const QString before = QStringLiteral("a word b");
    load(before);
    QMetaObject::invokeMethod(m_edit, "select", Q_ARG(int, start), Q_ARG(int, end));
    QTest::keyClick(m_window, Qt::Key(key), Qt::ControlModifier);
    // The expected text and selection come from the same helper, so this test checks that each
    // shortcut reaches it with the right marker and that the editor applies the answer. What wrap
    // itself decides is not tested here.
    const MarkdownText::Edit edit = MarkdownText::wrap(before, {start, end - start}, marker);
    QString expected = before;
    expected.replace(edit.range.location, edit.range.length, edit.replacement);
    QCOMPARE(text(), expected);
    QCOMPARE(m_edit->property("selectionStart").toInt(), edit.selection.location);
    QCOMPARE(m_edit->property("selectionEnd").toInt(), edit.selection.end());
    // Both markers and whatever they replaced must go back in a single step.
    QVERIFY(undo());
    QCOMPARE(text(), before);
}

// Tries an emphasis shortcut, Return and a list shortcut in turn; in read-only notes each must
// leave the text alone and send no signal.
void TestNotepad::readOnlyLeavesShortcutsAlone()
{
    load(QStringLiteral("a word"), false);
    QMetaObject::invokeMethod(m_edit, "select", Q_ARG(int, 2), Q_ARG(int, 6));
    QTest::keyClick(m_window, Qt::Key_E, Qt::ControlModifier);
    QTest::keyClick(m_window, Qt::Key_Return);
    QTest::keyClick(m_window, Qt::Key_8, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(text(), QStringLiteral("a word"));
    QCOMPARE(m_spy->count(), 0);
}

void TestNotepad::tabAndBacktab_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<bool>("outdent");
    QTest::addRow("bullet indents") << "- a" << 3 << false;
    QTest::addRow("nested bullet outdents") << "    - a" << 7 << true;
    QTest::addRow("plain takes a tab") << "x" << 1 << false;
}

void TestNotepad::tabAndBacktab()
{
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(bool, outdent);
    load(before);
    setCaret(caret);
    if (outdent)
        QTest::keyClick(m_window, Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::keyClick(m_window, Qt::Key_Tab);
    const auto indented = MarkdownText::indent(before, outdent);
    // A list line changes its indent and a plain line takes a tab character. The tab is expected
    // at the end of the line, which holds because that row puts its caret there.
    const QString expected = indented && MarkdownText::classify(before).isList() ? *indented : before + u'\t';
    QCOMPARE(text(), expected);
    // The caret follows its text, and the focus stays in the editor.
    QCOMPARE(m_edit->property("cursorPosition").toInt(), caret + int(expected.size() - before.size()));
    QVERIFY(m_edit->hasActiveFocus());
}

void TestNotepad::backtabWithoutAnEditMovesFocusBack_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("caret");
    QTest::addRow("plain line") << "x" << 1;
    QTest::addRow("a list line at the top level") << "- a" << 3;
}

// Where there is nothing to outdent, the editor leaves the key alone and it moves the focus back
// as in any form. Tab is different: in the notes it edits, which is why only the way back is free.
void TestNotepad::backtabWithoutAnEditMovesFocusBack()
{
    QFETCH(QString, line);
    QFETCH(int, caret);
    load(line);
    // A field before the notes in the window's focus chain.
    QQmlComponent component(m_engine);
    component.setData("import QtQuick\nTextInput { activeFocusOnTab: true; width: 50; height: 20 }", QUrl());
    std::unique_ptr<QQuickItem> field(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY(field);
    field->setParentItem(m_window->contentItem());
    // The focus chain follows the order of siblings, so the field has to stand before the notepad
    // for Backtab to reach it.
    field->stackBefore(m_notepad);
    m_edit->forceActiveFocus();
    setCaret(caret);
    QTest::keyClick(m_window, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(text(), line);
    QVERIFY(field->hasActiveFocus());
    QVERIFY(!m_edit->hasActiveFocus());
    QCOMPARE(m_spy->count(), 0);
    // Tab comes back into the notes.
    QTest::keyClick(m_window, Qt::Key_Tab);
    QVERIFY(m_edit->hasActiveFocus());
    QCOMPARE(text(), line);
}

void TestNotepad::toggleListOnThreeLines()
{
    const QString before = QStringLiteral("one\ntwo\nthree");
    load(before);
    QMetaObject::invokeMethod(m_edit, "select", Q_ARG(int, 0), Q_ARG(int, int(before.size())));
    QTest::keyClick(m_window, Qt::Key_8, Qt::ControlModifier | Qt::ShiftModifier);
    // All three lines are toggled together from one list of strings, and the single undo below
    // must bring all of them back.
    const QString expected = MarkdownText::toggleList(before.split(u'\n'), false).join(u'\n');
    QCOMPARE(text(), expected);
    QCOMPARE(m_edit->property("selectionStart").toInt(), 0);
    QCOMPARE(m_edit->property("selectionEnd").toInt(), int(expected.size()));
    QVERIFY(undo());
    QCOMPARE(text(), before);

    // With a caret, the numbered toggle leaves the caret at the end of the new line.
    setCaret(1);
    QTest::keyClick(m_window, Qt::Key_7, Qt::ControlModifier | Qt::ShiftModifier);
    const QString numbered = MarkdownText::toggleList({QStringLiteral("one")}, true).first();
    // The numbered line must be followed by a line break: with only a caret, the toggle touches
    // the caret's line and leaves the other two.
    QVERIFY(text().startsWith(numbered + u'\n'));
    QCOMPARE(m_edit->property("cursorPosition").toInt(), int(numbered.size()));
}

// Joining a line to the one above drops its hidden marker, so "a" and "- [ ] b" give "ab". A rule
// is kept, since its dashes are its content. Ctrl+Backspace removes a word and
// Ctrl+Shift+Backspace the whole item's text, but both stop after "- ".
void TestNotepad::deleteKeys_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("caretAfter");
    const int none = int(Qt::NoModifier);
    const int ctrl = int(Qt::ControlModifier);
    const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::addRow("forward delete joins a task's text") << "a\n- [ ] b" << 1 << int(Qt::Key_Delete) << none << "ab" << 1;
    QTest::addRow("forward delete before a plain line") << "a\nb" << 1 << int(Qt::Key_Delete) << none << "ab" << 1;
    QTest::addRow("forward delete before a rule") << "a\n---" << 1 << int(Qt::Key_Delete) << none << "a---" << 1;
    QTest::addRow("delete at the start of the text") << "abc" << 0 << int(Qt::Key_Backspace) << none << "abc" << 0;
    QTest::addRow("ctrl+backspace keeps the marker")
        << "- one two" << 9 << int(Qt::Key_Backspace) << ctrl << "- one " << 6;
    QTest::addRow("ctrl+shift+backspace keeps the marker")
        << "- one two" << 9 << int(Qt::Key_Backspace) << ctrlShift << "- " << 2;
}

void TestNotepad::deleteKeys()
{
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, after);
    QFETCH(int, caretAfter);
    load(before);
    setCaret(caret);
    QTest::keyClick(m_window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(text(), after);
    QCOMPARE(m_edit->property("cursorPosition").toInt(), caretAfter);
    if (after != before) {
        QVERIFY(undo());
        QCOMPARE(text(), before);
    } else {
        // With nothing deleted there is no step to undo; what counts then is that the host hears
        // of no edit.
        QCOMPARE(m_spy->count(), 0);
    }
}

// A word is pasted with the spaces it needs to stand apart, and none where there is one already or
// where punctuation is pasted. The caret ends after the pasted word and before a space added
// behind it: "thebrown" with the caret at 3 becomes "the quick brown" with the caret at 9.
void TestNotepad::smartPaste_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("caret");
    QTest::addRow("after a word") << "the brown" << 3 << 3 << "quick"
                                  << "the quick brown" << 9;
    QTest::addRow("before a word") << "the brown" << 4 << 4 << "quick"
                                   << "the quick brown" << 9;
    QTest::addRow("between two words") << "thebrown" << 3 << 3 << "quick"
                                       << "the quick brown" << 9;
    QTest::addRow("in place of a selection") << "the slow brown" << 4 << 8 << "quick"
                                             << "the quick brown" << 9;
    QTest::addRow("after a list marker") << "- brown" << 2 << 2 << "quick"
                                         << "- quick brown" << 7;
    QTest::addRow("between spaces stays") << "the  brown" << 4 << 4 << "quick"
                                          << "the quick brown" << 9;
    QTest::addRow("text with its own spaces stays") << "the brown" << 3 << 3 << " quick"
                                                    << "the quick brown" << 9;
    QTest::addRow("punctuation stays") << "the brown" << 3 << 3 << ","
                                       << "the, brown" << 4;
}

void TestNotepad::smartPaste()
{
    QFETCH(QString, before);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, clipboard);
    QFETCH(QString, after);
    QFETCH(int, caret);
    load(before);
    QGuiApplication::clipboard()->setText(clipboard);
    // Where start and end are equal this only places the caret; otherwise the paste replaces the
    // selection.
    QMetaObject::invokeMethod(m_edit, "select", Q_ARG(int, start), Q_ARG(int, end));
    QTest::keySequence(m_window, QKeySequence::Paste);
    QCOMPARE(text(), after);
    QCOMPARE(m_edit->property("cursorPosition").toInt(), caret);
    // The pasted text, the added spaces and the removal of a selection are one step.
    QVERIFY(undo());
    QCOMPARE(text(), before);
}

// Deleting whole words takes one neighbouring space along, so "the quick brown" gives "the brown"
// with a single space. It is the space after at the start of a text or list item, and the one
// before at the end or ahead of a full stop. Part of a word, or a selection that already holds its
// space, takes no more.
void TestNotepad::smartDelete_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("key"); // a delete key, or 0 for Cut
    QTest::addColumn<QString>("after");
    const int backspace = int(Qt::Key_Backspace);
    QTest::addRow("a word between words") << "the quick brown" << 4 << 9 << backspace << "the brown";
    QTest::addRow("forward delete") << "the quick brown" << 4 << 9 << int(Qt::Key_Delete) << "the brown";
    QTest::addRow("cut") << "the quick brown" << 4 << 9 << 0 << "the brown";
    QTest::addRow("the first word") << "quick brown" << 0 << 5 << backspace << "brown";
    QTest::addRow("the last word") << "the quick" << 4 << 9 << backspace << "the";
    QTest::addRow("before a full stop") << "the quick." << 4 << 9 << backspace << "the.";
    QTest::addRow("the first word of a list item") << "- quick brown" << 2 << 7 << backspace << "- brown";
    QTest::addRow("two words") << "a quick brown fox" << 2 << 13 << backspace << "a fox";
    QTest::addRow("part of a word") << "the quick brown" << 4 << 7 << backspace << "the ck brown";
    QTest::addRow("a word with its space") << "the quick brown" << 4 << 10 << backspace << "the brown";
}

void TestNotepad::smartDelete()
{
    QFETCH(QString, before);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, key);
    QFETCH(QString, after);
    load(before);
    // Emptied first, so the check after a cut cannot pass on what an earlier test left there.
    QGuiApplication::clipboard()->clear();
    QMetaObject::invokeMethod(m_edit, "select", Q_ARG(int, start), Q_ARG(int, end));
    if (key == 0)
        QTest::keySequence(m_window, QKeySequence::Cut);
    else
        QTest::keyClick(m_window, Qt::Key(key));
    QCOMPARE(text(), after);
    // A cut keeps only what was selected.
    if (key == 0)
        QCOMPARE(QGuiApplication::clipboard()->text(), before.mid(start, end - start));
    // The extra space comes back in the same step as the selected text.
    QVERIFY(undo());
    QCOMPARE(text(), before);
}

// The positions count hidden characters. In "a**bc**" the two asterisks are at 1 and 2 and "b" at
// 3, so one step right from 1 ends at 4. In "x\n## y" the second line starts at 2 and its marker
// takes three characters, so the caret lands at 5.
void TestNotepad::caretSkipsHiddenText_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    QTest::addRow("left after a bullet goes to the line above") << "a\n- b" << 4 << int(Qt::Key_Left) << 1;
    QTest::addRow("left on the first line stays") << "- b" << 2 << int(Qt::Key_Left) << 2;
    QTest::addRow("right crosses ** and a character") << "a**bc**" << 1 << int(Qt::Key_Right) << 4;
    QTest::addRow("down into a heading lands after its marker") << "x\n## y" << 0 << int(Qt::Key_Down) << 5;
}

void TestNotepad::caretSkipsHiddenText()
{
    QFETCH(QString, line);
    QFETCH(int, caret);
    QFETCH(int, key);
    QFETCH(int, expected);
    load(line);
    setCaret(caret);
    // Makes sure that the starting position is one the caret may hold. If it were moved away from
    // there, the key below would start from somewhere else.
    QCOMPARE(m_edit->property("cursorPosition").toInt(), caret);
    QTest::keyClick(m_window, Qt::Key(key));
    QCOMPARE(m_edit->property("cursorPosition").toInt(), expected);
}

void TestNotepad::selectionCrossesHiddenMarkers()
{
    load(QStringLiteral("a **b** c"));
    setCaret(1);
    // With Shift held, the caret counts hidden characters too. Two presses from 1 reach 3, between
    // the two asterisks, where a plain Right would not stop.
    QTest::keyClick(m_window, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(m_window, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(m_edit->property("selectionStart").toInt(), 1);
    QCOMPARE(m_edit->property("selectionEnd").toInt(), 3);

    // A drag from the first character to the last selects across the hidden asterisks.
    const QPoint from = charCentre(0).toPoint() - QPoint(3, 0);
    const QPoint to = charCentre(8).toPoint() + QPoint(3, 0);
    QTest::mousePress(m_window, Qt::LeftButton, {}, from);
    // A step in between, so that the editor sees a drag and not only a press and a release far
    // apart.
    QTest::mouseMove(m_window, (from + to) / 2);
    QTest::mouseMove(m_window, to);
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, to);
    QCOMPARE(m_edit->property("selectionStart").toInt(), 0);
    QCOMPARE(m_edit->property("selectionEnd").toInt(), 9);
    QCOMPARE(text(), QStringLiteral("a **b** c"));
}

void TestNotepad::checkboxClick_data()
{
    QTest::addColumn<QPointF>("offset"); // from the box's centre
    QTest::addRow("on the box") << QPointF(0, 0);
    // Half the box's side plus 3.5 puts the click outside the box but still within the 4-point
    // margin that belongs to it.
    QTest::addRow("4 points left of it") << QPointF(-(Tokens::scaled(12) + 2) / 2 - 3.5, 0);
}

void TestNotepad::checkboxClick()
{
    QFETCH(QPointF, offset);
    load(QStringLiteral("- [ ] task\nsecond"));
    // The second line starts at 11, so 14 is inside "second". Ticking swaps one character for
    // another and leaves the length alone, so the caret must still be at 14 afterwards.
    setCaret(14);
    const QPointF centre = checkbox(0).center() + offset;
    QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
    QCOMPARE(text(), QStringLiteral("- [x] task\nsecond"));
    QCOMPARE(m_edit->property("cursorPosition").toInt(), 14);
    QVERIFY(undo());
    QCOMPARE(text(), QStringLiteral("- [ ] task\nsecond"));
}

void TestNotepad::pointingHandOverCheckbox()
{
    load(QStringLiteral("- [ ] task\nplain"));
    const Qt::CursorShape text = m_edit->cursor().shape();
    QCOMPARE(text, Qt::IBeamCursor);
    // Position 8 is in "task", on the same line as the box: the hand must show over the box, not
    // over the whole line.
    QTest::mouseMove(m_window, charCentre(8).toPoint());
    QCOMPARE(m_edit->cursor().shape(), text);
    // On the box and within its 4-point margin, and back to the text.
    QTest::mouseMove(m_window, checkbox(0).center().toPoint());
    QCOMPARE(m_edit->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(m_window, (checkbox(0).center() - QPointF((Tokens::scaled(12) + 2) / 2 + 3.5, 0)).toPoint());
    QCOMPARE(m_edit->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(m_window, charCentre(12).toPoint());
    QCOMPARE(m_edit->cursor().shape(), text);

    // Read-only notes have no button there.
    load(QStringLiteral("- [ ] task"), false);
    // The shape is compared with what it was before the mouse came, so the test does not depend on
    // which cursor read-only notes use.
    const Qt::CursorShape readOnly = m_edit->cursor().shape();
    QTest::mouseMove(m_window, checkbox(0).center().toPoint());
    QCOMPARE(m_edit->cursor().shape(), readOnly);
}

// In editable notes a plain click places the caret and Ctrl opens the link; in read-only notes a
// plain click is enough. An address with another scheme, such as x or file, is not opened, and the
// log line names its scheme alone.
void TestNotepad::linkClicks_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("logged");
    const int ctrl = int(Qt::ControlModifier);
    const int none = int(Qt::NoModifier);
    QTest::addRow("ctrl+click on https") << "[site](https://example.com/a)" << true << ctrl << "https://example.com/a"
                                         << "";
    QTest::addRow("plain click in editable notes") << "[site](https://example.com/a)" << true << none << ""
                                                   << "";
    QTest::addRow("plain click in read-only notes")
        << "[site](https://example.com/a)" << false << none << "https://example.com/a"
        << "";
    QTest::addRow("bare address") << "see https://example.com/b" << true << ctrl << "https://example.com/b"
                                  << "";
    QTest::addRow("x:y is not opened") << "[site](x:y)" << true << ctrl << ""
                                       << "link not opened: x";
    QTest::addRow("file is not opened") << "[site](file:///etc/hosts)" << true << ctrl << ""
                                        << "link not opened: file";
}

void TestNotepad::linkClicks()
{
    QFETCH(QString, line);
    QFETCH(bool, editable);
    QFETCH(int, modifiers);
    QFETCH(QString, opened);
    QFETCH(QString, logged);
    load(line, editable);
    // A point on the visible text: the second letter of the label for a link in brackets,
    // otherwise the middle of the address.
    const int target = line.startsWith(u'[') ? 2 : int(line.indexOf(QLatin1String("example")));
    LogCapture log;
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::KeyboardModifiers(modifiers), charCentre(target).toPoint());
    QCOMPARE(m_opened.isEmpty() ? QString() : m_opened.first().toString(), opened);
    // Checked besides the address itself, so a link opened twice by one click fails.
    QCOMPARE(m_opened.size(), opened.isEmpty() ? 0 : 1);
    if (!logged.isEmpty())
        QCOMPARE(log.messages(QStringLiteral("notes")), QStringList{logged});
    QCOMPARE(text(), line);
}

void TestNotepad::ownLineBreaksKept_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("key"); // or 0 to type "x"
    QTest::addColumn<QString>("after");
    // Holds four kinds of break. In the editor each counts as one position, "\r\n" too, so "two"
    // starts at 4, "three" ends at 13 and the text ends at 23.
    const QString mixed = QStringLiteral("one\r\ntwo\rthree\u2029four\nfive");
    QTest::addRow("typing in one line") << mixed << 13 << 0 << "one\r\ntwo\rthreex\u2029four\nfive";
    QTest::addRow("typing in the last line") << mixed << 23 << 0 << "one\r\ntwo\rthree\u2029four\nfivex";
    QTest::addRow("a new line takes its line's break")
        << mixed << 3 << int(Qt::Key_Return) << "one\r\n\r\ntwo\rthree\u2029four\nfive";
    QTest::addRow("a new last line takes the last break") << "a\r\nb" << 3 << int(Qt::Key_Return) << "a\r\nb\r\n";
    QTest::addRow("joining two lines drops one break")
        << mixed << 8 << int(Qt::Key_Backspace) << "one\r\ntwothree\u2029four\nfive";
    QTest::addRow("a list continued") << "- a\r\n- b" << 3 << int(Qt::Key_Return) << "- a\r\n- \r\n- b";
    // "\r" right before "\n" would read as one break and lose the emptied line.
    QTest::addRow("a line emptied between a lone CR and a LF") << "a\r \nb" << 3 << int(Qt::Key_Backspace) << "a\r\n\nb";
}

void TestNotepad::ownLineBreaksKept()
{
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(int, key);
    QFETCH(QString, after);
    load(before);
    // Loading alone must not change a single break, otherwise just opening a note would alter it.
    QCOMPARE(text(), before);
    setCaret(caret);
    if (key == 0)
        type(QStringLiteral("x"));
    else
        QTest::keyClick(m_window, Qt::Key(key));
    QCOMPARE(text(), after);
    QCOMPARE(m_spy->last().at(0).toString(), after);
    // What the editor shows, with each break as "\n". Loading the written text again must give the
    // same lines, or a break was written that reads back differently.
    const QString lines = document()->toPlainText();
    // The owner writing back what it heard changes nothing.
    m_notepad->setProperty("text", after);
    QVERIFY(document()->isUndoAvailable());
    // Undo and redo bring back the very breaks.
    QVERIFY(undo());
    // The breaks are not part of the document's own text, so its undo history alone could not
    // restore them; the view has to bring them back along with each step.
    QCOMPARE(text(), before);
    QVERIFY(redo());
    QCOMPARE(text(), after);
    // What was written reads back as the lines that were shown.
    load(after);
    QCOMPARE(document()->toPlainText(), lines);
    QCOMPARE(text(), after);
}

void TestNotepad::hostBinding()
{
    load(QStringLiteral("- a"));
    setCaret(3);
    type(QStringLiteral("b"));
    QCOMPARE(text(), QStringLiteral("- ab"));
    QVERIFY(document()->isUndoAvailable());

    // The owner writing back what it heard changes nothing, the undo history included.
    m_notepad->setProperty("text", QStringLiteral("- ab"));
    QVERIFY(document()->isUndoAvailable());
    QCOMPARE(m_spy->count(), 1);

    // A different string replaces everything and styles it all.
    m_notepad->setProperty("text", QStringLiteral("# new\n- item"));
    QCOMPARE(text(), QStringLiteral("# new\n- item"));
    QCOMPARE(document()->firstBlock().blockFormat().lineHeight(), 32.0);
    QCOMPARE(document()->lastBlock().blockFormat().leftMargin(), 29.0);
    QCOMPARE(m_spy->count(), 1); // the owner's own string isn't echoed back

    // A change of character attributes alone leaves the paragraph formats and the history.
    const int steps = document()->availableUndoSteps();
    QTextCursor cursor(document());
    // Selects "new" through a cursor of its own, past the editor's keys. The document counts this
    // as an undo step, but it must neither restyle the paragraphs nor change the text.
    cursor.setPosition(2);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    QCOMPARE(document()->availableUndoSteps(), steps + 1);
    QCOMPARE(document()->firstBlock().blockFormat().lineHeight(), 32.0);
    QCOMPARE(text(), QStringLiteral("# new\n- item"));
}

// A note set whole, as the notepad is made with it or as its owner hands it another,
// opens at its start: the caret on the first line and the view at the top, wherever the
// caret and the view were.
void TestNotepad::aWholeNoteOpensAtItsStart_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<int>("caret");
    QTest::addRow("made with the note") << QStringLiteral("Agenda") << false << 0;
    // The first two characters are the hidden marker, so the first place the caret may stand is 2.
    QTest::addRow("a heading's marker is skipped") << QStringLiteral("# Agenda") << false << 2;
    QTest::addRow("another note while at the end") << QStringLiteral("Agenda") << true << 0;
}

void TestNotepad::aWholeNoteOpensAtItsStart()
{
    QFETCH(QString, first);
    QFETCH(bool, replaced);
    QFETCH(int, caret);
    QStringList lines{first};
    for (int i = 0; i < 120; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    if (replaced) {
        // The extra first line makes the old text differ from the new one; an equal string would
        // be taken for the owner's write-back and change nothing.
        load(QStringLiteral("an older note\n") + lines.join(u'\n'));
        QTest::keyClick(m_window, Qt::Key_End, Qt::ControlModifier);
        // Makes sure that the view has really left the top, so being back at 0 later means
        // something.
        QTRY_VERIFY(contentY() > 1000);
        m_notepad->setProperty("text", lines.join(u'\n'));
        QCOMPARE(text(), lines.join(u'\n'));
    } else {
        load(lines.join(u'\n'));
    }
    QCOMPARE(m_edit->property("cursorPosition").toInt(), caret);
    // A fixed wait, because the view is at 0 already: a retrying check would pass at once and miss
    // a scroll that comes a little later.
    QTest::qWait(100);
    QCOMPARE(contentY(), 0.0);
    QRectF start;
    QMetaObject::invokeMethod(m_edit, "positionToRectangle", Q_RETURN_ARG(QRectF, start), Q_ARG(int, 0));
    QCOMPARE(caretRect().top(), start.top());
    // Typing goes in at the start, where the caret shows.
    type(QStringLiteral("x"));
    // For the heading, the text up to the caret is "# " and the letter follows it, so nothing was
    // typed in front of the marker.
    QCOMPARE(text().left(caret + 1), first.left(caret) + QStringLiteral("x"));
    QCOMPARE(contentY(), 0.0);
}

void TestNotepad::readOnlyKeepsTextAndStyles()
{
    load(QStringLiteral("# head\n- item"));
    // Switched on the loaded notepad, not given when it is made, so this covers the change while a
    // note is open.
    m_notepad->setProperty("editable", false);
    QCOMPARE(text(), QStringLiteral("# head\n- item"));
    QCOMPARE(document()->firstBlock().blockFormat().lineHeight(), 32.0);
    QCOMPARE(m_edit->property("readOnly").toBool(), true);
    setCaret(text().size());
    type(QStringLiteral("x"));
    QCOMPARE(text(), QStringLiteral("# head\n- item"));
}

void TestNotepad::placeholderOnlyWhileEmpty()
{
    m_notepad->setProperty("placeholder", QStringLiteral("Type your notes"));
    auto *placeholder = m_notepad->findChild<QQuickItem *>(QStringLiteral("notepadPlaceholder"));
    QVERIFY(placeholder);
    QVERIFY(placeholder->isVisible());
    type(QStringLiteral("x"));
    QVERIFY(!placeholder->isVisible());
    QTest::keyClick(m_window, Qt::Key_Backspace);
    QVERIFY(placeholder->isVisible());
}

void TestNotepad::accentCaretInTheColumn()
{
    load(QStringLiteral("text"));
    setCaret(2);
    QQuickItem *caret = nullptr;
    // The caret has no name to look for, so it is recognised among the editor's children by its
    // accent colour. A second child in that colour would confuse this search.
    for (QQuickItem *child : m_edit->childItems())
        if (child->property("color").value<QColor>() == Tokens::Ink::accent())
            caret = child;
    QVERIFY(caret);
    const double columnX = m_edit->mapToScene(QPointF(m_edit->property("leftPadding").toReal(), 0)).x();
    QVERIFY(columnX >= Tokens::Page::leading());
    QVERIFY(m_edit->mapToScene(caret->position()).x() > columnX);
    // A colour keeps its channels as integers, so 0.35 does not come back exactly and a small
    // tolerance is needed.
    QVERIFY(qAbs(m_edit->property("selectionColor").value<QColor>().alphaF() - 0.35) < 0.01);
}

// A marker typed or taken away moves the line's text in or out; the caret drawn
// moves with it, there and then, not at the next key.
void TestNotepad::caretFollowsTheLinesIndent_data()
{
    // One Backspace after "- " or "1. " leaves a line that is no list item, so the text returns to
    // the column's edge. After the Tab that indents a bullet, one Backspace leaves a bullet, which
    // still stands in from the edge.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("backspaces");
    QTest::addColumn<bool>("atTheColumn");
    QTest::addRow("a bullet") << QStringLiteral("- ") << 0 << false;
    QTest::addRow("its marker taken away") << QStringLiteral("- ") << 1 << true;
    QTest::addRow("an indented bullet") << QStringLiteral("- \t") << 0 << false;
    QTest::addRow("its indent taken away") << QStringLiteral("- \t") << 1 << false;
    QTest::addRow("a number") << QStringLiteral("1. ") << 0 << false;
    QTest::addRow("its number taken away") << QStringLiteral("1. ") << 1 << true;
    QTest::addRow("a checkbox") << QStringLiteral("- [ ] ") << 0 << false;
}

void TestNotepad::caretFollowsTheLinesIndent()
{
    QFETCH(QString, typed);
    QFETCH(int, backspaces);
    QFETCH(bool, atTheColumn);
    m_notepad->setProperty("placeholder", QStringLiteral("Type your notes"));
    QQuickItem *caret = nullptr;
    for (QQuickItem *child : m_edit->childItems())
        if (child->property("color").value<QColor>() == Tokens::Ink::accent())
            caret = child;
    QVERIFY(caret);
    for (const QChar c : typed) {
        // The tab has to arrive as the Tab key, because it is meant to indent the list item and
        // not to be inserted as a character.
        if (c == u'\t')
            QTest::keyClick(m_window, Qt::Key_Tab);
        else
            QTest::keyClick(m_window, c.toLatin1());
    }
    for (int i = 0; i < backspaces; ++i)
        QTest::keyClick(m_window, Qt::Key_Backspace);
    // Where the text goes is where a letter typed now lands.
    const double column = m_edit->property("leftPadding").toReal();
    const double textStart = caretRect().x();
    // One pixel of allowance keeps rounding from counting as an indent.
    QCOMPARE(textStart > column + 1, !atTheColumn);
    // Checked without a retry: the drawn caret must already have followed when the key has been
    // handled.
    QCOMPARE(caret->x(), textStart);
    QCOMPARE(caret->y(), caretRect().y());
    auto *placeholder = m_notepad->findChild<QQuickItem *>(QStringLiteral("notepadPlaceholder"));
    // A marker by itself is hidden but it is text, so the placeholder must be gone even though the
    // line looks empty.
    QCOMPARE(placeholder->isVisible(), text().isEmpty());
    // The letter goes where the caret was drawn.
    const int at = m_edit->property("cursorPosition").toInt();
    type(QStringLiteral("x"));
    QRectF letter;
    QMetaObject::invokeMethod(m_edit, "positionToRectangle", Q_RETURN_ARG(QRectF, letter), Q_ARG(int, at));
    QCOMPARE(letter.x(), textStart);
    QCOMPARE(caret->x(), caretRect().x());
}

void TestNotepad::findBar()
{
    load(QStringLiteral("one two one"));
    // The caret stands after the first "one", so the first Return must find the second, at 8 to
    // 11. The next one wraps to 0, and Shift+Return goes backwards from there and wraps to 8
    // again.
    setCaret(4);
    QTest::keySequence(m_window, QKeySequence::Find);
    auto *field = m_notepad->findChild<QQuickItem *>(QStringLiteral("notepadFind"));
    QVERIFY(field);
    QVERIFY(field->isVisible());
    type(QStringLiteral("one"));
    QCOMPARE(field->property("text").toString(), QStringLiteral("one"));
    QTest::keyClick(m_window, Qt::Key_Return);
    QCOMPARE(m_edit->property("selectionStart").toInt(), 8);
    QCOMPARE(m_edit->property("selectionEnd").toInt(), 11);
    QTest::keyClick(m_window, Qt::Key_Return); // wraps around
    QCOMPARE(m_edit->property("selectionStart").toInt(), 0);
    QTest::keyClick(m_window, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(m_edit->property("selectionStart").toInt(), 8);
    QTest::keyClick(m_window, Qt::Key_Escape);
    QVERIFY(!field->isVisible());
    QVERIFY(m_edit->hasActiveFocus());
    // Neither the letters nor the Return keys sent to the find field may have reached the note.
    QCOMPARE(text(), QStringLiteral("one two one"));
}

void TestNotepad::focusOnAppear_data()
{
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("focused");
    QTest::addRow("editable") << true << true;
    QTest::addRow("read-only") << false << false;
}

void TestNotepad::focusOnAppear()
{
    QFETCH(bool, editable);
    QFETCH(bool, focused);
    // load is not used here because it forces the focus into the editor, which is the very thing
    // to be observed.
    delete m_notepad;
    // Gives the focus to the window's content first, so the editor cannot still have it from
    // before.
    m_window->contentItem()->forceActiveFocus();
    QQmlComponent component(m_engine);
    component.setData("import QtQuick\nimport Kestro.Pages.Notes\nMarkdownNotepad {}", QUrl());
    m_notepad = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("focusOnAppear"), true}, {QStringLiteral("editable"), editable}}));
    QVERIFY(m_notepad);
    m_notepad->setParentItem(m_window->contentItem());
    m_edit = m_notepad->findChild<QQuickItem *>(QStringLiteral("notepadEdit"));
    // A plain wait, since the read-only row expects that nothing happens, which a retrying check
    // could not show.
    QTest::qWait(50);
    QCOMPARE(m_edit->hasActiveFocus(), focused);
}

void TestNotepad::scrollBar()
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    load(lines.join(u'\n'));
    setCaret(0);
    auto *bar = m_notepad->findChild<QQuickItem *>(QStringLiteral("notepadScrollBar"));
    QVERIFY(bar);
    QObject *flick = bar->parentItem();
    QVERIFY(flick && flick->inherits("QQuickFlickable"));
    // The size is the share of the note that is in view. With 200 lines it is small enough for a
    // real drag.
    QVERIFY(bar->property("size").toDouble() < 0.2);
    QTRY_VERIFY(bar->property("position").toDouble() < 0.02);
    QCOMPARE(bar->property("orientation").toInt(), int(Qt::Vertical));
    QVERIFY(bar->isVisible());

    // It follows the caret down the note...
    QTest::keyClick(m_window, Qt::Key_End, Qt::ControlModifier);
    QTRY_VERIFY(bar->property("position").toDouble() > 0.8);

    // ... and a drag of its handle moves the note.
    QTest::keyClick(m_window, Qt::Key_Home, Qt::ControlModifier);
    QTRY_VERIFY(bar->property("position").toDouble() < 0.02);
    // At the top of the note the handle lies at the top of the bar, so a point at a twentieth of
    // the bar's height is on it.
    const QPoint handle = bar->mapToScene(QPointF(bar->width() / 2, bar->height() * 0.05)).toPoint();
    const QPoint lower = handle + QPoint(0, int(bar->height() / 2));
    QTest::mousePress(m_window, Qt::LeftButton, {}, handle);
    // A short move first, so that the press turns into a drag before the long one.
    QTest::mouseMove(m_window, handle + QPoint(0, 10));
    QTest::mouseMove(m_window, lower);
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, lower);
    // The handle went down by half the bar, so the note must have moved by nearly half its length;
    // 0.4 leaves room for the distance at which a drag starts.
    QTRY_VERIFY(flick->property("contentY").toDouble() > 0.4 * flick->property("contentHeight").toDouble());
    QVERIFY(bar->property("position").toDouble() > 0.4);
    QCOMPARE(text(), lines.join(u'\n'));
}

// Brought back to the first line, the view shows the space above it, not just the line.
void TestNotepad::backToTheTopShowsTheSpaceAbove_data()
{
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<int>("presses");
    QTest::addRow("Ctrl+Home") << QKeyCombination(Qt::ControlModifier, Qt::Key_Home) << 1;
    // An upper bound, not a count: the loop stops as soon as the caret is on the first line.
    QTest::addRow("Up") << QKeyCombination(Qt::Key_Up) << 200;
}

void TestNotepad::backToTheTopShowsTheSpaceAbove()
{
    QFETCH(QKeyCombination, key);
    QFETCH(int, presses);
    QStringList lines;
    for (int i = 0; i < 120; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    load(lines.join(u'\n'));
    QObject *flick = m_edit->parentItem()->parentItem();
    QVERIFY(flick && flick->inherits("QQuickFlickable"));
    QTest::keyClick(m_window, Qt::Key_End, Qt::ControlModifier);
    QTRY_VERIFY(flick->property("contentY").toDouble() > 1000);

    // Up to the first line.
    const int firstLine = int(lines.first().size());
    // A position up to the length of the first line means that the caret is on it, wherever it
    // stands in the line.
    for (int i = 0; i < presses && m_edit->property("cursorPosition").toInt() > firstLine; ++i)
        QTest::keyClick(m_window, key.key(), key.keyboardModifiers());
    QVERIFY(m_edit->property("cursorPosition").toInt() <= firstLine);
    // The whole padding above the first line shows again.
    QTRY_COMPARE(flick->property("contentY").toDouble(), 0.0);

    // A line further down that comes back into view from above is only scrolled to.
    QTest::keyClick(m_window, Qt::Key_End, Qt::ControlModifier);
    QTRY_VERIFY(flick->property("contentY").toDouble() > 1000);
    QRectF tenth;
    QMetaObject::invokeMethod(m_edit, "positionToRectangle", Q_RETURN_ARG(QRectF, tenth),
                              Q_ARG(int, int(lines.mid(0, 10).join(u'\n').size()) + 1));
    setCaret(int(lines.mid(0, 10).join(u'\n').size()) + 1);
    QTRY_COMPARE(flick->property("contentY").toDouble(), tenth.y());
}

// A page up or down, as in any text editor: the caret goes about a view's height, the note
// scrolls as far with it, so the caret keeps its place on screen, and Shift selects the way.
void TestNotepad::pageKeysMoveTheCaretAndTheView_data()
{
    QTest::addColumn<QKeyCombination>("key");
    QTest::addRow("PageDown") << QKeyCombination(Qt::Key_PageDown);
    QTest::addRow("PageUp") << QKeyCombination(Qt::Key_PageUp);
    QTest::addRow("Shift+PageDown") << QKeyCombination(Qt::ShiftModifier, Qt::Key_PageDown);
    QTest::addRow("Shift+PageUp") << QKeyCombination(Qt::ShiftModifier, Qt::Key_PageUp);
}

void TestNotepad::pageKeysMoveTheCaretAndTheView()
{
    QFETCH(QKeyCombination, key);
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    load(lines.join(u'\n'));
    QVERIFY(flickable());
    const double viewHeight = flickable()->property("height").toDouble();

    // The caret in the middle of a line in the middle of the note, well inside the view.
    const int start = int(lines.mid(0, 150).join(u'\n').size()) + 1 + 3;
    setCaret(start);
    QTRY_VERIFY(contentY() > 1000);
    const QRectF before = caretRect();
    // Puts the caret's line a third of the way down the view, so a page either way has room and
    // the note's ends play no part.
    flickable()->setProperty("contentY", before.y() - viewHeight / 3);
    const double scrolled = contentY();

    QTest::keyClick(m_window, key.key(), key.keyboardModifiers());
    const int at = m_edit->property("cursorPosition").toInt();
    const QRectF after = caretRect();
    const double moved = after.y() - before.y();
    const bool down = key.key() == Qt::Key_PageDown;
    // A page may be somewhat less than the view, but not less than half of it and never more, or
    // lines would be skipped unseen.
    QVERIFY2((down ? moved : -moved) > viewHeight / 2, qPrintable(QString::number(moved)));
    QVERIFY2((down ? moved : -moved) <= viewHeight, qPrintable(QString::number(moved)));
    // The caret's column in its new line, which must still be 3.
    QCOMPARE(at - document()->findBlock(at).position(), 3);
    // The view lands within rounding of the exact figure, which QCOMPARE allows and == does not.
    QTRY_VERIFY2(qFuzzyCompare(contentY(), scrolled + moved), qPrintable(QString::number(contentY())));

    if (key.keyboardModifiers() & Qt::ShiftModifier) {
        QCOMPARE(m_edit->property("selectionStart").toInt(), std::min(start, at));
        QCOMPARE(m_edit->property("selectionEnd").toInt(), std::max(start, at));
    } else {
        QCOMPARE(m_edit->property("selectionStart").toInt(), at);
        QCOMPARE(m_edit->property("selectionEnd").toInt(), at);
    }

    // The other way back brings the caret and the view back.
    const QKeyCombination back(key.keyboardModifiers(), down ? Qt::Key_PageUp : Qt::Key_PageDown);
    QTest::keyClick(m_window, back.key(), back.keyboardModifiers());
    QCOMPARE(m_edit->property("cursorPosition").toInt(), start);
    QTRY_VERIFY2(qFuzzyCompare(contentY(), scrolled), qPrintable(QString::number(contentY())));
    QCOMPARE(m_edit->property("selectionStart").toInt(), start);
    QCOMPARE(m_edit->property("selectionEnd").toInt(), start);
    QCOMPARE(text(), lines.join(u'\n'));
}

// Within a page of either end of the note, the page keys go to that end, with the space
// before the first or after the last line in view.
void TestNotepad::pageKeysStopAtTheEnds_data()
{
    // Runs the same four keys, so a key added there is tested at the ends as well.
    pageKeysMoveTheCaretAndTheView_data();
}

void TestNotepad::pageKeysStopAtTheEnds()
{
    QFETCH(QKeyCombination, key);
    QStringList lines;
    for (int i = 0; i < 120; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    const QString note = lines.join(u'\n');
    load(note);
    const bool down = key.key() == Qt::Key_PageDown;
    // Three lines from the end (or the start) it goes to.
    const int start = down ? int(lines.mid(0, 117).join(u'\n').size()) + 2 : int(lines.mid(0, 3).join(u'\n').size()) + 2;
    // Brings the view to the end first, so that the caret is set within the part already shown.
    if (down)
        QTest::keyClick(m_window, Qt::Key_End, Qt::ControlModifier);
    setCaret(start);
    QTest::keyClick(m_window, key.key(), key.keyboardModifiers());
    const int end = down ? int(note.size()) : 0;
    QCOMPARE(m_edit->property("cursorPosition").toInt(), end);
    QTRY_COMPARE(contentY(), down ? lastContentY() : 0.0);
    const bool extend = key.keyboardModifiers() & Qt::ShiftModifier;
    // With Shift the selection runs from the starting point to the end reached; without it both
    // ends are at the caret. Going up the caret lies before the start, hence the smaller and the
    // larger of the two.
    QCOMPARE(m_edit->property("selectionStart").toInt(), extend ? std::min(start, end) : end);
    QCOMPARE(m_edit->property("selectionEnd").toInt(), extend ? std::max(start, end) : end);
}

// The space below the text grows under a caret that stays (the dock comes up over a live
// page): the caret's line goes up above it with no key pressed, whether the padding grows
// at once or over a few frames, and whether the note fills the view or not quite.
void TestNotepad::theCaretGoesUpAsTheBottomPaddingGrows_data()
{
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<int>("upFromTheEnd");
    QTest::addColumn<QList<double>>("paddings");
    // The same final padding either at once or in five steps, since a view that corrects itself
    // only after the last change or only after the first would pass one of them and fail the
    // other.
    const QList<double> atOnce{220};
    const QList<double> eased{40, 70, 110, 160, 220};
    QTest::addRow("long note, last line, at once") << 120 << 0 << atOnce;
    QTest::addRow("long note, a line above the end, eased") << 120 << 2 << eased;
    QTest::addRow("a note just shorter than the view, last line") << 19 << 0 << atOnce;
    QTest::addRow("a note just shorter than the view, eased") << 19 << 1 << eased;
}

void TestNotepad::theCaretGoesUpAsTheBottomPaddingGrows()
{
    QFETCH(int, lineCount);
    QFETCH(int, upFromTheEnd);
    QFETCH(QList<double>, paddings);
    QStringList lines;
    for (int i = 0; i < lineCount; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    load(lines.join(u'\n'));
    QTest::keyClick(m_window, Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < upFromTheEnd; ++i)
        QTest::keyClick(m_window, Qt::Key_Up);
    const double viewHeight = flickable()->property("height").toDouble();
    const double padding = m_notepad->property("bottomPadding").toDouble();
    // The caret has to be clear of the present padding before it grows, or the check at the end
    // could not tell the growth from a scroll still under way.
    QTRY_VERIFY(caretRect().bottom() <= contentY() + viewHeight - padding + 0.5);
    QTest::qWait(50);
    for (const double grown : paddings) {
        m_notepad->setProperty("bottomPadding", grown);
        // About one frame at 60 a second, so each step can be laid out and drawn before the next.
        QTest::qWait(16);
    }
    const double last = paddings.last();
    // The caret's bottom must lie above the padding at the view's foot, with half a pixel for
    // rounding. In a view 640 high with a padding of 220, that is at most 420.5 below contentY.
    QTRY_VERIFY2(caretRect().bottom() <= contentY() + viewHeight - last + 0.5,
                 qPrintable(QStringLiteral("caret %1..%2, view at %3 of %4")
                                .arg(caretRect().top())
                                .arg(caretRect().bottom())
                                .arg(contentY())
                                .arg(viewHeight)));
    // Guards the other side: the view must not scroll so far that the caret's line leaves it at
    // the top.
    QVERIFY(caretRect().top() >= contentY());
}

// The caret's line stays above the space below the text (on a live page, the dock's height
// and a margin), so the line being typed never hides behind what covers the view's foot.
void TestNotepad::theCaretStaysAboveTheBottomPadding_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("Ctrl+End") << QStringLiteral("Ctrl+End");
    QTest::addRow("typing at the end") << QStringLiteral("typing");
    QTest::addRow("Down on the last lines") << QStringLiteral("Down");
}

void TestNotepad::theCaretStaysAboveTheBottomPadding()
{
    QFETCH(QString, how);
    QStringList lines;
    for (int i = 0; i < 120; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    load(lines.join(u'\n'));
    const double padding = 180;
    m_notepad->setProperty("bottomPadding", padding);
    const double viewHeight = flickable()->property("height").toDouble();
    // Reads the caret and the scroll position anew at each call, so it can be used in retrying
    // checks and after each key.
    const auto above = [&] { return caretRect().bottom() <= contentY() + viewHeight - padding + 0.5; };

    if (how == u"Ctrl+End") {
        QTest::keyClick(m_window, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY(contentY() > 1000);
        QVERIFY2(above(), qPrintable(QStringLiteral("caret %1, view %2").arg(caretRect().bottom()).arg(contentY())));
        // All the space below the last line shows.
        QTRY_COMPARE(contentY(), lastContentY());
    } else if (how == u"typing") {
        setCaret(int(text().size()));
        QTRY_VERIFY(contentY() > 1000);
        // Each round adds a line below the last one, so the view has to follow four times and not
        // only once.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(m_window, Qt::Key_Return);
            type(QStringLiteral("more"));
            QTRY_VERIFY2(above(),
                         qPrintable(QStringLiteral("caret %1, view %2").arg(caretRect().bottom()).arg(contentY())));
        }
        QTRY_COMPARE(contentY(), lastContentY());
    } else {
        // From a line just in view above the padding, down to the last one.
        QTest::keyClick(m_window, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY(contentY() > 1000);
        setCaret(int(lines.mid(0, 110).join(u'\n').size()) + 1);
        const double shown = contentY();
        // Scrolls so that the caret's bottom sits exactly on the limit that above() checks. The
        // very next Down would go behind the padding if the view did not follow.
        flickable()->setProperty("contentY", caretRect().bottom() + padding - viewHeight);
        // Shows that the view did move, so the line really stands at the foot now and the keys
        // below start from the limit.
        QVERIFY(contentY() < shown);
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(m_window, Qt::Key_Down);
            QVERIFY2(
                above(),
                qPrintable(
                    QStringLiteral("line %1: caret %2, view %3").arg(110 + i + 1).arg(caretRect().bottom()).arg(contentY())));
        }
        QCOMPARE(document()->findBlock(m_edit->property("cursorPosition").toInt()).blockNumber(), 119);
        QTRY_COMPARE(contentY(), lastContentY());
    }
}

// Only words a reader sees as prose are checked: markers, code spans and addresses are left out,
// but a link's label is not. "here" is underlined merely because the small dictionary lacks it.
// Read-only notes show no underlines.
void TestNotepad::misspeltWordsUnderlined_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("plain words") << "the wrld of notes" << true << QStringList{"wrld"};
    QTest::addRow("heading and emphasis markers") << "## helo **wrld**" << true << QStringList{"helo", "wrld"};
    QTest::addRow("a task's marker") << "- [ ] see the rooom" << true << QStringList{"rooom"};
    QTest::addRow("code span") << "see `wrld` here" << true << QStringList{"here"};
    QTest::addRow("link address") << "[the wrld](https://exmple.org/pth) see" << true << QStringList{"wrld"};
    QTest::addRow("bare address") << "see https://exmple.org/pth" << true << QStringList{};
    QTest::addRow("read-only notes") << "the wrld" << false << QStringList{};
}

void TestNotepad::misspeltWordsUnderlined()
{
    QFETCH(QString, text);
    QFETCH(bool, editable);
    QFETCH(QStringList, expected);
    // The checker is set on an empty notepad and the text follows, so the words are checked as the
    // note is set.
    load(QString(), editable);
    useTestDictionary();
    m_notepad->setProperty("text", text);
    QCOMPARE(underlined(0), expected);
}

// The underline must reach the screen, not only the document: Qt Quick's text
// lays out a spell-check underline style but never draws it.
void TestNotepad::misspeltWordsShowTheirLine()
{
    load(QString());
    useTestDictionary();
    m_notepad->setProperty("text", QStringLiteral("the wrld"));
    QCOMPARE(underlined(0), QStringList{QStringLiteral("wrld")});
    // Gives the window time to draw the new underline before its picture is taken.
    QTest::qWait(50);
    const QImage image = m_window->grabWindow();
    const qreal scale = image.devicePixelRatio();
    const QColor danger = Tokens::Ink::danger();
    // Pixels of the danger colour in the band from a word's middle to just below its line.
    const auto redUnder = [&](int from, int to) {
        const QPointF left = charCentre(from);
        const QPointF right = charCentre(to - 1);
        QRectF line;
        QMetaObject::invokeMethod(m_edit, "positionToRectangle", Q_RETURN_ARG(QRectF, line), Q_ARG(int, from));
        // From the middle of the line down to 4 below it, and from the centre of the first letter
        // to that of the last, so a neighbouring word's line cannot reach into the band.
        const QRectF band(left.x(), left.y(), right.x() - left.x(), line.height() / 2 + 4);
        int count = 0;
        // The band is in window units and the picture in device pixels, so both edges are
        // multiplied by the picture's scale.
        for (int y = int(band.top() * scale); y < int(band.bottom() * scale); ++y)
            for (int x = int(band.left() * scale); x < int(band.right() * scale); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // A thin line is blended with the background at its edges, so each channel may be
                // off by up to 39.
                if (std::abs(pixel.red() - danger.red()) < 40 && std::abs(pixel.green() - danger.green()) < 40 &&
                    std::abs(pixel.blue() - danger.blue()) < 40)
                    ++count;
            }
        return count;
    };
    QVERIFY2(redUnder(4, 8) > 0, "no line under the misspelt word");
    // The correct word "the" must show none of the colour; this also proves that the count does
    // not pick up ordinary text.
    QCOMPARE(redUnder(0, 3), 0);
}

void TestNotepad::typedWordsChecked()
{
    // Typed words are checked as they come, in the line typed on.
    load(QStringLiteral("wrld\n"));
    useTestDictionary();
    setCaret(5);
    // A word being typed is left alone until it is finished...
    type(QStringLiteral("helo"));
    QCOMPARE(underlined(1), QStringList{});
    type(QStringLiteral(" the"));
    QCOMPARE(text(), QStringLiteral("wrld\nhelo the"));
    QCOMPARE(underlined(1), QStringList{"helo"});
    // ... or the caret leaves it.
    type(QStringLiteral(" rom"));
    QCOMPARE(underlined(1), QStringList{"helo"});
    QTest::keyClick(m_window, Qt::Key_Left);
    // One step to the left puts the caret inside "rom", and that is enough for the word to count
    // as no longer being typed.
    QCOMPARE(underlined(1), (QStringList{"helo", "rom"}));
    QTest::keyClick(m_window, Qt::Key_End);
    // Four presses remove " rom" and leave the line ending in "the" again.
    QTest::keyClick(m_window, Qt::Key_Backspace);
    QTest::keyClick(m_window, Qt::Key_Backspace);
    QTest::keyClick(m_window, Qt::Key_Backspace);
    QTest::keyClick(m_window, Qt::Key_Backspace);
    QCOMPARE(text(), QStringLiteral("wrld\nhelo the"));
    QTest::keyClick(m_window, Qt::Key_Home);
    // Two steps from the line's start put the caret between "e" and "l", so the added letter makes
    // "hello". The underline must go at once, with the caret still in the word.
    QTest::keyClick(m_window, Qt::Key_Right);
    QTest::keyClick(m_window, Qt::Key_Right);
    type(QStringLiteral("l"));
    QCOMPARE(text(), QStringLiteral("wrld\nhello the"));
    QCOMPARE(underlined(1), QStringList{});
    QCOMPARE(underlined(0), QStringList{"wrld"});
}

void TestNotepad::checkedOnceTheDictionaryIsIn()
{
    useTestDictionary(); // writes the small dictionary
    std::unique_ptr<SpellChecker> loading(
        SpellChecker::loadInBackground(SpellChecker::Dictionary{m_words.filePath(QStringLiteral("words.aff")),
                                                                m_words.filePath(QStringLiteral("words.dic"))},
                                       QString()));
    QSignalSpy ready(loading.get(), &SpellChecker::ready);
    // The checker is attached and the text set while the words may still be loading, so the note
    // has to be checked again once they are there.
    m_view->setSpellChecker(loading.get());
    m_notepad->setProperty("text", QStringLiteral("the wrld\nof notes\nhelo"));
    // The signal may have come before this line or may still be due; waiting without the first
    // test would then hang until the time limit.
    QVERIFY(ready.count() > 0 || ready.wait(TestSupport::hangMs));
    QCOMPARE(underlined(0), QStringList{"wrld"});
    QCOMPARE(underlined(1), QStringList{});
    QCOMPARE(underlined(2), QStringList{"helo"});
    // The loading checker is destroyed when this test returns, while the notepad lives on until
    // cleanup, so the view must let go of it first.
    m_view->setSpellChecker(nullptr);
}

void TestNotepad::spellingMenu_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("after");
    QTest::addRow("a suggestion") << "world"
                                  << "the world of notes";
    QTest::addRow("Learn Spelling") << "Learn Spelling"
                                    << "the wrld of notes";
}

void TestNotepad::spellingMenu()
{
    QFETCH(QString, choice);
    QFETCH(QString, after);
    const QString before = QStringLiteral("the wrld of notes");
    load(before);
    useTestDictionary();
    setCaret(0);
    // A secondary click on a correct word opens nothing.
    QTest::mouseClick(m_window, Qt::RightButton, {}, charCentre(1).toPoint());
    QVERIFY(!m_notepad->findChild<QObject *>(QStringLiteral("spellingMenu")));

    QTest::mouseClick(m_window, Qt::RightButton, {}, charCentre(6).toPoint());
    // A guarded pointer, which turns null when the menu is destroyed; the wait for its closing
    // further down relies on that.
    QPointer<QObject> menu = m_notepad->findChild<QObject *>(QStringLiteral("spellingMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    const QStringList texts = menuTexts(menu);
    QVERIFY2(texts.size() >= 3 && texts.first() == u"world", qPrintable(texts.join(u'|')));
    // The last two entries are a separator, which has no text, and the command to learn the word.
    // What stands before them must be the checker's suggestions in their own order.
    QCOMPARE(texts.mid(texts.size() - 2), (QStringList{QString(), QStringLiteral("Learn Spelling")}));
    QCOMPARE(m_checker->suggestions(QStringLiteral("wrld")), texts.mid(0, texts.size() - 2));
    // The word is selected, as the menu speaks of it.
    QCOMPARE(m_edit->property("selectedText").toString(), QStringLiteral("wrld"));
    // One picture is enough, so only the row that replaces the word takes it.
    if (after != before)
        save(QStringLiteral("notes-spelling-menu.png"));

    // The menu's items outlive a garbage collection.
    m_engine->collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QQuickItem *item = menuItem(menu, choice);
    QVERIFY(item);
    // The click uses the item's place, which is right only once the items have been laid out.
    QTRY_VERIFY(laidOut(menu));
    const QPoint choicePoint = item->mapToScene(item->boundingRect().center()).toPoint();
    QTest::mouseMove(m_window, choicePoint);
    QTest::mouseClick(m_window, Qt::LeftButton, {}, choicePoint);
    QTRY_VERIFY(!menu); // closed, and made anew for the next word
    QCOMPARE(text(), after);
    QVERIFY(m_edit->hasActiveFocus());
    QCOMPARE(underlined(0), QStringList{});
    if (after != before) {
        // The caret stands after the new word: "the world" has nine characters.
        QCOMPARE(m_edit->property("cursorPosition").toInt(), 9);
        QVERIFY(undo());
        QCOMPARE(text(), before);
        // Undo brings the mistake back, and its underline has to return with it.
        QCOMPARE(underlined(0), QStringList{"wrld"});
    } else {
        // Learnt for good: a later run's checker knows the word too.
        const SpellChecker later(SpellChecker::Dictionary{m_words.filePath(QStringLiteral("words.aff")),
                                                          m_words.filePath(QStringLiteral("words.dic"))},
                                 m_words.filePath(QStringLiteral("learnt.txt")));
        QVERIFY(later.isCorrect(QStringLiteral("wrld")));
    }
    // The next menu lists the suggestions of its own word only.
    m_notepad->setProperty("text", QStringLiteral("helo"));
    QTest::mouseClick(m_window, Qt::RightButton, {}, charCentre(1).toPoint());
    menu = m_notepad->findChild<QObject *>(QStringLiteral("spellingMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QCOMPARE(menuTexts(menu).first(), QStringLiteral("hello"));
    QVERIFY(!menuTexts(menu).contains(QStringLiteral("world")));
}

// Takes a picture of the whole window after a short wait for drawing. The pictures are not
// compared with anything; a test fails here only if grabbing or writing one does.
void TestNotepad::save(const QString &name)
{
    QTest::qWait(50);
    const QImage image = m_window->grabWindow();
    QVERIFY(!image.isNull());
    QVERIFY(image.save(m_out.filePath(name)));
}

void TestNotepad::renders()
{
    // Has one line for each kind of formatting: three heading levels, nested bullets, both states
    // of a task, one- and two-digit numbers, a quote, a rule, inline styles and a link. Add a line
    // here when the editor learns a new one.
    const QString notes = QStringLiteral("# Quarterly review\n"
                                         "## Decisions\n"
                                         "### Follow-ups\n"
                                         "- Ship the **beta** on Friday\n"
                                         "    - Ask *design* for the final icons\n"
                                         "        - Check ~~old~~ new copy\n"
                                         "- [x] Book the room\n"
                                         "- [ ] Send the `agenda.md` file\n"
                                         "1. First point\n"
                                         "12. Twelfth point\n"
                                         "> Customers asked for offline mode\n"
                                         "---\n"
                                         "Notes at [the wiki](https://example.com/wiki) and plain text.");
    load(notes);
    save(QStringLiteral("notes-editor.png"));
    load(notes, false);
    save(QStringLiteral("notes-editor-readonly.png"));
    load(QString());
    m_notepad->setProperty("placeholder", QStringLiteral("Write your notes in Markdown"));
    save(QStringLiteral("notes-placeholder.png"));
}

// Needs a GUI application, because these tests use a window, the clipboard and real key and mouse
// events.
QTEST_MAIN(TestNotepad)
#include "tst_notepad.moc"
