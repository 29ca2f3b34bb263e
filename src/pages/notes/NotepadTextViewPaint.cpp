// The notepad's underlay: code backgrounds, bullets, checkboxes, quote bars and
// rules, drawn from the document's layout beneath the text.
#include "pages/notes/NotepadTextView.h"

#include "design/Symbols.h"
#include "design/Tokens.h"
#include "pages/layout/ListGlyph.h"
#include "pages/notes/NotepadStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

// Draws in document coordinates, from the block at the top of the visible area down to the first
// block that starts below it, so the cost follows what is on screen and not the note's length.
void NotepadTextView::paint(QPainter *painter)
{
    if (!m_edit || !m_document || m_document->isEmpty())
        return;
    const QPointF origin = m_edit->mapToItem(this, documentOrigin());
    painter->translate(origin);
    // The visible area as the document sees it: with the origin at y -300 and a view 500 high, it
    // runs from 300 to 800.
    const QRectF visible(-origin, size());
    QAbstractTextDocumentLayout *layout = m_document->documentLayout();
    // hitTest can return -1 when it finds no position; the first block is used then.
    const int first = std::max(0, layout->hitTest(QPointF(0, visible.top()), Qt::FuzzyHit));
    for (QTextBlock block = m_document->findBlock(first); block.isValid(); block = block.next()) {
        const QRectF bounds = layout->blockBoundingRect(block);
        if (bounds.top() > visible.bottom())
            break;
        drawCodeBackgrounds(painter, block);
        drawDecoration(painter, block);
    }
}

// Draws a rounded box behind each code span, one for each wrapped line the span touches. The spans
// come from the layout's format ranges that carry the code property.
void NotepadTextView::drawCodeBackgrounds(QPainter *painter, const QTextBlock &block) const
{
    QTextLayout *layout = block.layout();
    if (!layout)
        return;
    const QFontMetricsF code(NotepadStyle::codeFont());
    const double pad = NotepadStyle::codePad();
    for (const QTextLayout::FormatRange &range : layout->formats()) {
        if (!range.format.boolProperty(NotepadStyle::codeKey))
            continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int from = std::max(range.start, line.textStart());
            const int to = std::min(range.start + range.length, line.textStart() + line.textLength());
            if (from >= to)
                continue;
            const double x1 = line.cursorToX(from);
            const double x2 = line.cursorToX(to);
            const double base = layout->position().y() + line.y() + line.ascent();
            // The height comes from the code font and hangs on the baseline, so it doesn't grow
            // with the line height: it reaches 2 above the ascent and 1 below the descent.
            const QRectF rect(layout->position().x() + x1 - pad, base - code.ascent() - 2, x2 - x1 + pad,
                              code.ascent() + code.descent() + 3);
            QPainterPath path;
            path.addRoundedRect(rect, 4, 4);
            painter->fillPath(path, Tokens::Fill::control());
        }
    }
}

