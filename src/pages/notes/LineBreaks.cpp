#include "pages/notes/LineBreaks.h"

#include <algorithm>

namespace {

int countBreaks(QStringView text)
{
    return int(text.count(u'\n'));
}

// The reader's rule: "\r" then "\n" is one break. So a lone "\r" with a "\n" right
// after it (the break of an empty line) is written as "\r\n", which keeps both
// breaks, and the empty line with them, when the note is read again.
QString written(const QString &lineBreak, QStringView after)
{
    if (lineBreak == u"\r" && after.startsWith(u'\n'))
        return QStringLiteral("\r\n");
    return lineBreak;
}

} // namespace

LineBreaks LineBreaks::of(const QString &note, QString *plain)
{
    LineBreaks result;
    const bool foreign = note.contains(u'\r') || note.contains(QChar::ParagraphSeparator);
    if (!foreign) {
        *plain = note;
        return result;
    }
    result.m_foreign = true;
    plain->clear();
    plain->reserve(note.size());
    for (qsizetype i = 0; i < note.size(); ++i) {
        const QChar c = note[i];
        if (c == u'\r' && i + 1 < note.size() && note[i + 1] == u'\n') {
            result.m_breaks.append(QStringLiteral("\r\n"));
            ++i;
        } else if (c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator) {
            result.m_breaks.append(QString(c));
        } else {
            plain->append(c);
            continue;
        }
        plain->append(u'\n');
    }
    result.m_lastMade = result.m_breaks.isEmpty() ? QStringLiteral("\n") : result.m_breaks.last();
    return result;
}

QString LineBreaks::apply(const QString &plain) const
{
    if (!m_foreign)
        return plain;
    QString note;
    note.reserve(plain.size() + m_breaks.size());
    qsizetype from = 0;
    for (qsizetype i = 0; i < m_breaks.size(); ++i) {
        const qsizetype at = plain.indexOf(u'\n', from);
        if (at < 0)
            break;
        note.append(QStringView(plain).mid(from, at - from));
        // What directly follows this break: the next one when its line is empty.
        const bool emptyLine = at + 1 < plain.size() && plain[at + 1] == u'\n';
        const QString next = !emptyLine ? QString() : i + 1 < m_breaks.size() ? m_breaks[i + 1] : QStringLiteral("\n");
        note.append(written(m_breaks[i], next));
        from = at + 1;
    }
    // Breaks beyond those held (never, when follow() saw every edit) stay "\n".
    note.append(QStringView(plain).mid(from));
    return note;
}

bool LineBreaks::fits(const QString &plain) const
{
    return !m_foreign || m_breaks.size() == plain.count(u'\n');
}

void LineBreaks::follow(const QString &before, const QString &after, qsizetype from)
{
    if (!m_foreign)
        return;
    // The changed part: what lies between the longest common start (up to where the edit
    // began: a break typed after a break matches either) and the longest common end.
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < std::min(shorter, from) && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const int kept = countBreaks(QStringView(before).left(prefix));
    const int removed = countBreaks(QStringView(before).mid(prefix, before.size() - prefix - suffix));
    const int added = countBreaks(QStringView(after).mid(prefix, after.size() - prefix - suffix));
    const QString made = kept < m_breaks.size() ? m_breaks[kept] : m_breaks.isEmpty() ? m_lastMade : m_breaks.last();
    m_lastMade = made;
    m_breaks.remove(kept, std::min<qsizetype>(removed, m_breaks.size() - kept));
    for (int i = 0; i < added; ++i)
        m_breaks.insert(kept, made);
}
