/*
 * Joins a Qt Quick TextEdit to the note text held here: the edit does the typing and selecting,
 * while this code styles its document through a highlighter, filters its events and makes list,
 * checkbox and spelling edits of its own. Text from outside enters through setText, which splits
 * it into plain text for the document and a record of its line breaks. Changes in the document
 * come back through documentChanged, which updates that record, rebuilds the full text and emits
 * it. Caret moves pass through caretMoved, which shifts a bare caret to a permitted stop. The
 * flags m_editing, m_snapping, m_pressed and m_forwarding keep these paths from answering their
 * own effects, so each has to be cleared when its step ends.
 */
#include "pages/notes/NotepadTextView.h"

#include "design/Symbols.h"
#include "design/Tokens.h"
#include "pages/layout/ListGlyph.h"
#include "pages/notes/NotepadHighlighter.h"
#include "pages/notes/NotepadStyle.h"
#include "pages/notes/NotesLog.h"
#include "pages/notes/SpellChecker.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcNotes, "ai.brightloom.kestro.notes")

namespace {

double checkboxSide()
{
    // Worked out on the first call and kept, so a scale that changes later doesn't alter the box.
    static const double side = Tokens::scaled(12) + 2;
    return side;
}

// Typed text that continues a word, so the word isn't finished yet.
bool typesWord(const QString &typed)
{
    // Only the last character decides: "ab" and "don'" leave the word open, "ab " closes it. Empty
    // text, as from a key that types nothing, counts as not continuing a word.
    return !typed.isEmpty() && (typed.back().isLetterOrNumber() || typed.back() == u'\'' || typed.back() == QChar(0x2019));
}

} // namespace

