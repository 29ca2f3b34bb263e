// The calendar write tools' arguments: the strict date-time reading, the
// daylight-saving cases, the readers, the move rule and the texts replies show.
#include "tools/EventInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// A text that can't be parsed gives an invalid date, which the tables read as "nothing" or
// "refused", so a typo in a row changes what the row expects instead of failing. Without a Z or an
// offset the text would be read in the machine's own zone.
QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

// JSON that doesn't parse comes back as an empty object with no error, so a malformed text here
// looks like arguments that were never given.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

QTimeZone zone(const char *id)
{
    return QTimeZone(QByteArray(id));
}

} // namespace

// Qt Test runs the private slots and pairs each slot X with the X_data slot that fills its table.
// There are no member fields, so a slot depends on nothing an earlier one did.
class TestEventInput : public QObject
{
    Q_OBJECT

private slots:
    // A text with an offset or Z names its moment by itself; one without is a wall time in the
    // row's zone. Column names and types must match the QFETCH lines in parseDate, or the fetch
    // fails at run time.
    void parseDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("expected"); // invalid: nothing
        const QByteArray berlin("Europe/Berlin");
        // Berlin is at +02:00 in September, so 15:00 on the wall is 13:00 UTC.
        QTest::addRow("wall minutes") << "2026-09-30T15:00" << berlin << utc("2026-09-30T13:00:00Z");
        QTest::addRow("wall seconds") << "2026-09-30T15:00:30" << berlin << utc("2026-09-30T13:00:30Z");
        QTest::addRow("Z ignores the zone") << "2026-09-30T15:00:00Z" << berlin << utc("2026-09-30T15:00:00Z");
        QTest::addRow("fraction and offset")
            << "2026-09-30T15:00:00.250+02:00" << berlin << utc("2026-09-30T13:00:00.250Z");
        // A negative offset is added to reach UTC: 15:00 plus 5 h 30 min is 20:30.
        QTest::addRow("negative offset") << "2026-09-30T15:00:00-05:30" << berlin << utc("2026-09-30T20:30:00Z");
        // This reader wants a time of day as well; a bare date gives nothing rather than midnight.
        QTest::addRow("date only") << "2026-09-30" << berlin << QDateTime();
        QTest::addRow("space for T") << "2026-09-30 15:00" << berlin << QDateTime();
        QTest::addRow("offset without colon") << "2026-09-30T15:00:00+0200" << berlin << QDateTime();
        QTest::addRow("time only") << "15:00:00" << berlin << QDateTime();
        QTest::addRow("thirtieth of February") << "2026-02-30T15:00" << berlin << QDateTime();
        // ISO 8601 has used 24:00 for the end of a day, and Qt's own ISO reading takes it as the
        // next midnight, so this row pins the stricter rule.
        QTest::addRow("hour 24") << "2026-09-30T24:00" << berlin << QDateTime();
        QTest::addRow("minute 60") << "2026-09-30T15:60:00Z" << berlin << QDateTime();
        QTest::addRow("offset minutes 60") << "2026-09-30T15:00:00+02:60" << berlin << QDateTime();
        QTest::addRow("trailing text") << "2026-09-30T15:00:00Zx" << berlin << QDateTime();
        // A fraction is taken together with an offset, as in the "fraction and offset" row, but
        // not on a wall time.
        QTest::addRow("fraction on a wall time") << "2026-09-30T15:00:00.5" << berlin << QDateTime();
        QTest::addRow("words") << "tomorrow at 3" << berlin << QDateTime();
    }

    void parseDate()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, expected);
        const auto moment = EventInput::parseDate(text, QTimeZone(zone));
        // Presence is compared first, because QCOMPARE leaves the function on a mismatch and the
        // value below is read only when there is one.
        QCOMPARE(moment.has_value(), expected.isValid());
        if (moment)
            QCOMPARE(moment->toUTC(), expected);
    }

    void daylightSaving_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("iso");
        // Berlin goes from 02:00 to 03:00 on this day, so 02:30 doesn't exist. Read with the
        // offset before the change it is 01:30 UTC, which the clocks show as 03:30+02:00.
        QTest::addRow("skipped hour reads forward")
            << "2026-03-29T02:30" << QByteArray("Europe/Berlin") << "2026-03-29T03:30:00+02:00";
        // Berlin goes back from 03:00 to 02:00 on this day, so 02:30 happens at 00:30 UTC and
        // again at 01:30 UTC. The second one is expected, which is why the offset is +01:00.
        QTest::addRow("repeated hour takes the later")
            << "2026-10-25T02:30" << QByteArray("Europe/Berlin") << "2026-10-25T02:30:00+01:00";
        QTest::addRow("ordinary summer time")
            << "2026-07-01T09:00" << QByteArray("Europe/Berlin") << "2026-07-01T09:00:00+02:00";
    }

    void daylightSaving()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, zone);
        QFETCH(QString, iso);
        const QTimeZone tz(zone);
        const auto moment = EventInput::parseDate(text, tz);
        QVERIFY(moment);
        // The text is compared rather than the wall time because its offset tells the two 02:30s
        // apart.
        QCOMPARE(EventInput::isoText(*moment, tz), iso);
    }

    void midnightThatIsSkipped()
    {
        // Santiago's clocks go from 00:00 straight to 01:00 on this day.
        const QTimeZone santiago = zone("America/Santiago");
        // The day's first moment is 01:00 at -03:00, or 04:00 UTC; a text with T00:00:00 would
        // name a time the clocks never showed.
        QCOMPARE(EventInput::isoText(QDate(2026, 9, 6).startOfDay(santiago), santiago),
                 QStringLiteral("2026-09-06T01:00:00-03:00"));
    }

    // The reader has three outcomes: a date, nothing, or a thrown Refusal. A row with a refusal
    // text expects the throw, and its present column is then not looked at.
    void dateReader_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("refusal");
        QTest::addRow("spaces") << QByteArray(R"({"start":"   "})") << false << QString();
        QTest::addRow("null") << QByteArray(R"({"start":null})") << false << QString();
        // A value of the wrong type counts as not given, the same as null or a missing key; it
        // isn't refused.
        QTest::addRow("number") << QByteArray(R"({"start":5})") << false << QString();
        QTest::addRow("missing") << QByteArray("{}") << false << QString();
        // The \n inside the raw string is a JSON escape, so the reader gets a real line break and
        // has to trim it along with the space.
        QTest::addRow("trimmed date") << QByteArray(R"({"start":" 2026-09-30T15:00\n"})") << true << QString();
        // Text that is there but can't be read is refused, and the message names the argument so
        // the caller knows which one to correct.
        QTest::addRow("words") << QByteArray(R"({"start":"tomorrow at 3"})") << false
                               << "start must be an ISO 8601 date-time, like 2026-09-30T15:00:00";
    }

    void dateReader()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(bool, present);
        QFETCH(QString, refusal);
        try {
            const auto moment = EventInput::date(QJsonDocument::fromJson(arguments).object(), QStringLiteral("start"),
                                                 zone("Europe/Berlin"));
            // Reached when nothing was thrown, so a row that expects a refusal has to fail here.
            QVERIFY2(refusal.isEmpty(), "expected a refusal");
            QCOMPARE(moment.has_value(), present);
        } catch (const EventInput::Refusal &error) {
            // This also catches a refusal nobody expected: the row's text is then empty and can't
            // equal the message.
            QCOMPARE(error.message(), refusal);
        }
    }

    void listReader_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QStringList>("expected");
        // A string where a list belongs is read as a list of one, trimmed like the entries of an
        // array.
        QTest::addRow("lone string") << QByteArray(R"({"a":" x@y.z "})") << QStringList{"x@y.z"};
        // Entries that aren't strings and entries that are blank after trimming are dropped, and
        // the rest of the list is kept.
        QTest::addRow("mixed array") << QByteArray(R"({"a":[" x@y.z",3," ",null]})") << QStringList{"x@y.z"};
        // The reader doesn't remove duplicates, so code that needs distinct entries has to do that
        // itself.
        QTest::addRow("twice stays twice") << QByteArray(R"({"a":["x@y.z","x@y.z"]})") << QStringList{"x@y.z", "x@y.z"};
        QTest::addRow("number") << QByteArray(R"({"a":4})") << QStringList{};
        QTest::addRow("missing") << QByteArray("{}") << QStringList{};
    }

    void listReader()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(QStringList, expected);
        QCOMPARE(EventInput::list(QJsonDocument::fromJson(arguments).object(), QStringLiteral("a")), expected);
    }

    // A number, null and a missing key read the same as blank text. QString compares null and
    // empty as equal, so these checks don't tell the two apart.
    void textReader()
    {
        const QJsonObject arguments = object(R"({"t":"  Sync \n","n":3,"z":null})");
        QCOMPARE(EventInput::text(arguments, QStringLiteral("t")), QStringLiteral("Sync"));
        QCOMPARE(EventInput::text(arguments, QStringLiteral("n")), QString());
        QCOMPARE(EventInput::text(arguments, QStringLiteral("z")), QString());
        QCOMPARE(EventInput::text(arguments, QStringLiteral("missing")), QString());
    }

    // The rows change the event from 10:00 to 11:00 that moved() sets up. An invalid start or end
    // stands for an argument that wasn't given, and an invalid newStart for a refusal.
    void moved_data()
    {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QDateTime>("newStart");
        QTest::addColumn<QDateTime>("newEnd"); // invalid: refused
        const QDateTime none;
        // The old event lasts one hour, so a new start of 14:00 gives an end of 15:00.
        QTest::addRow("start keeps the length")
            << utc("2026-09-30T14:00:00Z") << none << utc("2026-09-30T14:00:00Z") << utc("2026-09-30T15:00:00Z");
        // The start stays at 10:00 and the length changes, from 1 h to 2 h 30 min.
        QTest::addRow("end alone keeps the start")
            << none << utc("2026-09-30T12:30:00Z") << utc("2026-09-30T10:00:00Z") << utc("2026-09-30T12:30:00Z");
        QTest::addRow("both") << utc("2026-09-30T08:00:00Z") << utc("2026-09-30T08:15:00Z")
                              << utc("2026-09-30T08:00:00Z") << utc("2026-09-30T08:15:00Z");
        // The given end equals the kept start of 10:00. An event of no length is refused, so the
        // end must be strictly later.
        QTest::addRow("end at the start") << none << utc("2026-09-30T10:00:00Z") << none << none;
        QTest::addRow("end before start") << utc("2026-09-30T14:00:00Z") << utc("2026-09-30T13:00:00Z") << none << none;
    }

    void moved()
    {
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(QDateTime, newStart);
        QFETCH(QDateTime, newEnd);
        const EventInput::Times old{utc("2026-09-30T10:00:00Z"), utc("2026-09-30T11:00:00Z")};
        // Turns the table's invalid date into an empty optional, which is how moved() is told that
        // an argument is missing.
        const auto given = [](const QDateTime &moment) {
            return moment.isValid() ? std::optional<QDateTime>(moment) : std::nullopt;
        };
        try {
            const EventInput::Times times = EventInput::moved(old, given(start), given(end));
            QVERIFY2(newStart.isValid(), "expected a refusal");
            // The parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            QCOMPARE(times, (EventInput::Times{newStart, newEnd}));
        } catch (const EventInput::Refusal &error) {
            // A refusal passes only for a row that expects one; without this check a wrongly
            // refused move could get past.
            QVERIFY(!newStart.isValid());
            QCOMPARE(error.message(), QStringLiteral("end must be after start"));
        }
    }

    void eventTimes()
    {
        const QTimeZone berlin = zone("Europe/Berlin");
        // An all-day event has a date instead of a dateTime and yields no times; one such side is
        // enough, as the next check shows.
        QVERIFY(!EventInput::eventTimes(object(R"({"start":{"date":"2026-09-30"},"end":{"date":"2026-10-01"}})"), berlin));
        QVERIFY(!EventInput::eventTimes(
            object(R"({"start":{"dateTime":"2026-09-30T15:00:00+02:00"},"end":{"date":"2026-10-01"}})"), berlin));
        // The end has no offset, so it is read as Berlin wall time: 16:00 becomes 14:00 UTC.
        const auto times = EventInput::eventTimes(
            object(R"({"start":{"dateTime":"2026-09-30T15:00:00+02:00"},"end":{"dateTime":"2026-09-30T16:00:00"}})"),
            berlin);
        QVERIFY(times);
        QCOMPARE(*times, (EventInput::Times{utc("2026-09-30T13:00:00Z"), utc("2026-09-30T14:00:00Z")}));
    }

    void texts()
    {
        const QTimeZone berlin = zone("Europe/Berlin");
        QCOMPARE(EventInput::isoText(utc("2026-09-30T13:00:00Z"), berlin), QStringLiteral("2026-09-30T15:00:00+02:00"));
        // UTC is written as Z, not as +00:00.
        QCOMPARE(EventInput::isoText(utc("2026-09-30T13:00:00Z"), QTimeZone::utc()),
                 QStringLiteral("2026-09-30T13:00:00Z"));
        QCOMPARE(EventInput::dayText({utc("2026-09-30T13:00:00Z"), utc("2026-09-30T14:00:00Z")}, berlin),
                 QStringLiteral("2026-09-30 15:00\u201316:00 (Europe/Berlin)"));
        // In Berlin this runs from 23:30 to 00:30 the next day; the text gives the start's day and
        // doesn't mark that the end falls on another.
        QCOMPARE(EventInput::dayText({utc("2026-09-30T21:30:00Z"), utc("2026-09-30T22:30:00Z")}, berlin),
                 QStringLiteral("2026-09-30 23:30\u201300:30 (Europe/Berlin)"));
    }

    // What isoText writes reads back as the same moment; an offset that isn't
    // whole minutes (a zone's local mean time before its first change) can't be
    // written as ±hh:mm, so such a moment is written in UTC.
    void isoTextReadsBack_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QByteArray>("zoneId");
        QTest::addColumn<QString>("iso");
        QTest::addRow("summer time") << utc("2026-09-30T13:00:00Z") << QByteArray("Europe/Berlin")
                                     << "2026-09-30T15:00:00+02:00";
        QTest::addRow("half an hour ahead")
            << utc("2026-09-30T13:00:00Z") << QByteArray("Asia/Kolkata") << "2026-09-30T18:30:00+05:30";
        QTest::addRow("behind") << utc("2026-09-30T13:00:00Z") << QByteArray("America/Santiago")
                                << "2026-09-30T10:00:00-03:00";
        // Before standard time Berlin was 53 min 28 s ahead of UTC. Those odd seconds don't fit
        // ±hh:mm, and rounding them would make the text name another moment.
        QTest::addRow("Berlin's local mean time")
            << utc("1013-09-30T15:00:00Z") << QByteArray("Europe/Berlin") << "1013-09-30T15:00:00Z";
        QTest::addRow("New York's local mean time")
            << utc("1850-01-01T12:00:00Z") << QByteArray("America/New_York") << "1850-01-01T12:00:00Z";
    }

    void isoTextReadsBack()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QByteArray, zoneId);
        QFETCH(QString, iso);
        // The column is called zoneId because a local named zone would hide the zone() helper used
        // here.
        const QString text = EventInput::isoText(moment, zone(zoneId.constData()));
        QCOMPARE(text, iso);
        QCOMPARE(EventInput::internetDateTime(text), std::optional<QDateTime>(moment));
    }

    // Compares the serialised schema byte for byte, so a changed word, key or space shows up here.
    // Object keys come out sorted, while the required array keeps the order it was given: eventId
    // before event.
    void deleteSchemaBytes()
    {
        const QByteArray expected =
            "{\"properties\":{\"event\":{\"description\":\"The event as listed: its title, day and time "
            "(\\\"Weekly sync with Orlen, Fri Oct 16, 3:00 PM\\\"). The room sees it to confirm; the change goes by "
            "eventId\",\"type\":\"string\"},\"eventId\":{\"description\":\"The event's id, as this calendar's "
            "list_events or search_events gave it\",\"type\":\"string\"}},\"required\":[\"eventId\",\"event\"],"
            "\"type\":\"object\"}";
        QCOMPARE(EventInput::schemaData(EventInput::schema(EventInput::deleteProperties(), EventInput::changeRequired())),
                 expected);
    }

    void propertyOrder()
    {
        // The tables are objects, so their order is the key order the schema
        // text shows; the required lists keep theirs.
        QCOMPARE(EventInput::createProperties().keys(), (QStringList{"attendees", "description", "end", "start", "title"}));
        // Pins the number of properties, so adding or removing one has to be done here too.
        QCOMPARE(EventInput::updateProperties().size(), 8);
        QCOMPARE(EventInput::updateProperties().value("removeAttendees").toObject().value("items").toObject(),
                 (QJsonObject{{"type", "string"}}));
        QCOMPARE(EventInput::createRequired(), (QStringList{"title", "start", "end"}));
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc include after it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestEventInput)
#include "tst_tools_eventinput.moc"
