// The notes editor's view: it sits under a plain-text TextEdit, draws what the hidden
// markers stand for (bullets, checkboxes, quote bars, rules, code backgrounds), keeps the
// caret out of hidden text, and turns Return, the delete keys, Tab, the toggles and the
// shortcuts into the line model's edits, each one undoable step on the TextEdit's document.
// The TextEdit does the typing, input methods, selection and scrolling itself.
#pragma once

#include "pages/notes/LineBreaks.h"
#include "pages/notes/NotepadHighlighter.h"
#include "pages/notes/SpellChecker.h"
#include "pages/text/MarkdownText.h"

#include <QCursor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTextDocument>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QKeyEvent;
class QMouseEvent;
class QTextBlock;

class NotepadTextView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    // The TextEdit whose document this view styles and edits.
    Q_PROPERTY(QQuickItem *textEdit READ textEdit WRITE setTextEdit NOTIFY textEditChanged)
    // The notes: setting a string the document doesn't already hold replaces it all.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool editable READ editable WRITE setEditable NOTIFY editableChanged)
    // How far the page is scrolled; the drawing follows it.
    Q_PROPERTY(double contentY READ contentY WRITE setContentY NOTIFY contentYChanged)
    // How far PageUp and PageDown take the caret: the height of the text one view shows.
    Q_PROPERTY(double pageHeight READ pageHeight WRITE setPageHeight NOTIFY pageHeightChanged)
public:
    explicit NotepadTextView(QQuickItem *parent = nullptr);
    ~NotepadTextView() override;

    QQuickItem *textEdit() const { return m_edit; }
    void setTextEdit(QQuickItem *edit);
    QString text() const { return m_text; }
    void setText(const QString &text);
    bool editable() const { return m_editable; }
    void setEditable(bool editable);
    double contentY() const { return m_contentY; }
    void setContentY(double y);
    double pageHeight() const { return m_pageHeight; }
    void setPageHeight(double height);

    QTextDocument *document() const;

    // The spelling the notes are checked with while they may be edited: the app's shared
    // checker unless a test gives its own.
    SpellChecker *spellChecker() const { return m_checker; }
    void setSpellChecker(SpellChecker *checker);

    // Opens a link the policy allows; the desktop's opener unless a test records instead.
    std::function<void(const QUrl &)> openUrl;

    // The list toggles, bound to key sequences in QML so Shift+digit works on any layout.
    Q_INVOKABLE void toggleList(bool numbered);
    // The find bar: selects the next (or previous) match after the selection, wrapping
    // around the note; false when the note doesn't hold the text.
    Q_INVOKABLE bool find(const QString &needle, bool backward);
    // A secondary press at a point of the TextEdit: over a misspelt word it selects the word
    // and asks for the spelling menu (spellingMenuRequested); false elsewhere.
    Q_INVOKABLE bool requestSpellingMenu(QPointF position);
    // The spelling menu's answers, for the word it was opened on.
    Q_INVOKABLE void correctSpelling(const QString &replacement);
    Q_INVOKABLE void learnSpelling();

    void paint(QPainter *painter) override;

signals:
    void textEditChanged();
    void textChanged();
    void editableChanged();
    void contentYChanged();
    void pageHeightChanged();
    // PageUp or PageDown is taking the caret this far down (up when negative); the view
    // scrolls as far first, so the caret keeps its place on screen.
    void pageTurned(double distance);
    // The presenter changed the notes; carries the whole text.
    void edited(const QString &text);
    // Opens the menu of a misspelt word at a point of the TextEdit.
    void spellingMenuRequested(QPointF position, const QStringList &suggestions);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The document's text with its paragraph separators as line feeds.
    static QString documentText(const QTextDocument *document);
    struct LineAt
    {
        int start = 0;
        QString text;
    };
    std::optional<LineAt> lineAt(int index) const;
    // The caret's line, for the key commands that act on a bare caret only:
    // none while text is selected.
    std::optional<LineAt> caretLine() const;
    int caret() const;
    bool hasSelection() const;
    int selectionStart() const;
    int selectionEnd() const;
    void select(int start, int end);
    void replace(int location, int length, const QString &string, int selectionLocation, int selectionLength);
    void applyLineEdit(int lineStart, const MarkdownText::Edit &edit);
    void placeCaretAgain();
    // After a whole text is set: the caret at its start.
    void openAtTheStart();
    int snapCaret(int position, MarkdownText::Direction direction) const;
    std::optional<double> baseline(int index) const;
    std::optional<LineAt> checkboxLine(QPointF documentPoint) const;
    QPointF documentOrigin() const; // in the TextEdit's coordinates
    QRectF checkboxBox(const QString &line, double baselineY) const;
    struct Block
    {
        int start = 0;
        QStringList lines;
        int length = 0;
    };
    Block selectedLines() const;

    bool handleKey(QKeyEvent *event);
    // Whether an edit the TextEdit makes itself may change a paragraph's format, and so
    // must run inside an edit block for that format to undo with it.
    bool mayChangeParagraph(QKeyEvent *event) const;
    bool typingChangesParagraph(const QString &typed) const;
    bool handleMove(QKeyEvent *event);
    bool turnPage(bool down, bool extend);
    bool handleMousePress(QMouseEvent *event);
    void hover(QPointF position);
    bool returnKey();
    bool deleteBackward();
    bool deleteForward();
    bool deleteWordBackward();
    bool deleteToLineStart();
    bool indentLines(bool outdent);
    bool wrapSelection(const QString &marker);
    bool typeSpace();
    bool pasteSmartly();
    bool deleteSelection(bool cut);
    bool typeQuote(QChar quote);
    void forward(QKeyEvent *event);
    Q_SLOT void caretMoved();
    void documentChanged();
    void openLink(const QUrl &url);
    void drawCodeBackgrounds(QPainter *painter, const QTextBlock &block) const;
    void drawDecoration(QPainter *painter, const QTextBlock &block) const;

    QPointer<QQuickItem> m_edit;
    QPointer<QTextDocument> m_document;
    QPointer<NotepadHighlighter> m_highlighter; // a child of the document
    QPointer<SpellChecker> m_checker;
    struct Misspelt
    {
        int position = 0;
        QString word;
    };
    std::optional<Misspelt> m_misspelt; // the word the spelling menu is open on
    QString m_text;                     // the note as its owner keeps it, with its own line breaks
    QString m_plain;                    // the same with "\n" for each break, as the document holds it
    LineBreaks m_breaks;
    // The breaks at each step of the document's undo history, so undo and redo bring back
    // the very breaks a line had; and where the edit being reported began.
    QList<LineBreaks> m_breakHistory;
    int m_undoSteps = 0;
    int m_redoSteps = 0;
    int m_changeFrom = -1;
    bool m_editable = true;
    double m_contentY = 0;
    double m_pageHeight = 0;
    std::optional<MarkdownText::Direction> m_moving;
    bool m_forwarding = false;
    bool m_editing = false;
    bool m_snapping = false;
    bool m_pressed = false;
    std::optional<QCursor> m_cursorBeforeCheckbox; // while the pointer is over a checkbox
};