QString NotepadTextView::documentText(const QTextDocument *document)
{
    // The raw text has one separator character between paragraphs, and one '\n' takes its place,
    // so an index into the result is also a position in the document. The spelling and
    // find-the-change code depends on that.
    QString text = document->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

NotepadTextView::NotepadTextView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
    , m_checker(SpellChecker::shared())
{
    setAntialiasing(true);
}

NotepadTextView::~NotepadTextView()
{
    if (m_edit)
        m_edit->removeEventFilter(this);
}

QTextDocument *NotepadTextView::document() const
{
    return m_document;
}

// Ties to the previous edit and document are undone before the new ones are made. A null edit
// leaves the view detached but keeps m_plain and m_breaks, so an edit set later is filled with the
// same text.
void NotepadTextView::setTextEdit(QQuickItem *edit)
{
    if (edit == m_edit)
        return;
    if (m_edit) {
        m_edit->removeEventFilter(this);
        disconnect(m_edit, nullptr, this, nullptr);
    }
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    delete m_highlighter;
    m_highlighter = nullptr;
    m_edit = edit;
    m_document = nullptr;
    if (edit) {
        // The property holds a wrapper around the document. An item without such a property gives
        // null, and the view then stays without a document or highlighter.
        auto *quickDocument = edit->property("textDocument").value<QQuickTextDocument *>();
        m_document = quickDocument ? quickDocument->textDocument() : nullptr;
    }
    if (m_document) {
        m_highlighter = new NotepadHighlighter(m_document);
        m_highlighter->caretPosition = [this] { return caret(); };
        m_highlighter->setSpellChecker(m_editable ? m_checker.data() : nullptr);
        // The text goes in before the handlers below are connected, so filling the document isn't
        // taken for an edit by the user.
        m_highlighter->replaceAll(m_plain);
        // Several changes can arrive before contentsChanged, so the lowest position is kept:
        // changes at 12 and then at 5 leave 5. The value -1 means that none has been noted.
        connect(m_document, &QTextDocument::contentsChange, this, [this](int position, int, int) {
            m_changeFrom = m_changeFrom < 0 ? position : std::min(m_changeFrom, position);
        });
        // Entry n holds the line breaks that belong to the text when n undo steps are available. A
        // freshly filled document starts again with entry 0.
        m_breakHistory = {m_breaks};
        m_undoSteps = m_redoSteps = 0;
        // After the highlighter's own handler, so paragraph formats are in place first.
        connect(m_document, &QTextDocument::contentsChanged, this, &NotepadTextView::documentChanged);
        // The view's own edits place the caret again once they are done.
        connect(m_highlighter, &NotepadHighlighter::paragraphsRestyled, this, [this] {
            if (!m_editing)
                placeCaretAgain();
        });
        // The view paints itself, so it has to ask for a repaint when the layout changes or the
        // edit moves or gets a new width.
        connect(m_document->documentLayout(), &QAbstractTextDocumentLayout::update, this, [this] { update(); });
        connect(m_edit, &QQuickItem::widthChanged, this, [this] { update(); });
        connect(m_edit, &QQuickItem::xChanged, this, [this] { update(); });
        // TextEdit's class is private to Qt Quick, hence the signal by name.
        connect(m_edit, SIGNAL(cursorPositionChanged()), this, SLOT(caretMoved()));
        m_edit->installEventFilter(this);
        openAtTheStart();
    }
    emit textEditChanged();
    update();
}

// The early return also compares the document, so the same text set again still repairs a document
// that no longer matches m_plain. If only the kind of line breaks differs, the plain text is
// equal, and the document and caret are left alone.
void NotepadTextView::setText(const QString &text)
{
    if (text == m_text && (!m_document || documentText(m_document) == m_plain))
        return;
    m_text = text;
    m_breaks = LineBreaks::of(text, &m_plain);
    if (m_highlighter && documentText(m_document) != m_plain) {
        // While this is set, caretMoved doesn't snap and restyled paragraphs don't place the
        // caret. It is cleared before openAtTheStart, which then moves the caret in the finished
        // text.
        m_editing = true;
        m_highlighter->replaceAll(m_plain);
        m_editing = false;
        m_breakHistory = {m_breaks};
        m_undoSteps = m_redoSteps = 0;
        openAtTheStart();
        update();
    }
    emit textChanged();
}

void NotepadTextView::openAtTheStart()
{
    // The TextEdit's caret stood at the start of the empty (or replaced) text, and the
    // whole new text went in there, so the caret followed it to its end and the view
    // with it. A note set whole opens at its start, with the view at the top.
    select(0, 0);
}

void NotepadTextView::setEditable(bool editable)
{
    if (editable == m_editable)
        return;
    m_editable = editable;
    // A read-only note gets no checker in its highlighter. m_checker itself is kept, so turning
    // editing on again brings spelling back.
    if (m_highlighter)
        m_highlighter->setSpellChecker(m_editable ? m_checker.data() : nullptr);
    emit editableChanged();
}

void NotepadTextView::setSpellChecker(SpellChecker *checker)
{
    m_checker = checker;
    if (m_highlighter)
        m_highlighter->setSpellChecker(m_editable ? m_checker.data() : nullptr);
}

void NotepadTextView::setContentY(double y)
{
    if (y == m_contentY)
        return;
    m_contentY = y;
    emit contentYChanged();
    update();
}

void NotepadTextView::setPageHeight(double height)
{
    if (height == m_pageHeight)
        return;
    m_pageHeight = height;
    emit pageHeightChanged();
}

// Brings m_breaks, m_plain and m_text into line with the document after a change, then emits them.
// A change of formats alone leaves the plain text equal and ends at that comparison, without
// signals.
void NotepadTextView::documentChanged()
{
    update();
    if (m_highlighter)
        m_highlighter->setTyping(false);
    // Taken and reset ahead of the returns below, so a change that is skipped can't pass its
    // position on to the next one.
    const int from = std::exchange(m_changeFrom, -1);
    // replace() sets m_editing as well, but with undo enabled its edits go on from here and are
    // reported like typing.
    if (m_editing && !m_document->isUndoRedoEnabled())
        return; // a whole text being set from outside
    const QString plain = documentText(m_document);
    if (plain == m_plain)
        return;
    const int undo = m_document->availableUndoSteps();
    const int redo = m_document->availableRedoSteps();
    // Going from 3 undo and 0 redo steps to 2 and 1 reads as an undo, and the reverse as a redo.
    // Typing after an undo can also raise one count and lower the other, which is why the stored
    // breaks must fit the text as well.
    const bool undone = undo < m_undoSteps && redo > m_redoSteps;
    const bool redone = undo > m_undoSteps && redo < m_redoSteps;
    if ((undone || redone) && undo < m_breakHistory.size() && m_breakHistory[undo].fits(plain)) {
        m_breaks = m_breakHistory[undo];
    } else {
        // Without a noted position, the change is taken to lie at the end of the new text.
        m_breaks.follow(m_plain, plain, from < 0 ? plain.size() : from);
        // Cuts off the entries of steps that can no longer be redone. With 2 undo steps, entries 0
        // to 2 remain and entry 2 is rewritten; typing that merges into the current step rewrites
        // the same entry.
        m_breakHistory.resize(undo + 1);
        m_breakHistory[undo] = m_breaks;
    }
    m_undoSteps = undo;
    m_redoSteps = redo;
    m_plain = plain;
    m_text = m_breaks.apply(plain);
    // The stored texts and the document agree by now, so a handler that writes the same text back
    // through setText stops at its first check.
    emit textChanged();
    emit edited(m_text);
}

// --- reading the TextEdit ------------------------------------------------------------------

int NotepadTextView::caret() const
{
    // Read by name and afresh at each call, like the two selection ends below. Without an edit
    // they all give 0, so hasSelection is then false.
    return m_edit ? m_edit->property("cursorPosition").toInt() : 0;
}

int NotepadTextView::selectionStart() const
{
    return m_edit ? m_edit->property("selectionStart").toInt() : 0;
}

int NotepadTextView::selectionEnd() const
{
    return m_edit ? m_edit->property("selectionEnd").toInt() : 0;
}

bool NotepadTextView::hasSelection() const
{
    return selectionStart() != selectionEnd();
}

void NotepadTextView::select(int start, int end)
{
    if (!m_edit)
        return;
    // An empty range goes through cursorPosition, which also drops a selection that was there. The
    // other path accepts a start beyond the end, which puts the caret at the front of the
    // selection.
    if (start == end)
        m_edit->setProperty("cursorPosition", start);
    else
        QMetaObject::invokeMethod(m_edit, "select", Q_ARG(int, start), Q_ARG(int, end));
}

// The edit's padding comes before the document. Taking this point off an event position gives the
// coordinates that hit tests and line layouts use.
QPointF NotepadTextView::documentOrigin() const
{
    if (!m_edit)
        return {};
    return {m_edit->property("leftPadding").toReal(), m_edit->property("topPadding").toReal()};
}

std::optional<NotepadTextView::LineAt> NotepadTextView::lineAt(int index) const
{
    // characterCount includes the final paragraph's separator. For "ab\nc" it is 5, so 0 to 4 are
    // accepted, and 4, the caret position after the last letter, finds the line "c" starting at 3.
    if (!m_document || index < 0 || index > m_document->characterCount() - 1)
        return std::nullopt;
    const QTextBlock block = m_document->findBlock(index);
    if (!block.isValid())
        return std::nullopt;
    return LineAt{block.position(), block.text()};
}

std::optional<NotepadTextView::LineAt> NotepadTextView::caretLine() const
{
    return hasSelection() ? std::nullopt : lineAt(caret());
}

// Gives whole lines even where the selection covers parts of them, and the caret's line when
// nothing is selected. The document must exist.
NotepadTextView::Block NotepadTextView::selectedLines() const
{
    const int start = selectionStart();
    int end = selectionEnd();
    QTextBlock first = m_document->findBlock(start);
    // A selection that ends just after a line break doesn't reach into the next line.
    QTextBlock last = m_document->findBlock(end > start && m_document->findBlock(end).position() == end ? end - 1 : end);
    Block result;
    result.start = first.position();
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        result.lines.append(b.text());
        if (b == last)
            break;
    }
    // The last line's break is left out, so joined lines can replace the range directly. For "ab"
    // and "cd" starting at 0, the length is 3 + 2 - 0 = 5.
    result.length = last.position() + int(last.text().size()) - result.start;
    return result;
}

