/*
 * Turns key presses meant for the TextEdit into edits of the notes or moves of the caret.
 * handleKey picks a command from the key and its modifiers; the editing commands work out the
 * change from the caret's line or the selection, mostly through MarkdownText and SmartSpacing, and
 * pass it on as document positions to replace or applyLineEdit. A command that returns false has
 * changed nothing, so the key can still take its usual effect. Caret moves run the other way: the
 * TextEdit moves first, and handleMove then checks where the caret landed. mayChangeParagraph and
 * typingChangesParagraph change nothing; they predict what the TextEdit's own edit would do to a
 * paragraph's format.
 */
#include "pages/notes/NotepadTextView.h"

#include "pages/notes/NotesLog.h"
#include "pages/notes/SmartSpacing.h"
#include "pages/text/LinkPolicy.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

// The editor's keys: what each command key does to the notes, and which keys
// the view takes from the text field.

namespace {

bool isMoveKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

} // namespace

// Return on a bare caret, where returnAction has an answer for the line; otherwise false, and no
// line break is added here.
bool NotepadTextView::returnKey()
{
    const auto line = caretLine();
    if (!line)
        return false;
    const int at = caret();
    const auto action = MarkdownText::returnAction(line->text, at - line->start);
    if (!action)
        return false;
    if (const auto *more = std::get_if<MarkdownText::ContinueWith>(&*action)) {
        // The new line starts with the text the model supplies and the caret goes after it: with
        // "- " and the caret at 7, "\n- " goes in at 7 and the caret lands at 10.
        const QString inserted = QLatin1Char('\n') + more->text;
        replace(at, 0, inserted, at + int(inserted.size()), 0);
    } else if (std::holds_alternative<MarkdownText::End>(*action)) {
        // Only the line's text goes, not its line break, so an empty line stays in its place.
        replace(line->start, int(line->text.size()), QString(), line->start, 0);
    } else {
        // The break goes in before the line, which moves down whole. The caret moves one further
        // to stay at the same character: line start 10 and caret 12 give a break at 10 and the
        // caret at 13.
        replace(line->start, 0, QStringLiteral("\n"), at + 1, 0);
    }
    return true;
}

// Backspace where the line model has its own answer: either an edit within the line, or a join
// with the line above.
bool NotepadTextView::deleteBackward()
{
    const auto line = caretLine();
    if (!line)
        return false;
    const int at = caret();
    const auto action = MarkdownText::deleteBackward(line->text, at - line->start);
    if (!action)
        return false;
    if (const auto *edit = std::get_if<MarkdownText::Edit>(&*action)) {
        applyLineEdit(line->start, *edit);
    } else if (line->start > 0) {
        // The character before the line's start is the break that ends the line above. The first
        // line has none, so nothing is removed there, yet the key still counts as handled.
        replace(line->start - 1, 1, QString(), line->start - 1, 0);
    }
    return true;
}

// Delete, in two parts: the line model's answer for the caret's own line, then the join with a
// following line that starts with hidden text.
bool NotepadTextView::deleteForward()
{
    const auto line = caretLine();
    if (!line)
        return false;
    const int at = caret();
    const int offset = at - line->start;
    if (const auto action = MarkdownText::deleteForward(line->text, offset)) {
        if (const auto *edit = std::get_if<MarkdownText::Edit>(&*action)) {
            applyLineEdit(line->start, *edit);
            return true;
        }
        return false;
    }
    // characterCount includes the document's closing paragraph separator, so the last caret
    // position is one less. Past this check the caret is at a line's end with another line below.
    if (offset != line->text.size() || at >= m_document->characterCount() - 1)
        return false;
    const auto next = lineAt(at + 1);
    if (!next)
        return false;
    const int visible = MarkdownText::visibleStart(next->text);
    // A next line with no hidden start needs no special join, and a rule is not joined this way.
    if (visible <= 0 || std::holds_alternative<MarkdownText::Rule>(MarkdownText::classify(next->text).block))
        return false;
    // Takes the line break together with the hidden start of the next line, so the marker doesn't
    // turn up as plain text in the joined line. If the next line's visible text starts at 2, three
    // characters go.
    replace(at, visible + 1, QString(), at, 0);
    return true;
}

// Acts only when the caret stands exactly where the visible text begins; there the marker is
// handled as Backspace would. Anywhere else it returns false.
bool NotepadTextView::deleteWordBackward()
{
    const auto line = caretLine();
    if (!line)
        return false;
    const int visible = MarkdownText::visibleStart(line->text);
    return visible > 0 && caret() - line->start == visible && deleteBackward();
}

