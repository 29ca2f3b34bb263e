#include "pages/meeting/TranscriptSearch.h"

#include <QChar>

namespace {

// Appends the folded form of the code point `ucs4` to `out`: decomposed, its nonspacing
// marks dropped, case folded. Plain ASCII takes the short way, as it is most of any line.
void appendFolded(char32_t ucs4, QString &out)
{
    if (ucs4 < 0x80) {
        out.append(QChar(char16_t(ucs4 >= 'A' && ucs4 <= 'Z' ? ucs4 + ('a' - 'A') : ucs4)));
        return;
    }
    const QString decomposed = QString::fromUcs4(&ucs4, 1).normalized(QString::NormalizationForm_D);
    QString kept;
    const auto points = decomposed.toUcs4();
    for (char32_t point : points) {
        if (QChar::category(point) != QChar::Mark_NonSpacing)
            kept.append(QString::fromUcs4(&point, 1));
    }
    out.append(kept.toCaseFolded());
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

FoldedLine FoldedLine::of(const TranscriptLine &line)
{
    FoldedLine result;
    result.id = line.id;
    const QString &text = line.text;
    result.length = int(text.size());
    result.folded.reserve(text.size());
    result.origin.reserve(text.size());
    for (int i = 0; i < text.size();) {
        char32_t ucs4 = text.at(i).unicode();
        int units = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ucs4 = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        const qsizetype before = result.folded.size();
        appendFolded(ucs4, result.folded);
        for (qsizetype k = before; k < result.folded.size(); ++k)
            result.origin.append(i);
        i += units;
    }
    return result;
}

FoldedTranscript::FoldedTranscript(const QList<TranscriptLine> &lines)
{
    m_lines.reserve(lines.size());
    for (const TranscriptLine &line : lines) {
        if (!line.text.isEmpty())
            m_lines.append(FoldedLine::of(line));
    }
}

QString FoldedTranscript::fold(const QString &text)
{
    return FoldedLine::of(TranscriptLine{0, 0, text}).folded;
}

QString FoldedTranscript::foldedQuery(const QString &query)
{
    qsizetype from = 0;
    qsizetype to = query.size();
    while (from < to && isSpaceOrTab(query.at(from)))
        ++from;
    while (to > from && isSpaceOrTab(query.at(to - 1)))
        --to;
    return fold(query.mid(from, to - from));
}

QList<TranscriptMatch> FoldedTranscript::search(const QString &query) const
{
    QList<TranscriptMatch> matches;
    const QString needle = foldedQuery(query);
    if (needle.isEmpty())
        return matches;
    for (const FoldedLine &line : m_lines) {
        qsizetype from = 0;
        while (from < line.folded.size()) {
            const qsizetype at = line.folded.indexOf(needle, from);
            if (at < 0)
                break;
            // A hit covers whole original characters: it begins where the character of its
            // first folded unit begins and ends where the next character that folds to
            // something begins, so trailing combining marks belong to it and a character
            // folding to several units is never split.
            qsizetype past = at + needle.size();
            const int last = line.origin.at(past - 1);
            while (past < line.folded.size() && line.origin.at(past) <= last)
                ++past;
            const int start = line.origin.at(at);
            const int end = past < line.folded.size() ? line.origin.at(past) : line.length;
            matches.append(TranscriptMatch{line.id, TextRange{start, end - start}});
            // The next hit starts after this one in the original text, so none overlap.
            from = past;
        }
    }
    return matches;
}