// --- edits ---------------------------------------------------------------------------------

void NotepadTextView::replace(int location, int length, const QString &string, int selectionLocation, int selectionLength)
{
    if (!m_document)
        return;
    m_editing = true;
    QTextCursor cursor(m_document);
    // The block makes the removal and the insertion one undo step, and documentChanged sees just
    // the finished result.
    cursor.beginEditBlock();
    cursor.setPosition(location);
    cursor.setPosition(location + length, QTextCursor::KeepAnchor);
    if (length > 0)
        cursor.removeSelectedText();
    if (!string.isEmpty())
        cursor.insertText(string);
    cursor.endEditBlock();
    m_editing = false;
    // The wanted selection is cut to the new text. With 10 characters, a location of 8 and a
    // length of 5, from is 8 and to is 8 + 2 = 10.
    const int total = m_document->characterCount() - 1;
    const int from = std::min(selectionLocation, total);
    const int to = from + std::min(total - from, selectionLength);
    select(from, to);
    // The restyling signal was ignored while m_editing was set, so the caret is placed anew here,
    // after the edit.
    placeCaretAgain();
    update();
}

void NotepadTextView::placeCaretAgain()
{
    // The TextEdit places its caret only as the caret moves in the text, or as its own
    // typing lays the line out; a line whose text moved in or out around a caret that
    // stayed (a marker's indent) leaves it where the old indent had it. Selecting the
    // same range again places it anew.
    if (!m_edit)
        return;
    const int position = caret();
    // The anchor is the end opposite the caret, which keeps the selection's direction. With 3 to 7
    // selected and the caret at 3, this calls select(7, 3).
    const int anchor = position == selectionStart() ? selectionEnd() : selectionStart();
    QMetaObject::invokeMethod(m_edit, "select", Q_ARG(int, anchor), Q_ARG(int, position));
}

