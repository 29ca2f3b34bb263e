// Keeps a notes document styled: the character formats of each touched paragraph through
// the highlighter (outside the text, so never in the undo history), and the paragraph
// formats (line height, space before, indents) on the document itself, changed only where
// they differ and joined to the edit that made them differ, so one undo takes back both.
// Misspelt words get a spelling underline with the rest of a paragraph's character formats,
// so a keystroke checks only the paragraphs it touched.
#pragma once

#include "pages/notes/NotepadStyle.h"
#include "pages/notes/SpellChecker.h"
#include "pages/text/TextRange.h"

#include <QPointer>
#include <QSyntaxHighlighter>

#include <functional>

class NotepadHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    // Spelling is checked with the app's shared checker until told otherwise.
    explicit NotepadHighlighter(QTextDocument *document);

    SpellChecker *spellChecker() const { return m_checker; }
    // None turns spell checking off. The paragraphs are checked again.
    void setSpellChecker(SpellChecker *checker);
    // The misspelt words of one line of this document, as underlined.
    QList<TextRange> misspellings(const QString &line) const;
    // Whether a run of text is underlined as a misspelt word.
    static bool isMisspelling(const QTextFormat &format) { return format.boolProperty(NotepadStyle::misspeltKey); }

    // A word is checked once it is typed, not while: during a typed edit, the misspelt word
    // that ends at the caret is held back until the caret leaves it (releaseHeldWord).
    std::function<int()> caretPosition;
    void setTyping(bool typing) { m_typing = typing; }
    int heldWordEnd() const { return m_held; }
    void releaseHeldWord();

    // Sets the whole text anew: styles every paragraph and starts a fresh undo history.
    void replaceAll(const QString &text);

signals:
    // An edit's paragraphs took new formats (a list's indent came or went) once the edit
    // was done, so what was placed after it by the old ones is out of place.
    void paragraphsRestyled();

protected:
    void highlightBlock(const QString &text) override;

private:
    void noteChange(int position, int removed, int added);
    void applyParagraphFormats();
    void relearn(const QString &word);
    void recheck();
    // Returns whether any paragraph format had to change.
    bool applyParagraphFormats(int from, int to, bool joinEdit);

    int m_dirtyFrom = -1;
    int m_dirtyTo = -1;
    bool m_applying = false;
    QPointer<SpellChecker> m_checker;
    bool m_typing = false;
    int m_held = -1; // where the held-back word ends, in the document
};
