/*
 * Styles a note in two passes. highlightBlock sets a paragraph's character formats and marks its
 * misspelt words, while noteChange gathers the range an edit touched and applyParagraphFormats,
 * run once the edit is done, corrects the block formats in it. m_applying is set during the
 * class's own changes, so they aren't taken for new edits. The spell checker's signals restyle
 * paragraphs without any edit.
 */
#include "pages/notes/NotepadHighlighter.h"

#include "design/Tokens.h"
#include "pages/notes/NotepadStyle.h"
#include "pages/notes/SpellChecker.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

NotepadHighlighter::NotepadHighlighter(QTextDocument *document) : QSyntaxHighlighter(document)
{
    connect(document, &QTextDocument::contentsChange, this, &NotepadHighlighter::noteChange);
    // After the edit has finished (and its undo step is recorded), so the paragraph formats
    // can join that step.
    connect(document, &QTextDocument::contentsChanged, this, qOverload<>(&NotepadHighlighter::applyParagraphFormats));
    m_checker = SpellChecker::shared();
    connect(m_checker, &SpellChecker::learnt, this, &NotepadHighlighter::relearn);
    connect(m_checker, &SpellChecker::ready, this, &NotepadHighlighter::recheck);
}

void NotepadHighlighter::setSpellChecker(SpellChecker *checker)
{
    if (checker == m_checker)
        return;
    // m_checker is a QPointer, so it is null here if the old checker has been destroyed.
    if (m_checker)
        disconnect(m_checker, nullptr, this, nullptr);
    m_checker = checker;
    if (m_checker) {
        connect(m_checker, &SpellChecker::learnt, this, &NotepadHighlighter::relearn);
        connect(m_checker, &SpellChecker::ready, this, &NotepadHighlighter::recheck);
    }
    recheck();
}

void NotepadHighlighter::recheck()
{
    // Only the paragraphs whose underlines come or go are styled again.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // The layout's formats still hold the marks of the last styling, so they tell which
        // paragraphs have underlines to lose.
        const QList<QTextLayout::FormatRange> formats = block.layout() ? block.layout()->formats()
                                                                       : QList<QTextLayout::FormatRange>();
        const bool underlined = std::any_of(formats.begin(), formats.end(), [](const QTextLayout::FormatRange &r) {
            return NotepadHighlighter::isMisspelling(r.format);
        });
        if (underlined || !misspellings(block.text()).isEmpty())
            rehighlightBlock(block);
    }
}

void NotepadHighlighter::relearn(const QString &word)
{
    // A substring match may also pick paragraphs where the word is part of a longer one, which
    // costs only an extra restyling.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (block.text().contains(word))
            rehighlightBlock(block);
}

QList<TextRange> NotepadHighlighter::misspellings(const QString &line) const
{
    if (!m_checker || !m_checker->isValid())
        return {};
    return m_checker->misspellings(line, NotepadStyle::uncheckedRanges(line));
}

void NotepadHighlighter::replaceAll(const QString &text)
{
    QTextDocument *doc = document();
    m_applying = true;
    // Turning undo off drops the history, and the new text is inserted before it is on again, so
    // undo can't bring back the old note.
    doc->setUndoRedoEnabled(false);
    // One edit block, so the highlighter styles each paragraph once, after its paragraph
    // format is in place, and lays the note out once.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    // The paragraph left after the removal keeps its old format, which the inserted text would
    // otherwise take on.
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.setCharFormat(QTextCharFormat());
    cursor.insertText(text);
    applyParagraphFormats(0, doc->characterCount(), false);
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
    m_applying = false;
    // Any range still waiting was measured in the old text.
    m_dirtyFrom = m_dirtyTo = -1;
}