// Deletes back to the start of the wrapped line on screen, not of the whole paragraph, and stops
// short of the hidden marker. With a bare caret the result is always true, even when there was
// nothing to delete.
bool NotepadTextView::deleteToLineStart()
{
    const auto line = caretLine();
    if (!line)
        return false;
    // visibleStart can be negative, so it is clamped before it serves as an offset.
    const int at = caret();
    const int visible = std::max(0, MarkdownText::visibleStart(line->text));
    if (visible > 0 && at <= line->start + visible)
        return deleteBackward() || true;
    // The wrapped line the caret is on: its start, or the end of the marker when that is later.
    int fragmentStart = line->start;
    const QTextBlock block = m_document->findBlock(at);
    if (QTextLayout *layout = block.layout(); layout && at > line->start) {
        // Looks up the character before the caret. With a wrap at offset 20 and the caret at 20,
        // it asks for 19 and finds the upper wrapped line, so pressing again at a wrap goes on
        // deleting upwards.
        const QTextLine fragment = layout->lineForTextPosition(at - 1 - line->start);
        if (fragment.isValid())
            fragmentStart = line->start + fragment.textStart();
    }
    const int from = fragmentStart <= line->start + visible ? line->start + visible : fragmentStart;
    if (from < at)
        replace(from, at - from, QString(), from, 0);
    return true;
}

// Tab and Shift+Tab on the lines the selection touches. Lines that indent has no answer for stay
// as they are, and the whole block is replaced in one call.
bool NotepadTextView::indentLines(bool outdent)
{
    const Block block = selectedLines();
    if (block.lines.isEmpty())
        return false;
    QStringList lines = block.lines;
    bool any = false;
    int firstDelta = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (const auto result = MarkdownText::indent(lines[i], outdent)) {
            // Only the first line's change in length is kept, because it is what shifts a bare
            // caret.
            if (i == 0)
                firstDelta = int(result->size() - lines[i].size());
            lines[i] = *result;
            any = true;
        }
    }
    // The first line decides: unless it is a list line and at least one line changed, the key is
    // not taken.
    if (!any || !MarkdownText::classify(block.lines.first()).isList())
        return false;
    const QString joined = lines.join(QLatin1Char('\n'));
    // A selection grows to cover the whole block, so the next Tab acts on the same lines.
    if (hasSelection())
        replace(block.start, block.length, joined, block.start, int(joined.size()));
    else {
        // The caret keeps its place in the text but not before the line: with the line at 10, the
        // caret at 12 and four characters removed, 8 becomes 10.
        const int at = std::max(block.start, caret() + firstDelta);
        replace(block.start, block.length, joined, at, 0);
    }
    return true;
}

bool NotepadTextView::wrapSelection(const QString &marker)
{
    const int start = selectionStart();
    // wrap gets the whole document's text, so the ranges it returns are already document
    // positions.
    const MarkdownText::Edit edit = MarkdownText::wrap(documentText(m_document), {start, selectionEnd() - start}, marker);
    replace(edit.range.location, edit.range.length, edit.replacement, edit.selection.location, edit.selection.length);
    return true;
}

bool NotepadTextView::typeSpace()
{
    const auto line = caretLine();
    const int at = caret();
    if (!line || !MarkdownText::wantsDash(line->text.left(at - line->start)))
        return false;
    // Two characters go and two come in, the second being the typed space, so the caret's position
    // is unchanged: at 8, positions 6 and 7 are replaced and the caret stays at 8.
    replace(at - 2, 2, QStringLiteral("\u2014 "), at, 0);
    return true;
}

// Pastes with the spacing fitted to the words around it. Selections that run past their first
// line, and text that needs no change, are left to the ordinary paste.
bool NotepadTextView::pasteSmartly()
{
    const QString text = QGuiApplication::clipboard()->text();
    const int start = selectionStart();
    const int end = selectionEnd();
    const auto line = lineAt(start);
    if (!line || end > line->start + line->text.size())
        return false;
    const QString inserted = SmartSpacing::pasted(line->text, {start - line->start, end - start}, text);
    if (inserted == text)
        return false;
    // The caret goes after the pasted words, before a space added after them.
    const int caretAt = start + int(inserted.size()) - (inserted.endsWith(u' ') && !text.endsWith(u' ') ? 1 : 0);
    // Pasting "milk" at 5 as " milk " inserts six characters; the added last space is not counted,
    // so the caret goes to 10.
    replace(start, end - start, inserted, caretAt, 0);
    return true;
}

// Cuts or deletes a selection within one line when SmartSpacing would take more than was selected,
// such as a space left over.
bool NotepadTextView::deleteSelection(bool cut)
{
    const int start = selectionStart();
    const int end = selectionEnd();
    const auto line = lineAt(start);
    if (!line || start == end || end > line->start + line->text.size())
        return false;
    const TextRange range = SmartSpacing::deleted(line->text, {start - line->start, end - start});
    // An equal length means there is nothing extra to take, so the plain delete or cut will do.
    // The clipboard must still be untouched at this point.
    if (range.length == end - start)
        return false;
    // The clipboard gets just the selected words, without any extra characters removed around
    // them.
    if (cut)
        QGuiApplication::clipboard()->setText(line->text.mid(start - line->start, end - start));
    replace(line->start + range.location, range.length, QString(), line->start + range.location, 0);
    return true;
}

