/*
 * Finds a query's hits, steps an index through them and picks out one line's highlights. Nothing
 * is stored here: the caller keeps the matches and the index and passes them back in.
 */
#include "pages/meeting/TranscriptTab.h"

QList<TranscriptMatch> TranscriptTab::search(const QList<TranscriptLine> &lines, const QString &query)
{
    // Checked first, as building a FoldedTranscript folds the lines even for a blank query.
    if (FoldedTranscript::foldedQuery(query).isEmpty())
        return {};
    return FoldedTranscript(lines).search(query);
}

std::optional<TranscriptMatch> TranscriptTab::currentMatch(const QList<TranscriptMatch> &matches, int current)
{
    if (current < 0 || current >= matches.size())
        return std::nullopt;
    return matches.at(current);
}

QList<TranscriptTab::Highlight> TranscriptTab::highlight(const QString &text, int lineId,
                                                         const QList<TranscriptMatch> &matches, int current)
{
    QList<Highlight> result;
    for (int index = 0; index < matches.size(); ++index) {
        const TranscriptMatch &match = matches.at(index);
        if (match.line != lineId)
            continue;
        if (match.range.location < 0 || match.range.length < 0 || match.range.end() > text.size())
            continue;
        // index counts through the matches of all lines, as current does.
        result.append(Highlight{match.range, index == current});
    }
    return result;
}

int TranscriptTab::next(int current, int total)
{
    if (total <= 0)
        return current;
    // From the last of 3 hits, (2 + 1) % 3 gives 0.
    return ((current + 1) % total + total) % total;
}

int TranscriptTab::previous(int current, int total)
{
    if (total <= 0)
        return current;
    return ((current + total - 1) % total + total) % total;
}

int TranscriptTab::keptIndex(int current, int total)
{
    // With total 0 the result is 0 or negative, and currentMatch gives nothing for either.
    return current < total ? current : 0;
}