void NotepadHighlighter::highlightBlock(const QString &text)
{
    const bool spelling = m_checker && m_checker->isValid();
    QList<TextRange> unchecked;
    for (const QTextLayout::FormatRange &range : NotepadStyle::characterFormats(text, spelling ? &unchecked : nullptr))
        setFormat(range.start, range.length, range.format);
    const int blockStart = currentBlock().position();
    // Styling this paragraph decides afresh whether a word is held, so an earlier hold in it is
    // dropped first.
    if (m_held >= blockStart && m_held <= blockStart + text.size())
        m_held = -1;
    if (!spelling)
        return;
    // In a paragraph starting at 100 with the caret at 105 this is 5, so a misspelt word ending at
    // 5 stays unmarked and m_held becomes 105. Otherwise -1 matches no word.
    const int typedEnd = m_typing && caretPosition ? caretPosition() - blockStart : -1;
    for (const TextRange &word : m_checker->misspellings(text, unchecked)) {
        if (word.end() == typedEnd) {
            m_held = blockStart + typedEnd;
            continue;
        }
        // Once for each run of one format within the word.
        for (int i = word.location; i < word.end();) {
            const QTextCharFormat run = format(i);
            int end = i + 1;
            while (end < word.end() && format(end) == run)
                ++end;
            // setFormat replaces a format rather than adding to it, so the underline goes on a
            // copy that keeps the run's bold, link or code look.
            QTextCharFormat underlined = run;
            // Qt Quick's text draws only a single underline (a spell-check style
            // is laid out but never drawn), so the word is marked by its colour.
            underlined.setUnderlineStyle(QTextCharFormat::SingleUnderline);
            underlined.setUnderlineColor(Tokens::Ink::danger());
            underlined.setProperty(NotepadStyle::misspeltKey, true);
            setFormat(i, end - i, underlined);
            i = end;
        }
    }
}

void NotepadHighlighter::releaseHeldWord()
{
    // Cleared before restyling, as highlightBlock may set it again. The text may have shrunk
    // since, hence the range check.
    const int at = std::exchange(m_held, -1);
    if (at >= 0 && at < document()->characterCount())
        rehighlightBlock(document()->findBlock(at));
}

void NotepadHighlighter::noteChange(int position, int removed, int added)
{
    Q_UNUSED(removed);
    if (m_applying)
        return;
    const int end = position + added;
    // Several changes may come before the formats are applied, so the range grows: 3 characters
    // added at 10, then a deletion at 4, give 4 to 13.
    m_dirtyFrom = m_dirtyFrom < 0 ? position : std::min(m_dirtyFrom, position);
    m_dirtyTo = std::max(m_dirtyTo, end);
}

void NotepadHighlighter::applyParagraphFormats()
{
    if (m_applying || m_dirtyFrom < 0)
        return;
    const int from = m_dirtyFrom;
    const int to = m_dirtyTo;
    // Reset before the signal, so an edit made in response to it starts a range of its own.
    m_dirtyFrom = m_dirtyTo = -1;
    if (applyParagraphFormats(from, to, true))
        emit paragraphsRestyled();
}

bool NotepadHighlighter::applyParagraphFormats(int from, int to, bool joinEdit)
{
    QTextDocument *doc = document();
    bool changed = false;
    QTextCursor cursor(doc);
    // replaceAll calls this with the flag already set and needs it to stay set until its own edit
    // block has ended.
    const bool applying = m_applying;
    m_applying = true;
    for (QTextBlock block = doc->findBlock(from); block.isValid(); block = block.next()) {
        const QTextBlockFormat wanted = NotepadStyle::blockFormat(block.text());
        if (block.blockFormat() != wanted) {
            // The edit block is opened at the first difference, so an edit that changes no
            // paragraph format leaves the undo history alone.
            if (!changed) {
                if (joinEdit)
                    cursor.joinPreviousEditBlock();
                else
                    cursor.beginEditBlock();
                changed = true;
            }
            cursor.setPosition(block.position());
            cursor.setBlockFormat(wanted);
        }
        // Tested after the paragraph is handled, so a deletion's empty range still covers one.
        // Enter typed at 19 gives to = 20; the first paragraph ends at 20, which isn't past it, so
        // the new one is handled too.
        if (block.position() + block.length() > to)
            break;
    }
    if (changed)
        cursor.endEditBlock();
    m_applying = applying;
    return changed;
}

#include "moc_NotepadHighlighter.cpp"