bool NotepadTextView::typeQuote(QChar quote)
{
    const int start = selectionStart();
    const int end = selectionEnd();
    const auto line = lineAt(start);
    if (!line)
        return false;
    // Opening at a line's start, after a space or after an opening bracket or quote.
    const int offset = start - line->start;
    // A line's start counts as following a space, which makes the quote an opening one. In "don't"
    // the character before is "n", so the apostrophe gets the closing form.
    const QChar before = offset > 0 ? line->text[offset - 1] : QChar(u' ');
    static const QString openers = QStringLiteral("([{\u201c\u2018");
    const bool opening = before.isSpace() || openers.contains(before);
    QChar curly;
    if (quote == u'"')
        curly = opening ? QChar(0x201c) : QChar(0x201d);
    else
        curly = opening ? QChar(0x2018) : QChar(0x2019);
    replace(start, end - start, QString(curly), start + 1, 0);
    return true;
}

void NotepadTextView::openLink(const QUrl &url)
{
    if (!LinkPolicy::mayOpen(url)) {
        // Only the scheme is logged, which keeps the rest of the link out of the log.
        qCInfo(lcNotes).noquote() << QStringLiteral("link not opened: %1").arg(url.scheme());
        return;
    }
    // Calling an empty std::function throws, so a missing opener is checked for first.
    if (openUrl)
        openUrl(url);
}

// --- keys and mouse ------------------------------------------------------------------------

void NotepadTextView::forward(QKeyEvent *event)
{
    // sendEvent delivers before it returns, so the flag is up exactly while the TextEdit handles
    // this event, and code run in that time can tell it from a fresh key press.
    m_forwarding = true;
    QCoreApplication::sendEvent(m_edit, event);
    m_forwarding = false;
}

// Lets the TextEdit move the caret, then repeats Left or Right while the caret is still in hidden
// text. Up, Down, Home, End and moves that start with a selection are forwarded once.
bool NotepadTextView::handleMove(QKeyEvent *event)
{
    const bool caretOnly = !hasSelection();
    const int l0 = caret();
    MarkdownText::Direction direction = MarkdownText::Direction::none;
    if (caretOnly && event->key() == Qt::Key_Left)
        direction = MarkdownText::Direction::backward;
    else if (caretOnly && event->key() == Qt::Key_Right)
        direction = MarkdownText::Direction::forward;
    m_moving = direction;
    forward(event);
    // One press carries the caret across hidden text to the next visible position.
    for (int repeat = 0; caretOnly && direction != MarkdownText::Direction::none && repeat < 4; ++repeat) {
        if (hasSelection() || caret() == l0)
            break;
        const int at = caret();
        const auto line = lineAt(at);
        // Stops once the caret has left the line it started on, since the hidden text is judged
        // within one line. The limit of four repeats keeps the loop from running on.
        if (!line || l0 < line->start || l0 > line->start + line->text.size())
            break;
        if (!MarkdownText::withinHidden(line->text, l0 - line->start, at - line->start))
            break;
        QKeyEvent again(event->type(), event->key(), event->modifiers(), event->text());
        forward(&again);
    }
    // Cleared only after the last repeat, so the direction holds for the whole move.
    m_moving.reset();
    return true;
}

// The TextEdit has no page keys of its own (it doesn't know the view it scrolls in).
bool NotepadTextView::turnPage(bool down, bool extend)
{
    if (!m_edit || !m_document)
        return false;
    const auto rectangle = [this](int position) {
        QRectF rect;
        // Called by name, because m_edit is held as a plain QQuickItem with no such method in C++.
        QMetaObject::invokeMethod(m_edit, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position));
        return rect;
    };
    const int from = caret();
    const int last = m_document->characterCount() - 1;
    const QRectF at = rectangle(from);
    // Whole lines, as many as the page holds: a page down and a page up come back to the
    // same place.
    const double line = std::max(at.height(), 1.0);
    // With a page of 100 and lines of 18, five whole lines fit and the distance is 90. A page
    // shorter than a line still moves by one.
    const double distance = std::max(1.0, std::floor(m_pageHeight / line)) * line;
    const double y = at.center().y() + (down ? distance : -distance);
    int to = 0;
    if (down && y >= rectangle(last).bottom())
        to = last;
    else if (!down && y < rectangle(0).top())
        to = 0;
    else
        QMetaObject::invokeMethod(m_edit, "positionAt", Q_RETURN_ARG(int, to), Q_ARG(qreal, at.x()), Q_ARG(qreal, y));
    // Carries the distance between the two caret rectangles, which is shorter than a page near
    // either end. It goes out before the caret moves.
    emit pageTurned(rectangle(to).y() - at.y());
    if (extend) {
        // The anchor is the end of the selection the caret is not on, so it stays put while the
        // caret's end moves.
        const int anchor = from == selectionStart() ? selectionEnd() : selectionStart();
        select(anchor, to);
    } else {
        select(to, to);
    }
    return true;
}

