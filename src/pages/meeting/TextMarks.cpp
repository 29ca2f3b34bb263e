/*
 * Lays character formats and a fixed line height over a text document. Marks are kept as given,
 * parsed by apply() into the highlighter's list, and drawn when the highlighter goes over each
 * text block. Line height takes another path: it is written into the document's own block formats,
 * and again after each change of contents. Setting a document rebuilds the highlighter and runs
 * both paths, so marks and height may be set before or after it.
 */
#include "pages/meeting/TextMarks.h"

#include "design/Tokens.h"
#include "pages/notes/NotepadStyle.h"

#include <QFont>
#include <QScopedValueRollback>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

class TextMarksHighlighter : public QSyntaxHighlighter
{
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

    struct Mark
    {
        int location = 0;
        int length = 0;
        QTextCharFormat format;
    };
    QList<Mark> marks;

protected:
    void highlightBlock(const QString &text) override
    {
        // Marks count from the start of the document, setFormat() from the start of the block. For
        // a block at 10 with 5 characters, a mark at 8 of length 4 is cut to 10..12 and becomes
        // setFormat(0, 2). A mark across several blocks is drawn piece by piece, and where marks
        // overlap the later one replaces the earlier.
        const int start = currentBlock().position();
        const int end = start + int(text.size());
        for (const Mark &mark : std::as_const(marks)) {
            const int from = std::max(mark.location, start);
            const int to = std::min(mark.location + mark.length, end);
            if (from < to)
                setFormat(from - start, to - from, mark.format);
        }
    }
};

TextMarks::TextMarks(QObject *parent) : QObject(parent) {}

TextMarks::~TextMarks()
{
    // The highlighter is a child of the text document, not of this object, so it would outlive it.
    // If the document went first, the QPointer is already null and the delete does nothing.
    delete m_highlighter;
}

void TextMarks::setDocument(QQuickTextDocument *document)
{
    if (document == m_document)
        return;
    // The old highlighter goes first, taking its formats off the old text; this also leaves the
    // pointer null when the new document is null, which makes apply() return early.
    delete m_highlighter;
    if (m_document)
        disconnect(m_document->textDocument(), nullptr, this, nullptr);
    m_document = document;
    if (document) {
        m_highlighter = new TextMarksHighlighter(document->textDocument());
        // A new text comes with plain paragraphs.
        connect(document->textDocument(), &QTextDocument::contentsChanged, this, &TextMarks::applyLineHeight);
    }
    apply();
    applyLineHeight();
    emit documentChanged();
}

void TextMarks::setLineHeight(qreal height)
{
    if (qFuzzyCompare(height, m_lineHeight))
        return;
    m_lineHeight = height;
    applyLineHeight();
    emit lineHeightChanged();
}

void TextMarks::applyLineHeight()
{
    // setBlockFormat() below emits contentsChanged, which calls this method again; the flag ends
    // that nested call at once.
    if (!m_document || m_lineHeight <= 0 || m_applyingLineHeight)
        return;
    QTextDocument *document = m_document->textDocument();
    const QTextBlockFormat wanted = NotepadStyle::paragraph(document->defaultFont(), m_lineHeight, 0, 0, 0);
    // Each change of a paragraph's format is itself a change of the contents.
    const QScopedValueRollback applying(m_applyingLineHeight, true);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Paragraphs already in the wanted format are left alone, so a pass with nothing to do
        // makes no edit.
        if (block.blockFormat() != wanted)
            QTextCursor(block).setBlockFormat(wanted);
    }
}

void TextMarks::setMarks(const QVariantList &marks)
{
    if (marks == m_marks)
        return;
    m_marks = marks;
    apply();
    emit marksChanged();
}

void TextMarks::apply()
{
    // With no document yet, the marks wait in `m_marks` until setDocument() calls this again.
    if (!m_highlighter)
        return;
    QList<TextMarksHighlighter::Mark> parsed;
    for (const QVariant &entry : std::as_const(m_marks)) {
        const QVariantMap mark = entry.toMap();
        QTextCharFormat format;
        // The key's presence is what counts here, not its value.
        if (mark.contains(QStringLiteral("hit"))) {
            if (mark.value(QStringLiteral("current")).toBool()) {
                format.setBackground(Tokens::Ink::accent());
                format.setForeground(QColor(Qt::white));
            } else {
                QColor faint = Tokens::Ink::warning();
                faint.setAlphaF(0.12f);
                format.setBackground(faint);
            }
        }
        // Set after the hit colours, so a `color` given with a hit replaces its text colour.
        if (mark.contains(QStringLiteral("color")))
            format.setForeground(mark.value(QStringLiteral("color")).value<QColor>());
        if (mark.contains(QStringLiteral("font")))
            format.setFont(mark.value(QStringLiteral("font")).value<QFont>());
        parsed.append(
            {mark.value(QStringLiteral("location")).toInt(), mark.value(QStringLiteral("length")).toInt(), format});
    }
    m_highlighter->marks = parsed;
    // Changing the list redraws nothing by itself; this runs highlightBlock() again over the whole
    // document, which also clears formats of marks that are gone.
    m_highlighter->rehighlight();
}

#include "moc_TextMarks.cpp"
