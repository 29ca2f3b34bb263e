// The transcript tab's rules apart from its view: the search, the hits' highlight
// ranges and colours, and the current hit.
#pragma once

#include "pages/meeting/TranscriptSearch.h"

#include <QList>
#include <QString>

#include <optional>

class TranscriptTab
{
public:
    // Every hit of `query` in `lines`, ordered by line and then by position, never
    // overlapping; case and diacritics are ignored.
    static QList<TranscriptMatch> search(const QList<TranscriptLine> &lines, const QString &query);

    // The match at `current`, or nothing when `current` lies outside the list.
    static std::optional<TranscriptMatch> currentMatch(const QList<TranscriptMatch> &matches, int current);

    // One highlighted run of a line's text; `current` marks the current hit.
    struct Highlight
    {
        TextRange range;
        bool current = false;
        bool operator==(const Highlight &) const = default;
    };

    // The highlights of the line `lineId` whose text is `text`: its own matches, in order,
    // leaving out any range that doesn't fit the text.
    static QList<Highlight> highlight(const QString &text, int lineId, const QList<TranscriptMatch> &matches, int current);

    // The search field's stepping: both wrap around, and neither acts without hits.
    static int next(int current, int total);
    static int previous(int current, int total);
    // The current index once the number of hits has changed: back to the first hit when it
    // no longer points at one.
    static int keptIndex(int current, int total);
};
