// The transcript tab's rules without a window: the search, the highlights of a line,
// the current hit and the search field's stepping.
#include "pages/meeting/TranscriptTab.h"

#include <QTest>

using Matches = QList<TranscriptMatch>;

namespace {

// Ids here are 1, 3, 5 and so on, so the fourth text gets id 7; rows that expect a hit name that
// id and not the text's place in the list.
QList<TranscriptLine> linesOf(const QStringList &texts)
{
    QList<TranscriptLine> lines;
    for (int i = 0; i < texts.size(); ++i)
        lines.append(TranscriptLine{i * 2 + 1, 0, texts.at(i)});
    return lines;
}

// Location and length count UTF-16 units of the line as it was given, not of the folded text that
// is compared.
TranscriptMatch hit(int line, int location, int length)
{
    return TranscriptMatch{line, TextRange{location, length}};
}

// The same word in two spellings: the first has 4 units, the second 5, because its accent is a
// mark of its own after the e.
const QString cafeComposed = QStringLiteral("Caf\u00e9");
const QString cafeDecomposed = QStringLiteral("Cafe\u0301");

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data, so the two
// names must change together.
class TranscriptTabTest : public QObject
{
    Q_OBJECT

private slots:
    void search_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("query");
        QTest::addColumn<Matches>("expected");

        // Lines get the ids 1, 3, 5, … so an id is never mistaken for an index.
        QTest::addRow("three hits in one line")
            << QStringList{"Re: reread"} << "re" << Matches{hit(1, 0, 2), hit(1, 4, 2), hit(1, 6, 2)};
        // After a hit the search goes on behind it: from 0 it moves to 2, so the "aa" at 1 is not
        // reported.
        QTest::addRow("hits never overlap") << QStringList{"aaaa"} << "aa" << Matches{hit(1, 0, 2), hit(1, 2, 2)};
        QTest::addRow("case ignored") << QStringList{"HELLO there"} << "hello" << Matches{hit(1, 0, 5)};
        QTest::addRow("precomposed accent") << QStringList{cafeComposed} << "cafe" << Matches{hit(1, 0, 4)};
        // The query matches four letters, but the range takes in the mark at index 4 too, so a
        // highlight never parts an accent from its letter.
        QTest::addRow("decomposed accent, mark included")
            << QStringList{cafeDecomposed + " ok"} << "cafe" << Matches{hit(1, 0, 5)};
        // The query is folded like the text, so a capital with an accent finds the plain letter.
        QTest::addRow("accented query") << QStringList{"cafe"} << QStringLiteral("CAF\u00c9") << Matches{hit(1, 0, 4)};
        QTest::addRow("spaces and tabs trimmed") << QStringList{"a cat"} << " \tcat\t " << Matches{hit(1, 2, 3)};
        // Only the ends of a query are trimmed. The space inside "a c" must match, so "acat" gives
        // nothing.
        QTest::addRow("inner space kept") << QStringList{"a cat", "acat"} << "a c" << Matches{hit(1, 0, 3)};
        // The newline stays part of the query, so the plain "cat" has no hit; in the second line
        // it sits at 3 and the hit is 4 long.
        QTest::addRow("newline not trimmed") << QStringList{"cat", "one\ncat"} << "\ncat" << Matches{hit(3, 3, 4)};
        QTest::addRow("empty query") << QStringList{"anything"} << "" << Matches{};
        // The text does contain this run of blanks, yet a query that trims to nothing finds
        // nothing.
        QTest::addRow("blank query") << QStringList{"a \t b"} << " \t " << Matches{};
        QTest::addRow("empty lines skipped, order kept")
            << QStringList{"cat", "", "no", "Cat cat"} << "cat" << Matches{hit(1, 0, 3), hit(7, 0, 3), hit(7, 4, 3)};
        QTest::addRow("no hit") << QStringList{"dog"} << "cat" << Matches{};
        // The emoji takes two units and the space one, which puts "ok" at 3.
        QTest::addRow("hit after a surrogate pair")
            << QStringList{QStringLiteral("\U0001F600 ok")} << "ok" << Matches{hit(1, 3, 2)};
        // A syllable decomposes into three letters; a hit on one of them covers the
        // whole syllable, once.
        QTest::addRow("one character folding to several")
            << QStringList{QStringLiteral("\ud55c\uad6d \u1161")} << QStringLiteral("\u1161")
            << Matches{hit(1, 0, 1), hit(1, 3, 1)};
    }

