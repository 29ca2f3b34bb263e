// Two helpers for the dock's read-only texts, which are selectable TextEdits: the extra
// space between the lines of an answer, carried by the text's own document as a block
// line height (TextEdit has no line height of its own), and a value cut to a number of
// lines with an ellipsis (a TextEdit cannot elide).
#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Keeps `extra` points between the lines of every paragraph of the TextEdit's document,
// also after the text is set again.
class LineSpacing : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The TextEdit's textDocument.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(qreal extra READ extra WRITE setExtra NOTIFY extraChanged)

public:
    using QObject::QObject;

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    qreal extra() const { return m_extra; }
    void setExtra(qreal extra);

signals:
    void documentChanged();
    void extraChanged();

private:
    void apply();

    QPointer<QQuickTextDocument> m_document;
    qreal m_extra = 0;
    bool m_applying = false;
};

class TextCut : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The text as it shows in `font` at `width`, wrapped onto at most `lines` lines (one:
    // not wrapped), its last line cut at the end with "…" when more would follow. Line
    // breaks of the text are kept; the text comes back whole when it fits.
    Q_INVOKABLE static QString elided(const QString &text, const QFont &font, qreal width, int lines);
};
