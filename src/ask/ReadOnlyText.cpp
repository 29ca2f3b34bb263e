/*
 * Gives read-only text its line spacing and its cut to a number of lines. LineSpacing watches a
 * text document and puts its extra distance on the blocks whenever the contents, the document or
 * the distance change. TextCut lays the text out by itself, without a document, to find where the
 * last allowed line starts.
 */
#include "ask/ReadOnlyText.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

void LineSpacing::setDocument(QQuickTextDocument *document)
{
    if (document == m_document)
        return;
    if (m_document && m_document->textDocument())
        disconnect(m_document->textDocument(), nullptr, this, nullptr);
    m_document = document;
    if (document && document->textDocument())
        connect(document->textDocument(), &QTextDocument::contentsChanged, this, &LineSpacing::apply);
    emit documentChanged();
    apply();
}

void LineSpacing::setExtra(qreal extra)
{
    if (qFuzzyCompare(extra, m_extra))
        return;
    m_extra = extra;
    emit extraChanged();
    apply();
}

// Looks before it writes: the format is merged only if some block lacks it, so ordinary content
// changes cost one walk over the blocks.
void LineSpacing::apply()
{
    QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    if (!document || m_applying)
        return;
    // Setting the text again makes new blocks without the height; the change that
    // this makes comes back through contentsChanged, once.
    bool missing = false;
    for (QTextBlock block = document->begin(); block.isValid() && !missing; block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        // The type is checked too, because a plain block has height 0 and would pass for an extra
        // of 0. The added 1 lets values near zero compare equal, as qFuzzyCompare's tolerance is
        // relative.
        missing = format.lineHeightType() != QTextBlockFormat::LineDistanceHeight ||
                  !qFuzzyCompare(format.lineHeight() + 1, m_extra + 1);
    }
    if (!missing)
        return;
    // The merge emits contentsChanged, which calls apply again; the flag makes that inner call
    // return at once.
    m_applying = true;
    QTextBlockFormat format;
    format.setLineHeight(m_extra, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    // Merging sets only the line height and keeps the blocks' other formatting, such as alignment.
    cursor.mergeBlockFormat(format);
    m_applying = false;
}

// Returns the text with an ellipsis in the last allowed line if it needs more lines than that.
// Font and width must be those it is shown with, or the breaks found here won't match. A width or
// limit that isn't positive returns the text whole.
QString TextCut::elided(const QString &text, const QFont &font, qreal width, int lines)
{
    if (width <= 0 || lines < 1)
        return text;
    const QFontMetricsF metrics(font);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    QString shown;
    qsizetype used = 0;
    for (qsizetype index = 0; index < paragraphs.size(); ++index) {
        const QString &paragraph = paragraphs.at(index);
        if (index > 0)
            shown += QLatin1Char('\n');
        // Wrapped as the TextEdit wraps it; a one-line limit cuts the first line.
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<int> starts;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the next line is created, since that line starts where
            // this one ends.
            line.setLineWidth(width);
            starts.append(line.textStart());
        }
        layout.endLayout();
        if (starts.isEmpty())
            starts.append(0);
        // At least 1 on each pass, as the loop goes on only while lines remain, so the index below
        // stays in range.
        const qsizetype left = lines - used;
        const bool lastParagraph = index + 1 == paragraphs.size();
        // A paragraph that fills the last line exactly is kept whole only if nothing follows it.
        if (starts.size() < left || (starts.size() == left && lastParagraph)) {
            shown += paragraph;
            used += starts.size();
            continue;
        }
        // With 3 lines allowed, 1 used and a paragraph of 4 lines, left is 2: its first line stays
        // and the text from its second line on is cut to one width.
        const int lastStart = starts.at(left - 1);
        const QString rest = paragraph.mid(lastStart);
        QString last = metrics.elidedText(rest, Qt::ElideRight, width);
        // The rest fits: the ellipsis still says that more lines are left out.
        if (last == rest)
            last = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
        return shown + paragraph.left(lastStart) + last;
    }
    return shown;
}

#include "moc_ReadOnlyText.cpp"
