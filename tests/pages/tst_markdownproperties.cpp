// Properties of the line model and its edits that must hold for any line: generated lines
// mix markers, indents of tabs and spaces, emphasis, links, emoji, combining marks, line
// breaks and unpaired surrogates.
#include "pages/text/MarkdownText.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextBoundaryFinder>

using namespace MarkdownText;

namespace {

// Each entry is equally likely, so repeating one in a list raises its share. The list must not be
// empty, since at() needs a valid index.
QString pick(QRandomGenerator &random, const QStringList &pieces)
{
    return pieces.at(random.bounded(int(pieces.size())));
}

// The empty string appears twice, so a quarter of the lines start without an indent.
const QStringList indents = {"", "", " ", "  ", "\t", " \t ", "    ", "\t\t"};
// Near misses are included on purpose of range: a quote sign without a space, four asterisks, and
// seven hashes, one more than Markdown has heading levels.
const QStringList markers = {"",       "",     "- ",   "* ",    "+ ",           "- [ ] ", "* [x] ",
                             "+ [X] ", "1. ",  "12) ", "007. ", u"\u0662. "_qs, "> ",     ">",
                             "# ",     "### ", "---",  "***",   "****",         "___",    "####### "};
// Openers and closers are separate pieces, so pairs, unclosed markers and nested spans all arise
// by chance. A combining mark on its own can attach to whatever piece came before it, even a
// marker's space.
const QStringList pieces = {"word",
                            " ",
                            "  ",
                            "**",
                            "*",
                            "_",
                            "__",
                            "~~",
                            "`",
                            "[",
                            "]",
                            "(",
                            ")",
                            "https://a.org/x",
                            "http://b.org/p?q=1.",
                            "[l](https://c.org)",
                            "[m](x:y)",
                            "[n](page.html)",
                            "--",
                            "-",
                            "x",
                            "\t",
                            u"\U0001F600"_qs,                 // an emoji: a surrogate pair
                            u"\U0001F469\u200D\U0001F4BB"_qs, // a joined emoji sequence
                            u"\U0001F1EB\U0001F1F7"_qs,       // a flag
                            u"e\u0301"_qs,
                            u"\u0301"_qs, // combining marks
                            QString(QChar(0xD800)),
                            QString(QChar(0xDC00)), // unpaired surrogates
                            u"\u3000"_qs,
                            u"\u2028"_qs,
                            u"\u0085"_qs,
                            u"\u0661\u0662"_qs,
                            u"\u03b1"_qs};

// Adds zero to eight pieces after the indent and marker, so empty lines and lines with a marker
// alone occur too.
QString generatedLine(QRandomGenerator &random)
{
    QString line = pick(random, indents) + pick(random, markers);
    const int count = random.bounded(9);
    for (int i = 0; i < count; ++i)
        line += pick(random, pieces);
    return line;
}

// Lists every offset where a whole character starts or ends, including 0 and the text's size. For
// a letter, its accent and an "x" that is 0, 2, 3. The finder returns -1 when it runs out, which
// ends the loop.
QList<int> graphemeBoundaries(const QString &text)
{
    QList<int> result{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        result.append(int(at));
    return result;
}

// The edit's range lies in the text on whole characters, and so does its selection in the
// text it leaves.
void verifyEdit(const QString &text, const Edit &edit)
{
    // The bounds are checked before the range is used to cut the text. A failed QVERIFY returns
    // only from this function, so callers must ask currentTestFailed themselves.
    const TextRange r = edit.range;
    QVERIFY(r.location >= 0 && r.length >= 0 && r.end() <= text.size());
    const QList<int> before = graphemeBoundaries(text);
    QVERIFY(before.contains(r.location) && before.contains(r.end()));
    // The edit is applied to a copy, because the selection refers to the text that results.
    // Boundaries are computed again there, as a replacement can make neighbouring characters
    // combine differently.
    const QString after = QString(text).replace(r.location, r.length, edit.replacement);
    const TextRange s = edit.selection;
    QVERIFY(s.location >= 0 && s.length >= 0 && s.end() <= after.size());
    const QList<int> boundaries = graphemeBoundaries(after);
    QVERIFY(boundaries.contains(s.location) && boundaries.contains(s.end()));
}

} // namespace

// Both tests draw from generators with fixed seeds, so a failing row can be run again by its seed.
class TestMarkdownProperties : public QObject
{
    Q_OBJECT
private slots:
    void lines_data()
    {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void lines()
    {
        // Every row checks 400 generated lines. Changing the order or number of random draws
        // changes all the lines that follow for that seed.
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        for (int n = 0; n < 400; ++n) {
            const QString line = generatedLine(random);
            const int size = int(line.size());
            // Non-ASCII and control characters are printed as percent codes, a tab as %09, while
            // common Markdown signs stay readable.
            const QByteArray where = "line: " + line.toUtf8().toPercentEncoding(" *_~`[]()#>-+.:/!?");
            // The guard runs whenever the loop body is left, also through the return inside a
            // failing QVERIFY, so the offending line is printed on each of those paths.
            const auto context = qScopeGuard([&] {
                if (QTest::currentTestFailed())
                    qWarning("%s", where.constData());
            });

            const QList<TextRange> hidden = hiddenRanges(line);
            for (int i = 0; i < hidden.size(); ++i) {
                QVERIFY(hidden[i].length > 0);
                QVERIFY(hidden[i].location >= 0 && hidden[i].end() <= size);
                // The comparison is strict, so neighbouring ranges have to be merged: 2 to 4
                // followed by 4 to 6 fails and must come as one range, 2 to 6.
                if (i > 0)
                    QVERIFY2(hidden[i].location > hidden[i - 1].end(), "sorted, apart, not touching");
            }

            const int start = visibleStart(line);
            QVERIFY(start >= 0 && start <= size);
            QVERIFY(classify(line).contentStart() <= size);

            // Every offset is tried, the end of the line included, and also those inside a
            // surrogate pair or before a combining mark.
            for (int offset = 0; offset <= size; ++offset) {
                for (const Direction d : {Direction::backward, Direction::forward, Direction::none}) {
                    const std::optional<int> stop = caretStop(line, offset, d);
                    if (!stop)
                        continue;
                    QVERIFY(*stop >= 0 && *stop <= size);
                    // The edges of a hidden range are allowed as stops, its inside is not: for 2
                    // to 4, stops 2 and 4 pass and 3 fails.
                    for (const TextRange r : hidden)
                        QVERIFY2(!(r.location < *stop && *stop < r.end()), "caret stop inside hidden text");
                }

                if (const auto action = returnAction(line, offset)) {
                    // Ending a block must clear the line up to its end, so that no blank tail
                    // remains.
                    if (const auto *end = std::get_if<End>(&*action))
                        QCOMPARE(end->range.end(), size);
                }
                if (const auto del = deleteBackward(line, offset)) {
                    if (const auto *edit = std::get_if<Edit>(&*del))
                        verifyEdit(line, *edit);
                }
                if (const auto del = deleteForward(line, offset)) {
                    // Forward Delete may not ask to join the previous line. The check also guards
                    // the std::get below, which throws if the variant holds something else.
                    QVERIFY(!std::holds_alternative<JoinPrevious>(*del));
                    verifyEdit(line, std::get<Edit>(*del));
                }
                // Without this, a failure inside verifyEdit would let the loop carry on with the
                // next offset.
                if (QTest::currentTestFailed())
                    return;
            }

            for (const QString &marker : {u"**"_qs, u"*"_qs, u"`"_qs}) {
                // The location can be the line's end and the length is capped by what remains, so
                // the selection always fits. It may still cut a character, which wrap has to
                // widen.
                const int location = random.bounded(size + 1);
                const int length = random.bounded(size - location + 1);
                verifyEdit(line, wrap(line, {location, length}, marker));
                if (QTest::currentTestFailed())
                    return;
            }

            // The results are dropped: these calls only have to return for any line and any offset
            // within it. The two positions given to withinHidden come in either order.
            linkURL(line, random.bounded(size + 1));
            withinHidden(line, random.bounded(size + 1), random.bounded(size + 1));
            listDepth(line);
            indent(line, random.bounded(2) == 1);
            toggleCheck(line);
            wantsDash(line);
            toggleList({line}, random.bounded(2) == 1);
        }
    }

    // Toggling a list on and off gives plain lines back as they were. The one exception is
    // the bullet toggle of a line that begins with a box: it becomes a task, which is no bullet.
    void toggleListTwice_data() { lines_data(); }

    // Each group holds one to four lines, and both kinds of list are toggled on the same group.
    void toggleListTwice()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        for (int n = 0; n < 200; ++n) {
            QStringList lines;
            const int count = 1 + random.bounded(4);
            // Rejected candidates are skipped with continue, so the loop runs until enough lines
            // are accepted.
            while (lines.size() < count) {
                QString line;
                const int parts = random.bounded(6);
                for (int i = 0; i < parts; ++i)
                    line += pick(random, pieces);
                // One line in four is blank. The others must be plain and not blank, since
                // toggling replaces an existing marker: "> q" becomes "1. q" and then "q", which
                // is not what it was.
                if (random.bounded(4) == 0)
                    line = pick(random, {"", " ", "\t", u"\u3000"_qs}); // blank lines stay as they are
                else if (!std::holds_alternative<Plain>(classify(line).block) || line.trimmed().isEmpty())
                    continue;
                lines.append(line);
            }
            for (const bool numbered : {true, false}) {
                const QStringList once = toggleList(lines, numbered);
                QCOMPARE(once.size(), lines.size());
                // A plain "[ ] x" turns into "- [ ] x", which classifies as a task. The next
                // bullet toggle then converts it instead of removing the marker, so that group is
                // skipped for bullets only.
                const bool boxed = std::any_of(once.cbegin(), once.cend(), [](const QString &l) {
                    return std::holds_alternative<Check>(classify(l).block);
                });
                if (!numbered && boxed)
                    continue;
                // The second toggle sees lines that all have the wanted kind, or only blanks, and
                // so must return the originals.
                QCOMPARE(toggleList(once, numbered), lines);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestMarkdownProperties)
#include "tst_markdownproperties.moc"