    void search()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, query);
        QFETCH(Matches, expected);

        const Matches found = TranscriptTab::search(linesOf(texts), query);
        QCOMPARE(found, expected);
        // The cached form answers alike.
        QCOMPARE(FoldedTranscript(linesOf(texts)).search(query), expected);
    }

    void highlightTakesOnlyItsLineAndMarksTheCurrent()
    {
        const Matches matches{hit(1, 0, 2), hit(3, 0, 3), hit(3, 4, 3), hit(3, 20, 3)};
        const auto ranges = TranscriptTab::highlight("cat cat", 3, matches, 2);
        // The hit beyond the text's end is left out; only index 2 is current.
        const QList<TranscriptTab::Highlight> expected{{TextRange{0, 3}, false}, {TextRange{4, 3}, true}};
        QCOMPARE(ranges, expected);
        QVERIFY(TranscriptTab::highlight("cat cat", 5, matches, 2).isEmpty());
    }

    void currentMatch_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("exists");
        QTest::addRow("first") << 0 << true;
        QTest::addRow("last") << 2 << true;
        // Three matches allow 0 to 2; an index outside gives an empty optional instead of the
        // nearest hit.
        QTest::addRow("past the end") << 3 << false;
        QTest::addRow("negative") << -1 << false;
    }

    void currentMatch()
    {
        QFETCH(int, current);
        QFETCH(bool, exists);
        const Matches matches{hit(1, 0, 1), hit(1, 2, 1), hit(3, 0, 1)};
        const auto match = TranscriptTab::currentMatch(matches, current);
        QCOMPARE(match.has_value(), exists);
        // An empty optional must not be dereferenced, so the value is compared only where one is
        // expected.
        if (exists)
            QCOMPARE(*match, matches.at(current));
    }

    void stepping_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("previous");
        QTest::addRow("middle") << 1 << 3 << 2 << 0;
        QTest::addRow("wraps at the end") << 2 << 3 << 0 << 1;
        QTest::addRow("wraps at the start") << 0 << 3 << 1 << 2;
        // With a total of 0 there is nothing to wrap around, and a remainder by the total would
        // divide by zero; the index comes back as it was.
        QTest::addRow("no hits, no step") << 4 << 0 << 4 << 4;
    }

    void stepping()
    {
        QFETCH(int, current);
        QFETCH(int, total);
        QFETCH(int, next);
        QFETCH(int, previous);
        QCOMPARE(TranscriptTab::next(current, total), next);
        QCOMPARE(TranscriptTab::previous(current, total), previous);
    }

    void indexKeptValidWhenTheHitsChange_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("kept");
        // An index that no longer fits goes back to the first hit; it is not clamped to the last,
        // which would be 2.
        QTest::addRow("ten to three with current 7") << 7 << 3 << 0;
        QTest::addRow("still inside") << 2 << 3 << 2;
        // The total itself is the first index outside, so 3 of 3 falls back as well.
        QTest::addRow("equal to the total") << 3 << 3 << 0;
        QTest::addRow("no hits") << 0 << 0 << 0;
    }

    void indexKeptValidWhenTheHitsChange()
    {
        QFETCH(int, current);
        QFETCH(int, total);
        QFETCH(int, kept);
        QCOMPARE(TranscriptTab::keptIndex(current, total), kept);
    }
};

QTEST_GUILESS_MAIN(TranscriptTabTest)
#include "tst_transcripttab.moc"
