// The shared text and JSON rules: grapheme-safe lengths and cuts, the space
// trim, the lenient readers and the one flag rule.
#include "platform/base/JsonRead.h"
#include "platform/base/Text.h"

#include <QJsonDocument>
#include <QTest>

namespace {
// Checks the text helpers with strings whose visible characters take one, two or eleven UTF-16
// units, so a count or cut made by unit gives a different answer from one made by character. Two
// further tests parse literal JSON and pin what the readers accept and what they turn into false,
// no value or an empty result. A slot ending in _data fills rows, and Qt Test runs its namesake
// once for each row.
const QString kEmoji = QStringLiteral("\U0001F600");                                                  // 2 units
// Four emoji of two units and three joiners of one unit make 4 * 2 + 3 = 11, yet the whole is one
// character.
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"); // 11 units
const QString kAccent = QStringLiteral("e\u0301");                                                    // 2 units
} // namespace

class TestText : public QObject
{
    Q_OBJECT

private slots:
    void cutsToUnitsAtACharacterBoundary_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("units");
        QTest::addColumn<QString>("expected");
        QTest::addRow("fits") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::addRow("plain cut") << QStringLiteral("abcd") << 3 << QStringLiteral("abc");
        QTest::addRow("through a surrogate pair") << QStringLiteral("ab") + kEmoji << 3 << QStringLiteral("ab");
        QTest::addRow("after a surrogate pair")
            << QStringLiteral("a") + kEmoji + QStringLiteral("b") << 3 << QStringLiteral("a") + kEmoji;
        // The text is 1 + 11 + 11 = 23 units long. A limit of 20 falls inside the second family,
        // so that family goes whole and 12 units remain.
        QTest::addRow("through a joined sequence")
            << QStringLiteral("x") + kFamily + kFamily << 20 << QStringLiteral("x") + kFamily;
        // The limit of 3 falls between the e and its accent. Keeping the bare e would fit, but
        // would change the character, so both go.
        QTest::addRow("through a combining accent") << QStringLiteral("ab") + kAccent << 3 << QStringLiteral("ab");
        // The only character needs 11 units, so a limit of 5 leaves an empty string rather than
        // part of it.
        QTest::addRow("nothing fits") << kFamily << 5 << QString();
        QTest::addRow("zero") << QStringLiteral("abc") << 0 << QString();
    }

    void cutsToUnitsAtACharacterBoundary()
    {
        QFETCH(QString, text);
        QFETCH(int, units);
        QFETCH(QString, expected);
        QCOMPARE(Text::truncatedToUnits(text, units), expected);
    }

    void countsAndTakesWholeCharacters()
    {
        // Five characters in 1 + 11 + 2 + 2 + 1 = 17 units. Asking for more than five, as with 9
        // below, returns the whole text.
        const QString text = QStringLiteral("a") + kFamily + kAccent + kEmoji + QStringLiteral("z");
        QCOMPARE(Text::characterCount(text), 5);
        QCOMPARE(Text::characterCount(QString()), 0);
        QCOMPARE(Text::firstCharacters(text, 2), QStringLiteral("a") + kFamily);
        QCOMPARE(Text::firstCharacters(text, 9), text);
        QCOMPARE(Text::firstCharacters(text, 0), QString());
        QCOMPARE(Text::lastCharacters(text, 2), kEmoji + QStringLiteral("z"));
        QCOMPARE(Text::lastCharacters(text, 4), kFamily + kAccent + kEmoji + QStringLiteral("z"));
        QCOMPARE(Text::lastCharacters(text, 9), text);
    }

    void trimsSpacesButKeepsLineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("spaces and tabs") << QStringLiteral(" \t a b \t") << QStringLiteral("a b");
        QTest::addRow("no-break and ideographic spaces") << QStringLiteral("\u00A0x\u3000") << QStringLiteral("x");
        // Trimming stops at the first line break from either end, so the spaces on the inner side
        // of the breaks stay too.
        QTest::addRow("line breaks stay") << QStringLiteral("\n x \n") << QStringLiteral("\n x \n");
        QTest::addRow("only spaces") << QStringLiteral("   ") << QString();
    }

    void trimsSpacesButKeepsLineBreaks()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Text::trimSpaces(text), expected);
    }

    void readsAFlag_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expected");
        QTest::addRow("true") << QByteArray(R"({"f":true})") << true;
        QTest::addRow("false") << QByteArray(R"({"f":false})") << false;
        QTest::addRow("1") << QByteArray(R"({"f":1})") << true;
        QTest::addRow("0") << QByteArray(R"({"f":0})") << false;
        // Only the number 1 counts as true; other numbers are not taken as true for being nonzero.
        QTest::addRow("2") << QByteArray(R"({"f":2})") << false;
        QTest::addRow("string") << QByteArray(R"({"f":"true"})") << false;
        QTest::addRow("null") << QByteArray(R"({"f":null})") << false;
        QTest::addRow("missing") << QByteArray("{}") << false;
    }

    void readsAFlag()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, expected);
        QCOMPARE(JsonRead::flag(QJsonDocument::fromJson(json).object().value(QStringLiteral("f"))), expected);
    }

    void readsLeniently()
    {
        const QJsonObject o = QJsonDocument::fromJson(
                                  R"({"n":2.5,"b":true,"s":"  hi \n","blank":" \t","objs":[{},{}],"mixed":[{},1]})")
                                  .object();
        QCOMPARE(JsonRead::number(o.value(QStringLiteral("n"))), std::optional<double>(2.5));
        // A boolean is readable as a number, true giving 1.0, while a string gives no value.
        QCOMPARE(JsonRead::number(o.value(QStringLiteral("b"))), std::optional<double>(1.0));
        QVERIFY(!JsonRead::number(o.value(QStringLiteral("s"))));
        // Unlike Text::trimSpaces, this trim also removes the line break at the end. A string left
        // with nothing counts as no value.
        QCOMPARE(JsonRead::trimmedString(o.value(QStringLiteral("s"))), std::optional<QString>(QStringLiteral("hi")));
        QVERIFY(!JsonRead::trimmedString(o.value(QStringLiteral("blank"))));
        QVERIFY(!JsonRead::string(o.value(QStringLiteral("n"))));
        QCOMPARE(JsonRead::objectList(o.value(QStringLiteral("objs"))).size(), 2);
        // One element that isn't an object empties the whole list; the valid ones are not picked
        // out.
        QVERIFY(JsonRead::objectList(o.value(QStringLiteral("mixed"))).isEmpty());
        QVERIFY(JsonRead::objectOrEmpty(o.value(QStringLiteral("n"))).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
