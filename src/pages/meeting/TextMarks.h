// Character formats over ranges of a plain text in a TextEdit: a transcript row's search
// hits (every hit on a faint warning background, the current one in white on the accent
// colour) and the quieter meta text after a summary item. The text stays plain; the
// formats live outside it, so nothing in a line is ever read as markup. It can also give
// every paragraph a fixed line height, as the notes editor's paragraphs have.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class TextMarksHighlighter;

class TextMarks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The TextEdit's textDocument.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    // Each mark is {location, length} in UTF-16 units, with either `hit` (a search hit;
    // `current` picks the current one's colours) or any of `color` and `font`.
    Q_PROPERTY(QVariantList marks READ marks WRITE setMarks NOTIFY marksChanged)
    // The height of each line of every paragraph, in points; 0 leaves the font's own.
    Q_PROPERTY(qreal lineHeight READ lineHeight WRITE setLineHeight NOTIFY lineHeightChanged)

public:
    explicit TextMarks(QObject *parent = nullptr);
    ~TextMarks() override;

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    QVariantList marks() const { return m_marks; }
    void setMarks(const QVariantList &marks);
    qreal lineHeight() const { return m_lineHeight; }
    void setLineHeight(qreal height);

signals:
    void documentChanged();
    void marksChanged();
    void lineHeightChanged();

private:
    void apply();
    void applyLineHeight();

    QPointer<QQuickTextDocument> m_document;
    QPointer<TextMarksHighlighter> m_highlighter;
    QVariantList m_marks;
    qreal m_lineHeight = 0;
    bool m_applyingLineHeight = false;
};
