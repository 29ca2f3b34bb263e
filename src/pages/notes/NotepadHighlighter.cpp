#include "pages/notes/NotepadHighlighter.h"

#include "pages/notes/NotepadStyle.h"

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
}

void NotepadHighlighter::replaceAll(const QString &text)
{
    QTextDocument *doc = document();
    m_applying = true;
    doc->setUndoRedoEnabled(false);
    // One edit block, so the highlighter styles each paragraph once, after its paragraph
    // format is in place, and lays the note out once.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.setCharFormat(QTextCharFormat());
    cursor.insertText(text);
    applyParagraphFormats(0, doc->characterCount(), false);
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
    m_applying = false;
    m_dirtyFrom = m_dirtyTo = -1;
}

void NotepadHighlighter::highlightBlock(const QString &text)
{
    for (const QTextLayout::FormatRange &range : NotepadStyle::characterFormats(text))
        setFormat(range.start, range.length, range.format);
}

void NotepadHighlighter::noteChange(int position, int removed, int added)
{
    Q_UNUSED(removed);
    if (m_applying)
        return;
    const int end = position + added;
    m_dirtyFrom = m_dirtyFrom < 0 ? position : std::min(m_dirtyFrom, position);
    m_dirtyTo = std::max(m_dirtyTo, end);
}

void NotepadHighlighter::applyParagraphFormats()
{
    if (m_applying || m_dirtyFrom < 0)
        return;
    const int from = m_dirtyFrom;
    const int to = m_dirtyTo;
    m_dirtyFrom = m_dirtyTo = -1;
    applyParagraphFormats(from, to, true);
}

bool NotepadHighlighter::applyParagraphFormats(int from, int to, bool joinEdit)
{
    QTextDocument *doc = document();
    bool changed = false;
    QTextCursor cursor(doc);
    const bool applying = m_applying;
    m_applying = true;
    for (QTextBlock block = doc->findBlock(from); block.isValid(); block = block.next()) {
        const QTextBlockFormat wanted = NotepadStyle::blockFormat(block.text());
        if (block.blockFormat() != wanted) {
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
        if (block.position() + block.length() > to)
            break;
    }
    if (changed)
        cursor.endEditBlock();
    m_applying = applying;
    return changed;
}
