// The notes' spell checker on a six-word Hunspell dictionary the test writes: which words of
// a line are misspelt, what it suggests, learnt words kept across runs, and which
// dictionary a locale gets.
#include "MarkdownPrinting.h"
#include "pages/notes/SpellChecker.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The QVERIFY in here returns from this helper only: a failed open marks the running test as
// failed, but its caller goes on. The folder must already exist, since QFile doesn't create one.
// The file is closed and flushed when the helper returns, so a checker made afterwards reads the
// full content.
void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Turns ranges into text such as "(0,4)", start then length, so that a failed comparison prints
// readable values.
QStringList described(const QList<TextRange> &ranges)
{
    QStringList result;
    for (const TextRange &range : ranges)
        result.append(MarkdownText::describe(range));
    return result;
}

} // namespace

// Qt Test runs initTestCase() first, and the other tests depend on the dictionary it writes. Each
// test then builds its own checkers on those files.
class TestSpellChecker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void misspellings_data();
    void misspellings();
    void suggestions();
    void learntWordsLast();
    void noDictionary();
    void loadsInBackground();
    void dictionaryForLocale_data();
    void dictionaryForLocale();

private:
    SpellChecker::Dictionary words() const
    {
        return {m_dir.filePath(QStringLiteral("words.aff")), m_dir.filePath(QStringLiteral("words.dic"))};
    }

    // Shared by all the tests and removed with the object. Two tests learn "Quillo", so each keeps
    // its learnt words under a different path here; with one path, the check that the word starts
    // out unknown could fail.
    QTemporaryDir m_dir;
};

void TestSpellChecker::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The encoding line is what lets the accented word below be read as UTF-8. TRY lists the
    // letters Hunspell tries when it builds suggestions.
    write(m_dir.filePath(QStringLiteral("words.aff")), "SET UTF-8\nTRY esiarntolcdugmphbyfvkwz'\n");
    // A .dic file opens with its entry count, here 7 for the seven words after it.
    write(m_dir.filePath(QStringLiteral("words.dic")), "7\nhello\nworld\nnotes\nroom\nthe\ncafé\ndon't\n");
}

void TestSpellChecker::misspellings_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<TextRange>>("skipped");
    QTest::addColumn<QList<TextRange>>("expected");
    const QList<TextRange> none;
    QTest::addRow("all known") << "hello world, the notes." << none << none;
    // Ranges are start and length: "helo" is 0 to 3 and "world" 5 to 9, so "wrld" starts at 11.
    QTest::addRow("two unknown") << "helo world wrld" << none << QList<TextRange>{{0, 4}, {11, 4}};
    QTest::addRow("a capital at the start") << "Hello world" << none << none;
    // Offsets count QString characters, not UTF-8 bytes: "é" is one, so "cafe" starts at 5, where
    // bytes would give 6.
    QTest::addRow("non-ASCII letters") << "café cafe" << none << QList<TextRange>{{5, 4}};
    // The dictionary has the straight apostrophe, yet the curly form must match it and stay one
    // word.
    QTest::addRow("a curly apostrophe in a word") << "don\u2019t dont" << none << QList<TextRange>{{6, 4}};
    QTest::addRow("numbers and words with digits") << "42 v2 room" << none << none;
    // The skipped range covers only "he", but the whole word it touches is left out.
    QTest::addRow("a skipped range covers a word") << "helo wrld" << QList<TextRange>{{0, 2}} << QList<TextRange>{{5, 4}};
}

void TestSpellChecker::misspellings()
{
    QFETCH(QString, line);
    QFETCH(QList<TextRange>, skipped);
    QFETCH(QList<TextRange>, expected);
    const SpellChecker checker(words(), QString());
    // Checked first because a checker without a dictionary reports nothing, which would let the
    // rows that expect no misspellings pass.
    QVERIFY(checker.isValid());
    QCOMPARE(described(checker.misspellings(line, skipped)), described(expected));
}

void TestSpellChecker::suggestions()
{
    const SpellChecker checker(words(), QString());
    // Only membership is checked, as Hunspell may offer other words too and in its own order.
    QVERIFY(checker.suggestions(QStringLiteral("helo")).contains(QStringLiteral("hello")));
    QVERIFY(checker.suggestions(QStringLiteral("wrld")).contains(QStringLiteral("world")));
    QCOMPARE(SpellChecker::wordAt(QStringLiteral("a helo b"), 4), std::optional<TextRange>({2, 4}));
    // The word fills 2 to 5, so 6 is the position just after its last letter, and that still finds
    // it.
    QCOMPARE(SpellChecker::wordAt(QStringLiteral("a helo b"), 6), std::optional<TextRange>({2, 4}));
    // Position 2 lies between the comma and the space, touching neither "a" nor "b".
    QVERIFY(!SpellChecker::wordAt(QStringLiteral("a, b"), 2));
}