// The edit's positions count from the start of its line, and replace() wants document positions:
// location 2 in a line that starts at 20 becomes 22.
void NotepadTextView::applyLineEdit(int lineStart, const MarkdownText::Edit &edit)
{
    replace(lineStart + edit.range.location, edit.range.length, edit.replacement, lineStart + edit.selection.location,
            edit.selection.length);
}

// Looks for a stop in the caret's line, then in the lines above it. The first line falls back to
// its visibleStart, and the search ends at the fifth line tried even if that has no stop.
int NotepadTextView::snapCaret(int position, MarkdownText::Direction direction) const
{
    int q = position;
    for (int back = 0;; ++back) {
        const auto line = lineAt(q);
        if (!line)
            return q;
        if (const auto stop = MarkdownText::caretStop(line->text, q - line->start, direction))
            return line->start + *stop;
        if (line->start == 0)
            return MarkdownText::visibleStart(line->text);
        if (back == 4)
            return q;
        // The position just before a line's start is the end of the line above: from a line
        // starting at 10, the search goes on at 9.
        q = line->start - 1;
    }
}

void NotepadTextView::caretMoved()
{
    // The word typed last is checked once the caret leaves its end.
    if (m_highlighter && m_highlighter->heldWordEnd() >= 0 && m_highlighter->heldWordEnd() != caret())
        m_highlighter->releaseHeldWord();
    // A selection is left as it is. During a mouse press snapping would disturb a drag, so it
    // waits for the release, which calls this method again.
    if (m_snapping || m_editing || m_pressed || !m_document || hasSelection())
        return;
    const int q = caret();
    const int snapped = snapCaret(q, m_moving.value_or(MarkdownText::Direction::none));
    if (snapped != q) {
        // select() moves the caret and so leads back into this method; the flag stops that second
        // round.
        m_snapping = true;
        select(snapped, snapped);
        m_snapping = false;
    }
}

