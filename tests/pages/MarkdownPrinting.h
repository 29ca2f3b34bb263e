// Readable forms of the line model's values, so a failed comparison says what came out.
#pragma once

#include "pages/text/MarkdownText.h"

#include <QTest>

namespace MarkdownText {

// The second number is a length, not an end: a range covering characters 3 to 7 prints as (3,5).
inline QString describe(TextRange r)
{
    return QStringLiteral("(%1,%2)").arg(r.location).arg(r.length);
}

inline QString describe(const Block &block)
{
    // There is no catch-all overload, so a kind of block missing here stops the build at
    // std::visit.
    struct Printer
    {
        QString operator()(const Heading &h) const { return QStringLiteral("heading %1").arg(h.level); }
        QString operator()(const Bullet &b) const { return QStringLiteral("bullet %1").arg(b.bullet); }
        QString operator()(const Number &n) const
        {
            return QStringLiteral("number %1%2").arg(n.number).arg(n.delimiter);
        }
        QString operator()(const Check &c) const
        {
            return QStringLiteral("check %1 %2").arg(c.checked ? "x" : "_").arg(c.bullet);
        }
        QString operator()(const Plain &) const { return QStringLiteral("plain"); }
        QString operator()(const Quote &) const { return QStringLiteral("quote"); }
        QString operator()(const Rule &) const { return QStringLiteral("rule"); }
    };
    return std::visit(Printer{}, block);
}

// QCOMPARE finds this by the argument's namespace and frees the returned text itself, so it must
// come from QTest::toString.
inline char *toString(const Line &line)
{
    return QTest::toString(
        QStringLiteral("%1 indent %2 marker %3").arg(describe(line.block)).arg(line.indent).arg(line.marker));
}

inline QString describe(const Span &span)
{
    // Indexed by the kind's integer value: the order must follow Span::Kind, and a new kind needs
    // its word here or the lookup runs past the end.
    static const char *const kinds[] = {"link", "bold", "italic", "strike", "code"};
    QString text = QString::fromLatin1(kinds[int(span.kind)]);
    if (span.kind == Span::Kind::link)
        text += u'<' + span.url.toString() + u'>';
    // A bold span (0,8) with markers (0,2) and (6,2) prints as "bold(0,8) (0,2) (6,2)".
    text += describe(span.range);
    for (const TextRange m : span.markers)
        text += u' ' + describe(m);
    return text;
}

inline char *toString(const Span &span)
{
    return QTest::toString(describe(span));
}

inline char *toString(const TextRange &range)
{
    return QTest::toString(describe(range));
}

inline QString describe(const Edit &edit)
{
    // One arg() call fills all three places at once, so a "%1" inside the replacement text is
    // printed as it stands.
    return QStringLiteral("edit %1 \"%2\" select %3").arg(describe(edit.range), edit.replacement, describe(edit.selection));
}

inline char *toString(const Edit &edit)
{
    return QTest::toString(describe(edit));
}

} // namespace MarkdownText

// These let the values be columns of data-driven tests; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(MarkdownText::Line)
Q_DECLARE_METATYPE(MarkdownText::Span)
Q_DECLARE_METATYPE(MarkdownText::Edit)
Q_DECLARE_METATYPE(TextRange)