void TestSpellChecker::learntWordsLast()
{
    // Nothing in the test creates these subfolders, so learning a word has to.
    const QString path = m_dir.filePath(QStringLiteral("data/spelling/learnt-words.txt"));
    {
        SpellChecker checker(words(), path);
        QSignalSpy learnt(&checker, &SpellChecker::learnt);
        QVERIFY(!checker.isCorrect(QStringLiteral("Quillo")));
        checker.learn(QStringLiteral("Quillo"));
        QCOMPARE(learnt.count(), 1);
        QVERIFY(checker.isCorrect(QStringLiteral("Quillo")));
        QVERIFY(checker.misspellings(QStringLiteral("Quillo notes"), {}).isEmpty());
    }
    QVERIFY(QFileInfo::exists(path));
    // Masks out all but the group and other read bits; both must be clear, so only the owner can
    // read the learnt words.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    const SpellChecker again(words(), path);
    QVERIFY(again.isCorrect(QStringLiteral("Quillo")));
    // A near miss stays wrong, which shows that the reloaded checker doesn't simply accept
    // everything.
    QVERIFY(!again.isCorrect(QStringLiteral("Quilo")));
}

void TestSpellChecker::noDictionary()
{
    const SpellChecker checker(std::nullopt, QString());
    QVERIFY(!checker.isValid());
    QVERIFY(checker.misspellings(QStringLiteral("helo wrld"), {}).isEmpty());
    QVERIFY(checker.suggestions(QStringLiteral("helo")).isEmpty());
}

void TestSpellChecker::loadsInBackground()
{
    const QString path = m_dir.filePath(QStringLiteral("background/learnt-words.txt"));
    {
        // Leaves one word in the file beforehand, so that the load below has something to merge
        // with the word learnt meanwhile.
        SpellChecker before(words(), path);
        before.learn(QStringLiteral("Kestro"));
    }
    // The test object is the parent, so the checker is still freed if a failed check returns
    // before the delete at the end.
    SpellChecker *checker = SpellChecker::loadInBackground(words(), path, this);
    QSignalSpy ready(checker, &SpellChecker::ready);
    // Nothing is misspelt before the dictionary is in; a word learnt meanwhile counts.
    QVERIFY(checker->isLoading());
    QVERIFY(checker->misspellings(QStringLiteral("helo"), {}).isEmpty());
    checker->learn(QStringLiteral("Quillo"));
    // Runs the event loop until the signal arrives, and returns false once the time limit passes.
    QVERIFY(ready.wait(TestSupport::hangMs));
    QVERIFY(!checker->isLoading());
    // "Kestro" comes from the file and "Quillo" from the call made during loading, so only "helo"
    // at 0 is left.
    QCOMPARE(described(checker->misspellings(QStringLiteral("helo Quillo Kestro"), {})), QStringList{"(0,4)"});
    // Both learnt words are kept.
    const SpellChecker later(words(), path);
    QVERIFY(later.isCorrect(QStringLiteral("Quillo")));
    QVERIFY(later.isCorrect(QStringLiteral("Kestro")));
    delete checker;
}

void TestSpellChecker::dictionaryForLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("expected"); // empty: none
    const QStringList both{QStringLiteral("en_US"), QStringLiteral("de_DE")};
    QTest::addRow("its own") << "de_DE" << both << "de_DE";
    QTest::addRow("another of its language") << "de_AT" << both << "de_DE";
    QTest::addRow("another language falls back") << "fr_FR" << both << "en_US";
    QTest::addRow("the C locale falls back") << "C" << both << "en_US";
    // French has no match and the en_US fallback isn't installed either, so a German dictionary
    // isn't taken in its place.
    QTest::addRow("no dictionary") << "fr_FR" << QStringList{QStringLiteral("de_DE")} << "";
}

void TestSpellChecker::dictionaryForLocale()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, installed);
    QFETCH(QString, expected);
    // A new folder for each row, so that only that row's dictionaries can be found.
    QTemporaryDir folder;
    for (const QString &name : installed) {
        write(folder.filePath(name + QStringLiteral(".aff")), "SET UTF-8\n");
        write(folder.filePath(name + QStringLiteral(".dic")), "1\nword\n");
    }
    const auto found = SpellChecker::dictionaryFor(QLocale(locale), folder.path());
    // No result becomes an empty string, which is how the rows spell "none".
    QCOMPARE(found ? QFileInfo(found->dic).completeBaseName() : QString(), expected);
    if (found)
        QCOMPARE(QFileInfo(found->aff).completeBaseName(), expected);
}

QTEST_GUILESS_MAIN(TestSpellChecker)
#include "tst_spellchecker.moc"