void NotepadTextView::toggleList(bool numbered)
{
    if (!m_editable || !m_document)
        return;
    const bool caretOnly = !hasSelection();
    const Block block = selectedLines();
    // The selected lines are rewritten together. A bare caret lands at the end of the result,
    // while a selection grows to cover the new lines, so toggling again works on the same ones.
    const QString joined = MarkdownText::toggleList(block.lines, numbered).join(QLatin1Char('\n'));
    const int end = block.start + int(joined.size());
    if (caretOnly)
        replace(block.start, block.length, joined, end, 0);
    else
        replace(block.start, block.length, joined, block.start, int(joined.size()));
}

// Selects the next match and wraps round once at the document's end, or at its start when going
// backward. Upper and lower case count as equal, since no flag asks for a difference.
bool NotepadTextView::find(const QString &needle, bool backward)
{
    if (!m_document || needle.isEmpty())
        return false;
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor from(m_document);
    // Starts beyond the current selection in the direction of the search, so repeated calls step
    // from match to match. A sole match is found again through the wrap below.
    from.setPosition(backward ? selectionStart() : selectionEnd());
    QTextCursor found = m_document->find(needle, from, flags);
    if (found.isNull()) {
        from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        found = m_document->find(needle, from, flags);
    }
    if (found.isNull())
        return false;
    select(found.selectionStart(), found.selectionEnd());
    return true;
}

bool NotepadTextView::requestSpellingMenu(QPointF position)
{
    // Forgotten first, so a request that is refused leaves correctSpelling and learnSpelling with
    // nothing to act on.
    m_misspelt.reset();
    if (!m_editable || !m_document || !m_highlighter || !m_checker || m_document->isEmpty())
        return false;
    const QPointF point = position - documentOrigin();
    // A fuzzy hit gives the nearest position even for a point beside the text, so the word's
    // rectangle is tested further down.
    const int index = m_document->documentLayout()->hitTest(point, Qt::FuzzyHit);
    const QTextBlock block = m_document->findBlock(std::max(0, index));
    QTextLayout *layout = block.layout();
    if (!block.isValid() || !layout)
        return false;
    const QString text = block.text();
    const auto word = SpellChecker::wordAt(text, index - block.position());
    if (!word || !m_highlighter->misspellings(text).contains(*word))
        return false;
    // Only a press on the word itself, not beside it or past the end of its line.
    const QTextLine line = layout->lineForTextPosition(word->location);
    if (!line.isValid())
        return false;
    const QPointF at = layout->position();
    const double x1 = line.cursorToX(word->location);
    const double x2 = line.cursorToX(word->end());
    if (!QRectF(at.x() + x1, at.y() + line.y(), x2 - x1, line.height()).adjusted(-1, 0, 1, 0).contains(point))
        return false;
    const int start = block.position() + word->location;
    // The word is kept along with its document position, so correctSpelling can compare it with
    // the text at the time of the correction.
    m_misspelt = Misspelt{start, text.mid(word->location, word->length)};
    select(start, start + word->length);
    emit spellingMenuRequested(position, m_checker->suggestions(m_misspelt->word));
    return true;
}

void NotepadTextView::correctSpelling(const QString &replacement)
{
    if (!m_misspelt || !m_editable || !m_document)
        return;
    // Taken out of m_misspelt before use, so one menu gives at most one correction.
    const Misspelt misspelt = *std::exchange(m_misspelt, std::nullopt);
    // The word must still be where the menu found it.
    const QString now = documentText(m_document).mid(misspelt.position, misspelt.word.size());
    if (now != misspelt.word)
        return;
    // The caret ends just after the new word: a replacement of 5 letters at 10 puts it at 15.
    replace(misspelt.position, int(misspelt.word.size()), replacement, misspelt.position + int(replacement.size()), 0);
}