// Draws the one mark a line's kind calls for, at the place its hidden marker stands for. Bullets
// and checkboxes hang on the baseline of the block's first position; quotes and rules use the
// extent of all its wrapped lines.
void NotepadTextView::drawDecoration(QPainter *painter, const QTextBlock &block) const
{
    const QString text = block.text();
    if (text.isEmpty())
        return;
    const MarkdownText::Line model = MarkdownText::classify(text);
    const double col = MarkdownText::listDepth(text) * NotepadStyle::indent();
    const QFontMetricsF body(NotepadStyle::bodyFont());
    if (std::holds_alternative<MarkdownText::Bullet>(model.block)) {
        const auto b = baseline(block.position());
        if (!b)
            return;
        // Half the x-height above the baseline is the middle of the lowercase letters, which is
        // where the bullet is centred.
        const QPointF centre(col + ListGlyph::width() / 2, *b - body.xHeight() / 2);
        const double side = Tokens::scaled(4.5);
        const QRectF square(centre.x() - side / 2, centre.y() - side / 2, side, side);
        // The pen and brush set below must not carry over to the blocks painted next.
        painter->save();
        // The shape repeats every three levels: disc, ring, square, then disc again at depth 3.
        switch (MarkdownText::listDepth(text) % 3) {
        case 0:
            painter->setPen(Qt::NoPen);
            painter->setBrush(NotepadStyle::muted());
            painter->drawEllipse(square);
            break;
        case 1:
            painter->setPen(QPen(NotepadStyle::muted(), 1.2));
            painter->setBrush(Qt::NoBrush);
            // The pen is 1.2 wide and straddles the outline, so moving in by 0.6 keeps the ring as
            // large as the disc.
            painter->drawEllipse(square.adjusted(0.6, 0.6, -0.6, -0.6));
            break;
        default:
            painter->fillRect(square.adjusted(0.3, 0.3, -0.3, -0.3), NotepadStyle::muted());
            break;
        }
        painter->restore();
        return;
    }
    if (const auto *check = std::get_if<MarkdownText::Check>(&model.block)) {
        const auto b = baseline(block.position());
        if (!b)
            return;
        const QRectF box = checkboxBox(text, *b);
        QFont symbols(QString::fromLatin1(Symbols::family));
        symbols.setPixelSize(int(Tokens::scaled(12)));
        painter->save();
        painter->setFont(symbols);
        if (check->checked) {
            // The symbol's mark is cut out of its disc; white under it draws the mark.
            const double r = symbols.pixelSize() * 0.3;
            painter->setPen(Qt::NoPen);
            painter->setBrush(Qt::white);
            painter->drawEllipse(box.center(), r, r);
            painter->setPen(NotepadStyle::accent());
            painter->drawText(box, Qt::AlignCenter, Symbols::glyph(QStringLiteral("checkmark.circle.fill")));
        } else {
            painter->setPen(NotepadStyle::muted());
            painter->drawText(box, Qt::AlignCenter, Symbols::glyph(QStringLiteral("circle")));
        }
        painter->restore();
        return;
    }
    const bool quote = std::holds_alternative<MarkdownText::Quote>(model.block);
    const bool rule = std::holds_alternative<MarkdownText::Rule>(model.block);
    if (!quote && !rule)
        return;
    QTextLayout *layout = block.layout();
    // A block that has not been laid out has no lines, and lineAt(0) below needs one.
    if (!layout || layout->lineCount() == 0)
        return;
    const QTextLine firstLine = layout->lineAt(0);
    const QTextLine lastLine = layout->lineAt(layout->lineCount() - 1);
    const double top = layout->position().y() + firstLine.y();
    // Only the vertical extent is used, from the top of the first wrapped line to the bottom of
    // the last, so the width is left at zero.
    const QRectF bounds(0, top, 0, layout->position().y() + lastLine.y() + lastLine.height() - top);
    // The extra room the block format adds to each line: a line height of 24 over a font spacing
    // of 18 gives 6. A format with no line height set gives 0, not a negative value.
    const double spacing = std::max(0.0, block.blockFormat().lineHeight() - body.lineSpacing());
    if (quote) {
        QPainterPath bar;
        // A negative x puts the bar to the left of the text. The extra line spacing is taken off
        // the height so the bar doesn't run on below the last line, and a minimum height keeps it
        // visible on a short quote.
        bar.addRoundedRect(QRectF(-Tokens::scaled(12), bounds.top() + Tokens::scaled(2), Tokens::scale * 2.5,
                                  std::max(bounds.height() - spacing - Tokens::scaled(4), Tokens::scaled(12))),
                           Tokens::scale * 1.25, Tokens::scale * 1.25);
        painter->fillPath(bar, QColor::fromRgbF(1, 1, 1, 0.18f));
    } else {
        const double y = std::round(bounds.center().y() - spacing / 2) + 0.5;
        // textWidth is -1 while the document has no set width; the TextEdit's own width is used
        // then.
        const double width = m_document->textWidth() > 0 ? m_document->textWidth() : m_edit->width();
        painter->fillRect(QRectF(0, y, width, 1), Tokens::Stroke::hairline());
    }
}