// The order matters: paging and caret moves come before the editable check, so they also work in
// read-only notes, and everything after it may edit. Masking the modifiers drops the keypad flag,
// so keypad keys match too.
bool NotepadTextView::handleKey(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                                  Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    if ((key == Qt::Key_PageUp || key == Qt::Key_PageDown) &&
        (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier))
        return turnPage(key == Qt::Key_PageDown, modifiers == Qt::ShiftModifier);
    if (!(modifiers & Qt::ShiftModifier) && isMoveKey(key))
        return handleMove(event);
    if (!m_editable || !m_document)
        return false;
    if (key == Qt::Key_Tab && modifiers == Qt::NoModifier)
        return indentLines(false);
    // Where the line model has no outdent, Shift+Tab does what it does anywhere: the
    // focus moves back (the TextEdit is in the window's focus chain).
    if (key == Qt::Key_Backtab)
        return indentLines(true);
    if (event->matches(QKeySequence::Paste))
        return pasteSmartly();
    if (event->matches(QKeySequence::Cut))
        return deleteSelection(true);
    if (modifiers == Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_B:
            return wrapSelection(QStringLiteral("**"));
        case Qt::Key_I:
            return wrapSelection(QStringLiteral("*"));
        case Qt::Key_E:
            return wrapSelection(QStringLiteral("`"));
        case Qt::Key_Backspace:
            return deleteWordBackward();
        default:
            return false;
        }
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_Backspace)
        return deleteToLineStart();
    if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) {
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return modifiers == Qt::NoModifier && returnKey();
        case Qt::Key_Backspace:
            return modifiers == Qt::NoModifier && (hasSelection() ? deleteSelection(false) : deleteBackward());
        case Qt::Key_Delete:
            return modifiers == Qt::NoModifier && (hasSelection() ? deleteSelection(false) : deleteForward());
        default:
            break;
        }
        // Compares the text the key produces, not the key itself, so it works wherever a layout
        // puts the quotes.
        const QString typed = event->text();
        if (typed == u" ")
            return typeSpace();
        if (typed == u"\"" || typed == u"'")
            return typeQuote(typed[0]);
    }
    return false;
}

bool NotepadTextView::typingChangesParagraph(const QString &typed) const
{
    const int start = selectionStart();
    const int end = selectionEnd();
    const QTextBlock block = m_document->findBlock(start);
    // A block's length includes its separator, so an end beyond length minus one reaches into the
    // next paragraph. That joins paragraphs, as a typed break splits one.
    if (typed.contains(u'\n') || typed.contains(QChar::ParagraphSeparator) || end > block.position() + block.length() - 1)
        return true;
    QString line = block.text();
    // Makes the edit on a copy of the line and compares the format that line would get with the
    // one the block has now.
    line.replace(start - block.position(), end - start, typed);
    return block.blockFormat() != NotepadStyle::blockFormat(line);
}

bool NotepadTextView::mayChangeParagraph(QKeyEvent *event) const
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                                  Qt::AltModifier | Qt::MetaModifier);
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))
        return false;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
        // A modified key or a selection can remove more than one character, so the answer is yes
        // without predicting.
        if (modifiers != Qt::NoModifier || hasSelection())
            return true;
        // One character within the line: predict, so a run of deletes stays one step.
        const int at = caret();
        const QTextBlock block = m_document->findBlock(at);
        const int offset = at - block.position();
        const bool back = event->key() == Qt::Key_Backspace;
        const QString text = block.text();
        // At the line's edge the delete would join two paragraphs.
        if (back ? offset == 0 : offset >= text.size())
            return true;
        // A surrogate pair goes as one character: at offset 5 with a low surrogate at 4, two units
        // are removed from 3.
        const int from = back ? offset - (offset >= 2 && text[offset - 1].isLowSurrogate() ? 2 : 1) : offset;
        const int length = back ? offset - from : (text[offset].isHighSurrogate() ? 2 : 1);
        QString line = text;
        line.remove(from, length);
        return block.blockFormat() != NotepadStyle::blockFormat(line);
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    default:
        break;
    }
    // Must come before the Control test below, which would otherwise answer no for these
    // shortcuts.
    if (event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste))
        return true;
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString typed = event->text();
    if (typed.isEmpty() || !typed.at(0).isPrint())
        return false;
    return typingChangesParagraph(typed);
}
