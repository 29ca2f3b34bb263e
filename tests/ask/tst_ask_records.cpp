// The ask records: the order and kinds of a call's fields, their text and back,
// labels, multi-line editors, dates, and equality of the records.
#include "ask/AskRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <ctime>

namespace {

// Wraps the text in brackets because QJsonDocument::fromJson wants an array or object at the root:
// 42 is read as [42], and element 0 is the number. Malformed text gives an empty array, so the
// result is Undefined, which is not the same as JSON null.
QJsonValue parse(const QByteArray &json)
{
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

} // namespace

class TestAskRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Local date-times read in the system zone; fix it to one an hour east of UTC in March.
        qputenv("TZ", "Europe/Berlin");
        // Setting the variable changes only the environment; tzset makes the C library read it
        // again. It has to happen before a test converts a local time.
        tzset();
    }

    void fieldOrder()
    {
        // QJsonObject keeps its keys sorted, so plain iteration would give alpha, body, channel,
        // title, zeta. The expected list therefore shows the ordering argFields adds: channel,
        // title and body come forward, and the remaining keys follow alphabetically.
        const QJsonObject args{{"body", 1}, {"zeta", 1}, {"title", 1}, {"alpha", 1}, {"channel", 1}};
        QStringList keys;
        for (const ArgField &field : argFields(args))
            keys.append(field.key);
        QCOMPARE(keys, (QStringList{"channel", "title", "body", "alpha", "zeta"}));
    }

    void fromJSON_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<ArgField::Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addRow("true") << QByteArray("true") << ArgField::Kind::flag << "Yes";
        QTest::addRow("false") << QByteArray("false") << ArgField::Kind::flag << "No";
        QTest::addRow("integer") << QByteArray("42") << ArgField::Kind::number << "42";
        // A JSON 1 must stay a number. Were it taken for a flag, the field would show Yes and be
        // written back as true.
        QTest::addRow("one is a number") << QByteArray("1") << ArgField::Kind::number << "1";
        QTest::addRow("fraction") << QByteArray("2.5") << ArgField::Kind::number << "2.5";
        QTest::addRow("string") << QByteArray("\" a b \"") << ArgField::Kind::text << " a b ";
        QTest::addRow("strings") << QByteArray(R"(["a","b"])") << ArgField::Kind::list << "a, b";
        // With no element to judge by, an empty array counts as a list, so it can be filled in
        // with plain comma-separated text.
        QTest::addRow("empty array") << QByteArray("[]") << ArgField::Kind::list << "";
        // One element that isn't a string is enough to make the whole array JSON, because the
        // comma form couldn't tell "1" from 1 when read back.
        QTest::addRow("mixed array") << QByteArray(R"(["a",1])") << ArgField::Kind::json << "[\n    \"a\",\n    1\n]";
        // The keys come out sorted, not in the order written, and the slash is not escaped.
        QTest::addRow("object") << QByteArray(R"({"b":1,"a":"x/y"})") << ArgField::Kind::json
                                << "{\n    \"a\": \"x/y\",\n    \"b\": 1\n}";
        QTest::addRow("null") << QByteArray("null") << ArgField::Kind::json << "null";
    }
    void fromJSON()
    {
        QFETCH(QByteArray, json);
        QFETCH(ArgField::Kind, kind);
        QFETCH(QString, text);
        const ArgField field = ArgField::fromJSON(QStringLiteral("k"), parse(json));
        QCOMPARE(field.kind, kind);
        QCOMPARE(field.value, text);
        QCOMPARE(field.key, QStringLiteral("k"));
    }

    // Each row is a kind, the text as edited, the value held before and the value expected back.
    // Rows that expect prev are texts that can't be read as their kind, where the earlier value is
    // kept.
    void jsonValue_data()
    {
        QTest::addColumn<ArgField::Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("previous");
        QTest::addColumn<QByteArray>("expected");
        // A string that no readable row expects, so falling back to it can't be mistaken for a
        // parsed result.
        const QByteArray prev("\"before\"");
        QTest::addRow("number spaced") << ArgField::Kind::number << " 7 " << prev << QByteArray("7");
        QTest::addRow("number 3.0") << ArgField::Kind::number << "3.0" << prev << QByteArray("3");
        QTest::addRow("number 2.5") << ArgField::Kind::number << "2.5" << prev << QByteArray("2.5");
        QTest::addRow("number word") << ArgField::Kind::number << "seven" << prev << prev;
        QTest::addRow("number 1e3") << ArgField::Kind::number << "-1e3" << prev << QByteArray("-1000");
        QTest::addRow("flag TRUE") << ArgField::Kind::flag << "TRUE" << prev << QByteArray("true");
        QTest::addRow("flag Yes") << ArgField::Kind::flag << " Yes" << prev << QByteArray("true");
        QTest::addRow("flag 1") << ArgField::Kind::flag << "1" << prev << QByteArray("true");
        QTest::addRow("flag no") << ArgField::Kind::flag << "no" << prev << QByteArray("false");
        QTest::addRow("flag 0") << ArgField::Kind::flag << "0" << prev << QByteArray("false");
        // An emptied flag means false; unlike an unreadable number, it doesn't fall back to the
        // previous value.
        QTest::addRow("flag empty") << ArgField::Kind::flag << "" << prev << QByteArray("false");
        // Pieces are trimmed and the empty ones dropped, so separators alone leave an empty array,
        // and "a, , b" in the next row leaves two elements.
        QTest::addRow("list commas") << ArgField::Kind::list << " , ,  " << prev << QByteArray("[]");
        QTest::addRow("list gaps") << ArgField::Kind::list << "a, , b" << prev << QByteArray(R"(["a","b"])");
        QTest::addRow("json string") << ArgField::Kind::json << "\"quoted\"" << prev << QByteArray("\"quoted\"");
        QTest::addRow("json unclosed") << ArgField::Kind::json << "[1, 2" << prev << prev;
        QTest::addRow("json object") << ArgField::Kind::json << " {\"a\": [1]} " << prev << QByteArray(R"({"a":[1]})");
        // Text is the one kind here whose surrounding spaces are kept.
        QTest::addRow("text spaces") << ArgField::Kind::text << "  hi  " << prev << QByteArray("\"  hi  \"");
    }
    void jsonValue()
    {
        QFETCH(ArgField::Kind, kind);
        QFETCH(QString, text);
        QFETCH(QByteArray, previous);
        QFETCH(QByteArray, expected);
        // Filled by hand instead of through fromJSON, so that a kind can be paired with text it
        // would not produce itself, such as a flag holding "1".
        ArgField field;
        field.key = QStringLiteral("k");
        field.kind = kind;
        field.value = text;
        const QJsonValue value = field.jsonValue(parse(previous));
        QCOMPARE(value, parse(expected));
        // QJsonValue compares an integer and a double of equal value as equal, so QCOMPARE alone
        // would accept 3.0 for 3. The variant's type shows that whole numbers, including -1e3, are
        // stored as integers.
        if (expected == "7" || expected == "3" || expected == "-1000")
            QVERIFY(value.toVariant().typeId() == QMetaType::LongLong);
    }

    void label_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::addRow("camel") << "startTime"
                               << "Start time";
        QTest::addRow("snake") << "event_id"
                               << "Event id";
        // A run of capitals is one word, not three: URL becomes Url rather than "U r l".
        QTest::addRow("upper") << "URL"
                               << "Url";
        QTest::addRow("empty") << ""
                               << "";
        QTest::addRow("both") << "add_newAttendees"
                              << "Add new attendees";
    }
    void label()
    {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(ArgField::label(key), label);
    }

    // The length limit lies between the first two rows: 60 characters still fit one line, 61
    // don't. A line feed asks for the larger editor at any length, and so does the JSON kind, as
    // null shows with its four characters.
    void multiline_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("multiline");
        QTest::addRow("60") << QJsonValue(QString(60, QLatin1Char('x'))) << false;
        QTest::addRow("61") << QJsonValue(QString(61, QLatin1Char('x'))) << true;
        QTest::addRow("line feed") << QJsonValue(QStringLiteral("a\nb")) << true;
        QTest::addRow("short json") << QJsonValue(QJsonValue::Null) << true;
    }
    void multiline()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, multiline);
        QCOMPARE(ArgField::fromJSON(QStringLiteral("k"), value).multiline(), multiline);
    }

    void parseDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // empty: no date
        // No zone is given, so the time is local: 15:30 in Berlin in early March is 14:30 UTC.
        QTest::addRow("local 16") << "2025-03-04T15:30"
                                  << "2025-03-04T14:30:00Z";
        QTest::addRow("local 19") << "2025-03-04T15:30:45"
                                  << "2025-03-04T14:30:45Z";
        QTest::addRow("zulu") << "2025-03-04T15:30:00Z"
                              << "2025-03-04T15:30:00Z";
        // The written offset wins over the system zone: 15:30 less two hours is 13:30 UTC.
        QTest::addRow("offset") << "2025-03-04T15:30:00+02:00"
                                << "2025-03-04T13:30:00Z";
        // As long as the "local 19" row, but with a space where the T belongs.
        QTest::addRow("space") << "2025-03-04 15:30:00"
                               << "";
        QTest::addRow("15 characters") << "2025-03-04T1530"
                                       << "";
        // 25 characters, the same as the row with an offset, so length alone doesn't make a date.
        QTest::addRow("words") << "Tomorrow at noon, Tuesday"
                               << "";
    }
    void parseDate()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const std::optional<QDateTime> date = ArgField::parseDate(text);
        // Returns here because the checks below read the optional, which holds nothing in these
        // rows.
        if (utc.isEmpty()) {
            QVERIFY(!date);
            return;
        }
        QVERIFY(date);
        QCOMPARE(date->toUTC().toString(Qt::ISODate), utc);
    }

    void display_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("shown");
        QTest::addRow("date") << QJsonValue(QStringLiteral("2025-03-04T15:30:00Z")) << "Tue, Mar 4, 3:30 PM";
        QTest::addRow("plain text") << QJsonValue(QStringLiteral("hello")) << "hello";
        // The element is a valid date, yet it is shown as written: only a text field is turned
        // into a readable date.
        QTest::addRow("list like a date")
            << QJsonValue(QJsonArray{QStringLiteral("2025-03-04T15:30:00Z")}) << "2025-03-04T15:30:00Z";
        QTest::addRow("number") << QJsonValue(20250304) << "20250304";
    }
    void display()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, shown);
        // Locale and zone are passed in, so the expected text doesn't depend on the machine or on
        // the zone set in initTestCase: 15:30 UTC stays 3:30 PM.
        const QString text = ArgField::fromJSON(QStringLiteral("start"), value)
                                 .display(QLocale(QStringLiteral("en_US")), QTimeZone(QByteArrayLiteral("UTC")));
        // ICU may put a narrow no-break space before the day period.
        QString normal = text;
        normal.replace(QChar(0x202F), QLatin1Char(' '));
        QCOMPARE(normal, shown);
    }

    void equality()
    {
        AskTurn a;
        a.question = QStringLiteral("q");
        AskTurn b;
        b.question = QStringLiteral("q");
        // Two new turns differ even with the same question, because each gets its own id; taking
        // over the id makes them equal.
        QVERIFY(a != b);
        b.id = a.id;
        QVERIFY(a == b);

        WriteConfirm one;
        one.state = WriteConfirm::State::failed;
        one.failedText = QStringLiteral("No.");
        WriteConfirm two = one;
        QVERIFY(one == two);
        two.reconnect = QStringLiteral("slack");
        QVERIFY(one != two);

        ArgField field = ArgField::fromJSON(QStringLiteral("k"), QJsonValue(QStringLiteral("v")));
        ArgField edited = field;
        edited.original = QStringLiteral("other");
        // The original text is left out of the comparison, so two fields with the same key, kind
        // and value are equal wherever they started from.
        QVERIFY(field == edited);
    }
};

QTEST_GUILESS_MAIN(TestAskRecords)
#include "tst_ask_records.moc"