void NotepadTextView::learnSpelling()
{
    if (!m_misspelt || !m_checker)
        return;
    m_checker->learn(std::exchange(m_misspelt, std::nullopt)->word);
}

// Returns the baseline's y in document coordinates, or nothing for an index that has no character.
// The end of the text is excluded: for "ab", 0 and 1 are valid and 2 is not.
std::optional<double> NotepadTextView::baseline(int index) const
{
    if (!m_document || index < 0 || index >= m_document->characterCount() - 1)
        return std::nullopt;
    const QTextBlock block = m_document->findBlock(index);
    m_document->documentLayout()->blockBoundingRect(block); // lays the block out
    QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return std::nullopt;
    const QTextLine line = layout->lineForTextPosition(index - block.position());
    if (!line.isValid())
        return std::nullopt;
    // The line's y counts from its paragraph's layout, hence the sum: a layout at 40, a line at 20
    // and an ascent of 14 give 74.
    return layout->position().y() + line.y() + line.ascent();
}

// Centres the box across the glyph column and on half the height of a capital. If the column
// starts at 20 and is 16 wide, a side of 14 gives x = 21; with the baseline at 100 and capitals 10
// high, y is 100 - 5 - 7 = 88.
QRectF NotepadTextView::checkboxBox(const QString &line, double baselineY) const
{
    const double col = MarkdownText::listDepth(line) * NotepadStyle::indent();
    const double side = checkboxSide();
    const double capHeight = QFontMetricsF(NotepadStyle::bodyFont()).capHeight();
    return {col + (ListGlyph::width() - side) / 2, baselineY - capHeight / 2 - side / 2, side, side};
}

std::optional<NotepadTextView::LineAt> NotepadTextView::checkboxLine(QPointF point) const
{
    if (!m_document || m_document->isEmpty())
        return std::nullopt;
    // The nearest line is found even for a point far away, so the box itself, widened by 4 on each
    // side, decides whether it was hit.
    const int position = m_document->documentLayout()->hitTest(point, Qt::FuzzyHit);
    const auto line = lineAt(std::max(0, position));
    if (!line || !std::holds_alternative<MarkdownText::Check>(MarkdownText::classify(line->text).block))
        return std::nullopt;
    const auto b = baseline(line->start);
    if (!b)
        return std::nullopt;
    if (checkboxBox(line->text, *b).adjusted(-4, -4, 4, 4).contains(point))
        return line;
    return std::nullopt;
}

// Returns true when the press has been used up, and eventFilter then keeps it from the edit.
// Checkboxes are tried first, then links.
bool NotepadTextView::handleMousePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_document)
        return false;
    const QPointF point = event->position() - documentOrigin();
    if (m_editable) {
        if (const auto line = checkboxLine(point)) {
            if (const auto toggled = MarkdownText::toggleCheck(line->text)) {
                // The present selection is handed through, so ticking a box doesn't send the caret
                // to its line.
                replace(line->start, int(line->text.size()), *toggled, selectionStart(), selectionEnd() - selectionStart());
                return true;
            }
        }
    }
    if (m_document->isEmpty())
        return false;
    // Qt reports the Command key as ControlModifier on macOS. In an editable note a plain click is
    // left to the edit for placing the caret; in a read-only one it can open a link.
    const bool command = event->modifiers() & Qt::ControlModifier;
    if (!command && m_editable)
        return false;
    const int position = m_document->documentLayout()->hitTest(point, Qt::FuzzyHit);
    // The hit is a caret position between characters. A press on the right half of character 7
    // gives 8, so the character before the hit is tried as well.
    for (const int index : {position, position - 1}) {
        if (index < 0 || index >= m_document->characterCount() - 1)
            continue;
        const QTextBlock block = m_document->findBlock(index);
        const int offset = index - block.position();
        if (offset >= block.text().size() || !block.layout())
            continue;
        const QTextLine line = block.layout()->lineForTextPosition(offset);
        if (!line.isValid())
            continue;
        const double x1 = line.cursorToX(offset);
        const double x2 = line.cursorToX(offset + 1);
        // In right-to-left text the following position lies further left, so the smaller x and the
        // absolute width are used.
        const QRectF glyph = QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height())
                                 .translated(block.layout()->position())
                                 .adjusted(-2, -2, 2, 2);
        if (!glyph.contains(point))
            continue;
        if (const auto url = MarkdownText::linkURL(block.text(), offset)) {
            openLink(*url);
            return true;
        }
        return false;
    }
    return false;
}

