// Case- and diacritic-insensitive search over transcript lines: each line is folded once
// (decomposed, combining marks dropped, case folded) with a map back to its own offsets, so
// a query can be looked up in the folded text and the hit reported in the line's units.
#pragma once

#include "meetings/TranscriptLine.h"
#include "pages/text/TextRange.h"

#include <QList>
#include <QString>

struct TranscriptMatch
{
    int line = 0; // the TranscriptLine's id
    TextRange range;

    bool operator==(const TranscriptMatch &) const = default;
};

// One line folded for searching.
struct FoldedLine
{
    int id = 0;
    int length = 0;    // the original text's length in UTF-16 units
    QString folded;    // the folded text
    QList<int> origin; // for each unit of `folded`, where its original character starts

    static FoldedLine of(const TranscriptLine &line);
};

// The lines of one transcript, folded once and searched many times.
class FoldedTranscript
{
public:
    FoldedTranscript() = default;
    explicit FoldedTranscript(const QList<TranscriptLine> &lines);

    QList<TranscriptMatch> search(const QString &query) const;
    int size() const { return int(m_lines.size()); }

    // The query as the search compares it: spaces and tabs trimmed from both ends (line
    // breaks kept), then folded like the lines.
    static QString foldedQuery(const QString &query);
    static QString fold(const QString &text);

private:
    QList<FoldedLine> m_lines;
};
