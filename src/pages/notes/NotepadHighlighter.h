// Keeps a notes document styled: the character formats of each touched paragraph through
// the highlighter (outside the text, so never in the undo history), and the paragraph
// formats (line height, space before, indents) on the document itself, changed only where
// they differ and joined to the edit that made them differ, so one undo takes back both.
#pragma once

#include <QSyntaxHighlighter>

class NotepadHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit NotepadHighlighter(QTextDocument *document);

    // Sets the whole text anew: styles every paragraph and starts a fresh undo history.
    void replaceAll(const QString &text);

protected:
    void highlightBlock(const QString &text) override;

private:
    void noteChange(int position, int removed, int added);
    void applyParagraphFormats();
    // Returns whether any paragraph format had to change.
    bool applyParagraphFormats(int from, int to, bool joinEdit);

    int m_dirtyFrom = -1;
    int m_dirtyTo = -1;
    bool m_applying = false;
};