void NotepadTextView::hover(QPointF position)
{
    // A checkbox is a button: the pointing hand over it, the TextEdit's own cursor elsewhere.
    const bool overCheckbox = m_editable && checkboxLine(position - documentOrigin());
    // The edit's cursor is saved once, on entering a box. Further moves inside find it saved
    // already, so the hand isn't stored as the cursor to restore.
    if (overCheckbox && !m_cursorBeforeCheckbox) {
        m_cursorBeforeCheckbox = m_edit->cursor();
        m_edit->setCursor(Qt::PointingHandCursor);
    } else if (!overCheckbox && m_cursorBeforeCheckbox) {
        m_edit->setCursor(*std::exchange(m_cursorBeforeCheckbox, std::nullopt));
    }
}

bool NotepadTextView::eventFilter(QObject *watched, QEvent *event)
{
    // Events that the view sends on to the edit pass through this filter too; the flag lets them
    // reach the edit without being handled again.
    if (watched != m_edit || m_forwarding)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // The emphasis shortcuts belong to the editor while it may edit.
        auto *key = static_cast<QKeyEvent *>(event);
        const bool emphasis = key->modifiers() == Qt::ControlModifier &&
                              (key->key() == Qt::Key_B || key->key() == Qt::Key_I || key->key() == Qt::Key_E);
        if (emphasis && m_editable) {
            // Accepting the override makes Qt deliver the keys as an ordinary key press instead of
            // triggering a shortcut.
            event->accept();
            return true;
        }
        return false;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (m_highlighter)
            m_highlighter->setTyping(typesWord(key->text()));
        if (handleKey(key))
            return true;
        if (!m_editable || !m_document || !mayChangeParagraph(key))
            return false;
        // Inside an edit block, so the paragraph format that follows joins the edit's step.
        QTextCursor block(m_document);
        block.beginEditBlock();
        forward(key);
        block.endEditBlock();
        return true;
    }
    case QEvent::InputMethod: {
        auto *input = static_cast<QInputMethodEvent *>(event);
        if (m_highlighter)
            m_highlighter->setTyping(typesWord(input->commitString()));
        // Composition that hasn't committed text yet goes straight to the edit, as does committed
        // text that leaves the paragraph's kind alone.
        if (!m_editable || !m_document || input->commitString().isEmpty() || !typingChangesParagraph(input->commitString()))
            return false;
        QTextCursor block(m_document);
        block.beginEditBlock();
        m_forwarding = true;
        // sendEvent returns after the edit has dealt with the input, so the text change lies
        // inside the edit block.
        QCoreApplication::sendEvent(m_edit, input);
        m_forwarding = false;
        block.endEditBlock();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (handleMousePress(static_cast<QMouseEvent *>(event)))
            return true;
        m_pressed = true;
        return false;
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        hover(static_cast<QHoverEvent *>(event)->position());
        return false;
    case QEvent::HoverLeave:
        // The pointer has left, so a point far outside the document stands in for it, and the edit
        // gets its own cursor back.
        hover(QPointF(-1e6, -1e6));
        return false;
    case QEvent::MouseButtonRelease:
        if (m_pressed) {
            m_pressed = false;
            // The filter sees the release before the edit does. Queuing the call lets the edit
            // settle its caret and selection first.
            QMetaObject::invokeMethod(this, &NotepadTextView::caretMoved, Qt::QueuedConnection);
        }
        return false;
    default:
        return false;
    }
}

// --- drawing -------------------------------------------------------------------------------

#include "moc_NotepadTextView.cpp"
