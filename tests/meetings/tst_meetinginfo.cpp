/*
 * Checks how a meeting record becomes the text, durations and item lists shown for it, by building
 * Meeting values in memory and comparing what MeetingInfo returns with exact expected values. The
 * helpers at the top write the same JSON shape MeetingInfo reads: a context with entries and a
 * start, and notes with a did list. Times inside that JSON are milliseconds, while record fields
 * and function arguments are seconds. MeetingInfo keeps parsed content between calls by meeting id
 * and revision, and that cache outlives a single test. A test that changes a state after reading
 * it must therefore raise the revision, take a new id or call forget.
 */
#include "meetings/MeetingInfo.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

// The rowSubtitle table has a column of type Meeting, and Qt Test stores and fetches columns
// through the meta-type system. This has to stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(Meeting)

namespace {

// Locale and zone are passed in explicitly, so the expected strings don't depend on the settings
// of the machine running the tests.
const QLocale enUS(QLocale::English, QLocale::UnitedStates);
// A zone with daylight saving, which the spring switch row of dayLabel needs.
const QTimeZone newYork("America/New_York");

// Turns a New York wall clock time into seconds since the epoch, the unit of createdAt and of
// every now argument. For example, 14:00 on 5 March 2024 is 19:00 UTC.
double at(int year, int month, int day, int hour, int minute, int second = 0)
{
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute, second), newYork).toSecsSinceEpoch());
}

// A transcript entry as it stands in context.entries. The time is in milliseconds, so callers that
// think in seconds multiply by 1000 first.
QJsonObject line(double tsMs, const QString &text)
{
    return {{"type", "line"}, {"ts", tsMs}, {"text", text}};
}

QJsonObject card(const QString &id, const QString &status, double tsMs, const QString &title)
{
    return {{"type", "card"}, {"id", id}, {"status", status}, {"ts", tsMs}, {"title", title}};
}

// An element of notes.did. Its status decides whether it counts as an assist: "done" does,
// "failed" doesn't.
QJsonObject didElement(const QString &text, double tsMs, const QString &status)
{
    return {{"text", text}, {"from", QJsonArray{"chat"}}, {"ts", tsMs}, {"status", status}};
}

// A meeting whose page started at `start` (seconds) and said lines at the given
// offsets in seconds.
Meeting meetingWith(double start, const QList<double> &lineOffsets, bool withStartedAt = true)
{
    QJsonArray entries;
    for (double offset : lineOffsets)
        entries.append(line((start + offset) * 1000.0, "line"));
    // The entries key is present even when no offsets are given, so an empty list stands for a
    // page that ran without any line being said.
    QJsonObject context{{"entries", entries}};
    // Without this key the start falls back to createdAt. With a start of 5000, startDate then
    // gives 1400 instead of 5000.
    if (withStartedAt)
        context.insert("startedAt", start * 1000.0);
    Meeting meeting;
    // A new id for each meeting keeps one test from being handed content that another test left in
    // the cache.
    meeting.id = QUuid::createUuid();
    meeting.name = "Meeting";
    meeting.createdAt = start - 3600; // far from start: shows which one is used
    meeting.updatedAt = start;
    meeting.state = QJsonObject{{"context", context}};
    return meeting;
}

// Works on a copy, so the meeting passed in keeps its own state and id. An existing notes object
// is replaced whole, while the context with its start and lines is carried over.
Meeting withDid(Meeting meeting, const QJsonArray &did)
{
    QJsonObject state = meeting.state.value_or(QJsonObject());
    state.insert("notes", QJsonObject{{"did", did}});
    meeting.state = state;
    meeting.id = QUuid::createUuid(); // a state of its own, so a cache entry of its own
    return meeting;
}

// An item stored on the record itself, in appDid, not in the JSON state. Its time is compared
// directly with the ts of did elements and cards, so both must use the same unit. The status
// defaults to done, which makes the item count as an assist.
DidItem appItem(double ts, const QString &text, DidItem::Status status = DidItem::Status::done)
{
    return DidItem{ts, text, status, {}, {}, {}};
}

QStringList texts(const QList<DidItem> &items)
{
    QStringList out;
    for (const DidItem &item : items)
        out.append(item.text);
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name then runs once per row, reading the columns with QFETCH by name
// and type. A column's name and type must therefore agree in both slots.
class TestMeetingInfo : public QObject
{
    Q_OBJECT

private slots:
    void contentIsCachedPerRevision()
    {
        Meeting meeting = meetingWith(1000, {10, 20});
        const MeetingContent first = MeetingInfo::content(meeting);
        const MeetingContent again = MeetingInfo::content(meeting);
        QCOMPARE(first.lines.size(), 2);
        // Equal addresses mean both results share one list buffer, since QList copies share their
        // data until one is modified. Comparing the contents would also pass after a second parse.
        QCOMPARE(again.lines.constData(), first.lines.constData()); // not parsed again

        // The revision is the key: a state swapped without raising it is not seen.
        meeting.state = meetingWith(1000, {10, 20, 30}).state;
        // The new state has three lines, but the revision is unchanged, so the two cached lines
        // come back.
        QCOMPARE(MeetingInfo::content(meeting).lines.size(), 2);

        meeting.revision = 1;
        const MeetingContent raised = MeetingInfo::content(meeting);
        QCOMPARE(raised.lines.size(), 3);
        // Since first is still alive, its buffer can't be freed and reused, so a different address
        // proves a new list.
        QVERIFY(raised.lines.constData() != first.lines.constData());

        meeting.state = meetingWith(1000, {10}).state;
        meeting.revision = 0; // lower than the cached one is a miss too
        // One line, not two, also shows that the entry once held for revision 0 didn't survive the
        // step to revision 1.
        QCOMPARE(MeetingInfo::content(meeting).lines.size(), 1);
    }

    void forgetDropsTheEntry()
    {
        Meeting meeting = meetingWith(1000, {10});
        const MeetingContent first = MeetingInfo::content(meeting);
        MeetingInfo::forget(meeting.id);
        const MeetingContent after = MeetingInfo::content(meeting);
        QVERIFY(after.lines.constData() != first.lines.constData());
        MeetingInfo::forget(QUuid::createUuid()); // unknown id: no change
        QCOMPARE(MeetingInfo::content(meeting).lines.constData(), after.lines.constData());
    }

    void startDate()
    {
        const Meeting fromPage = meetingWith(5000, {});
        QCOMPARE(MeetingInfo::startDate(fromPage), 5000.0);
        const Meeting fromRecord = meetingWith(5000, {}, false);
        // No startedAt in the context, so createdAt is used, which meetingWith sets an hour before
        // the start: 5000 - 3600 = 1400.
        QCOMPARE(MeetingInfo::startDate(fromRecord), 5000.0 - 3600);
        Meeting noState;
        noState.id = QUuid::createUuid();
        noState.createdAt = 42;
        QCOMPARE(MeetingInfo::startDate(noState), 42.0);
    }

    // The card page starts from the meeting's start as startDate reads it, and
    // keeps everything else of the saved state.
    void pageStateCarriesTheStart_data()
    {
        QTest::addColumn<QByteArray>("state"); // empty: none saved
        QTest::addColumn<QByteArray>("expected");
        // The record's createdAt is 42 seconds, and the page's state holds milliseconds, hence
        // 42000 wherever the start has to be filled in.
        QTest::addRow("none saved") << QByteArray() << QByteArray(R"({"context":{"startedAt":42000}})");
        QTest::addRow("no context") << QByteArray(R"({"stage":{"cards":[]}})")
                                    << QByteArray(R"({"context":{"startedAt":42000},"stage":{"cards":[]}})");
        QTest::addRow("a context that is no object")
            << QByteArray(R"({"context":"x"})") << QByteArray(R"({"context":{"startedAt":42000}})");
        QTest::addRow("entries without a start")
            << QByteArray(R"({"context":{"entries":[{"type":"line","text":"hi","ts":43000}]}})")
            << QByteArray(R"({"context":{"entries":[{"type":"line","text":"hi","ts":43000}],"startedAt":42000}})");
        QTest::addRow("a start that is no number")
            << QByteArray(R"({"context":{"startedAt":"soon"}})") << QByteArray(R"({"context":{"startedAt":42000}})");
        // A numeric start that is already there wins over createdAt, so 50000 stays and the state
        // comes back unchanged.
        QTest::addRow("the page's own start") << QByteArray(R"({"context":{"entries":[],"startedAt":50000}})")
                                              << QByteArray(R"({"context":{"entries":[],"startedAt":50000}})");
    }
    void pageStateCarriesTheStart()
    {
        QFETCH(QByteArray, state);
        QFETCH(QByteArray, expected);
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.createdAt = 42;
        // An empty column leaves the optional state unset, which is a different case from a state
        // holding an empty object.
        if (!state.isEmpty())
            meeting.state = QJsonDocument::fromJson(state).object();
        const QJsonObject page = MeetingInfo::pageState(meeting);
        // Both sides are parsed objects, so key order and spacing in the expected text don't
        // matter.
        QCOMPARE(page, QJsonDocument::fromJson(expected).object());
        // The page's state reads the same start as the meeting it came from.
        Meeting fromPage = meeting;
        // The copy has the same revision as the original. With the same id too, startDate could
        // answer from the original's cached content and never look at the new state.
        fromPage.id = QUuid::createUuid();
        fromPage.state = page;
        QCOMPARE(MeetingInfo::startDate(fromPage), MeetingInfo::startDate(meeting));
    }

    // Live meetings measure from the start to now, finished ones from the start to the last line.
    // The result is rounded to the nearest minute and is at least 1: 89 s is 1.48 and gives 1, 90
    // s is 1.5 and gives 2, and 29 s would round to 0 but gives 1.
    void minutes_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<double>("nowOffset");
        QTest::addColumn<QList<double>>("lines");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::addRow("live 20 s") << true << 20.0 << QList<double>{} << 1;
        QTest::addRow("live 89 s") << true << 89.0 << QList<double>{} << 1;
        QTest::addRow("live 90 s rounds up") << true << 90.0 << QList<double>{} << 2;
        QTest::addRow("live ignores lines") << true << 600.0 << QList<double>{30} << 10;
        QTest::addRow("live before its start") << true << -300.0 << QList<double>{} << 1;
        QTest::addRow("finished, no lines") << false << 600.0 << QList<double>{} << -1;
        QTest::addRow("finished 29 s") << false << 600.0 << QList<double>{29} << 1;
        // The last line is at 2520 s, and 2520 / 60 = 42. The large now offset shows that the
        // current time plays no part once a meeting is finished.
        QTest::addRow("finished, last line counts") << false << 9999.0 << QList<double>{60, 2520} << 42;
        QTest::addRow("finished, lines before start") << false << 0.0 << QList<double>{-600} << 1;
    }
    void minutes()
    {
        QFETCH(bool, live);
        QFETCH(double, nowOffset);
        QFETCH(QList<double>, lines);
        QFETCH(int, expected);
        const double start = at(2024, 3, 5, 14, 0);
        const auto count = MeetingInfo::minutes(meetingWith(start, lines), live, start + nowOffset);
        // An expected -1 stands for an empty optional, so presence is checked first and the value
        // is read only when there is one.
        QCOMPARE(count.has_value(), expected >= 0);
        if (count)
            QCOMPARE(*count, expected);
    }

    // The live figure's next change: nothing before it, another figure right after it.
    void nextMinuteTurn_data()
    {
        QTest::addColumn<double>("nowOffset");
        QTest::addColumn<double>("turnOffset");
        // Rounding changes the figure at half minutes: 90 s, 150 s, 210 s and so on. There is no
        // turn at 30 s, because the minimum of 1 makes the figure the same on both sides of it.
        // That is also why a time before the start leads to 90.
        QTest::addRow("first minute") << 20.0 << 90.0;
        QTest::addRow("just before 1.5 min") << 89.0 << 90.0;
        QTest::addRow("on the turn: the next one") << 90.0 << 150.0;
        QTest::addRow("10 min") << 600.0 << 630.0;
        QTest::addRow("half a second before a turn") << 629.5 << 630.0;
        QTest::addRow("before its start") << -300.0 << 90.0;
    }
    void nextMinuteTurn()
    {
        QFETCH(double, nowOffset);
        QFETCH(double, turnOffset);
        const double start = at(2024, 3, 5, 14, 0);
        const Meeting meeting = meetingWith(start, {});
        const double turn = MeetingInfo::nextMinuteTurn(meeting, start + nowOffset);
        QCOMPARE(turn - start, turnOffset);
        const auto shown = MeetingInfo::minutes(meeting, true, start + nowOffset);
        // The figure must hold until just before the turn and differ just after it. For a turn at
        // 90 s, 89.99 s still rounds to 1 and 90.01 s to 2. This ties nextMinuteTurn to minutes,
        // so a change to the rounding in one has to be made in the other.
        QCOMPARE(MeetingInfo::minutes(meeting, true, turn - 0.01), shown);
        QVERIFY(MeetingInfo::minutes(meeting, true, turn + 0.01) != shown);
    }

    void minutesOfAWildTimeAreNone()
    {
        Meeting meeting = meetingWith(1000, {});
        meeting.state = QJsonObject{
            {"context", QJsonObject{{"startedAt", -1e300}, {"entries", QJsonArray{line(1e300, "x")}}}}};
        // The span is far beyond what an int can hold, and converting such a double to int is
        // undefined behaviour in C++. The answer has to be none, not some number.
        QVERIFY(!MeetingInfo::minutes(meeting, false, 0));
        QVERIFY(!MeetingInfo::minutes(meeting, true, std::numeric_limits<double>::infinity()));
    }

    void dayLabel_data()
    {
        QTest::addColumn<double>("date");
        QTest::addColumn<double>("now");
        QTest::addColumn<QString>("expected");
        QTest::addRow("same day") << at(2024, 3, 5, 0, 1) << at(2024, 3, 5, 23, 59) << "Today";
        // The date lies twelve hours after now, yet the label is still Today: what counts is the
        // calendar day, not which time comes first.
        QTest::addRow("later the same day") << at(2024, 3, 5, 20, 0) << at(2024, 3, 5, 8, 0) << "Today";
        QTest::addRow("just after midnight") << at(2024, 3, 4, 23, 59) << at(2024, 3, 5, 0, 1) << "Yesterday";
        QTest::addRow("two days back") << at(2024, 3, 3, 12, 0) << at(2024, 3, 5, 12, 0) << "Mar 3";
        // Nearly 47 hours apart, but on neighbouring dates. Dividing the elapsed seconds by a
        // day's length would get other rows right and could fail here.
        QTest::addRow("more than 24 h, still yesterday") << at(2024, 3, 4, 0, 5) << at(2024, 3, 5, 23, 0) << "Yesterday";
        // 10 March 2024 has 23 hours in New York; the step is a calendar day.
        QTest::addRow("across the spring switch") << at(2024, 3, 10, 0, 30) << at(2024, 3, 11, 0, 10) << "Yesterday";
        // A date in the future gets a plain month and day, and the year isn't shown even when it
        // differs from the current one.
        QTest::addRow("next year") << at(2025, 1, 2, 9, 0) << at(2024, 3, 5, 12, 0) << "Jan 2";
    }
    void dayLabel()
    {
        QFETCH(double, date);
        QFETCH(double, now);
        QFETCH(QString, expected);
        QCOMPARE(MeetingInfo::dayLabel(date, now, enUS, newYork), expected);
    }

    void dayLabelUsesTheZone()
    {
        // 03:00 UTC on 6 March is still 5 March in New York.
        const double date = QDateTime(QDate(2024, 3, 6), QTime(3, 0), QTimeZone::utc()).toSecsSinceEpoch();
        const double now = at(2024, 3, 5, 18, 0); // 23:00 UTC
        QCOMPARE(MeetingInfo::dayLabel(date, now, enUS, newYork), QStringLiteral("Today"));
        // In UTC the same two moments fall on 6 and 5 March. The day after today has no word of
        // its own, so the date is written out.
        QCOMPARE(MeetingInfo::dayLabel(date, now, enUS, QTimeZone::utc()), QStringLiteral("Mar 6"));
    }

    void rowSubtitle_data()
    {
        const double start = at(2024, 3, 4, 15, 5);
        const double today = at(2024, 3, 5, 10, 0);
        const Meeting plain = meetingWith(start, {});
        // The failed element is in the list to show that it isn't counted: three elements, two
        // assists.
        const QJsonArray twoDone{didElement("a", 1, "done"), didElement("b", 2, "done"), didElement("c", 3, "failed")};
        const QJsonArray oneDone{didElement("a", 1, "done"), didElement("c", 3, "failed")};
        const QJsonArray threeDone{didElement("a", 1, "done"), didElement("b", 2, "done"), didElement("c", 3, "done")};

        QTest::addColumn<Meeting>("meeting");
        QTest::addColumn<bool>("live");
        QTest::addColumn<double>("now");
        QTest::addColumn<QString>("expected");
        const QString dot = QStringLiteral(" \u00B7 ");
        // Parts with nothing to say are left out together with their separator. Here there are no
        // lines, so no minutes, and no assists.
        QTest::addRow("day label only") << plain << false << today << "Yesterday";
        QTest::addRow("no lines, two assists")
            << withDid(plain, twoDone) << false << today << "Yesterday" + dot + "2 assists";
        QTest::addRow("one assist") << withDid(plain, oneDone) << false << today << "Yesterday" + dot + "1 assist";
        QTest::addRow("minutes and assists") << withDid(meetingWith(start, {60, 2520}), threeDone) << false << today
                                             << "Yesterday" + dot + "42 min" + dot + "3 assists";
        // Live now takes the place of the day label, and the minutes run up to now: 300 s is 5 min
        // even though nothing has been said.
        QTest::addRow("live") << plain << true << start + 300 << "Live now" + dot + "5 min";
        // The copy keeps plain's id and revision, so both can share one cached content. The app
        // items therefore have to be read from the record and not from that content.
        Meeting withApp = plain;
        withApp.appDid = {appItem(5, "posted"), appItem(6, "filed", DidItem::Status::failed)};
        QTest::addRow("app items count when done") << withApp << false << today << "Yesterday" + dot + "1 assist";
    }
    void rowSubtitle()
    {
        QFETCH(Meeting, meeting);
        QFETCH(bool, live);
        QFETCH(double, now);
        QFETCH(QString, expected);
        QCOMPARE(MeetingInfo::rowSubtitle(meeting, live, now, enUS, newYork), expected);
    }

    void headerSubtitle()
    {
        const double start = at(2024, 3, 5, 15, 5);
        const QString dot = QStringLiteral(" \u00B7 ");
        const Meeting finished = withDid(meetingWith(start, {60, 2520}), {didElement("a", 1, "done")});
        // en-US short time: a narrow no-break space before "PM"; no assists in the header.
        QCOMPARE(MeetingInfo::headerSubtitle(finished, false, at(2024, 3, 5, 18, 0), enUS, newYork),
                 "Today" + dot + QStringLiteral("3:05\u202FPM") + dot + "42 min");
        // No lines, so the minutes part is dropped and the subtitle ends with the time.
        QCOMPARE(MeetingInfo::headerSubtitle(meetingWith(start, {}), false, at(2024, 3, 7, 18, 0), enUS, newYork),
                 "Mar 5" + dot + QStringLiteral("3:05\u202FPM"));
        // A live meeting shows neither day nor start time. Its 20 seconds count as 1 min.
        QCOMPARE(MeetingInfo::headerSubtitle(meetingWith(start, {}), true, start + 20, enUS, newYork),
                 "Live now" + dot + "1 min");
        // The clock format follows the locale passed in, so the same start reads 15:05 here.
        QCOMPARE(MeetingInfo::headerSubtitle(meetingWith(start, {}), false, at(2024, 3, 5, 18, 0),
                                             QLocale(QLocale::English, QLocale::UnitedKingdom), newYork),
                 "Today" + dot + "15:05");
    }

    void matches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("lineText");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("expected");
        QTest::addRow("empty") << "Q3 Budget"
                               << "hello"
                               << "" << true;
        // Trimming leaves nothing of this search, and an empty search matches every meeting.
        QTest::addRow("only spaces") << "Q3 Budget"
                                     << "hello"
                                     << " \t " << true;
        QTest::addRow("name, other case") << "Q3 Budget"
                                          << "hello"
                                          << "budget" << true;
        QTest::addRow("trimmed") << "Q3 Budget"
                                 << "hello"
                                 << "  budget\t" << true;
        QTest::addRow("line, other case") << "Standup"
                                          << "the BUDGET is flat"
                                          << "budget" << true;
        QTest::addRow("no match") << "Standup"
                                  << "hello"
                                  << "budget" << false;
        // Trimming removes spaces and tabs but not a newline. The search stays "budget" plus a
        // newline, which the name doesn't contain.
        QTest::addRow("newline kept") << "Q3 Budget"
                                      << "hello"
                                      << "budget\n"
                                      << false;
        QTest::addRow("newline in a line") << "Standup"
                                           << "budget\nnext"
                                           << "budget\n"
                                           << true;
        // The name has é as one code point, the search as e plus a combining accent. They match
        // because the comparison treats canonically equivalent text as equal, which a plain
        // comparison of code units wouldn't.
        QTest::addRow("canonical equivalence")
            << QStringLiteral("Caf\u00E9 chat") << "x" << QStringLiteral("cafe\u0301") << true;
        QTest::addRow("notes are not searched") << "Standup"
                                                << "hello"
                                                << "secret" << false;
    }
    void matches()
    {
        QFETCH(QString, name);
        QFETCH(QString, lineText);
        QFETCH(QString, search);
        QFETCH(bool, expected);
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.name = name;
        meeting.userNotes = "secret";
        // The word is placed in the user's notes and in the summary, so a match on it would mean
        // that one of them had become searchable.
        meeting.state = QJsonObject{{"context", QJsonObject{{"entries", QJsonArray{line(1, lineText)}}}},
                                    {"notes", QJsonObject{{"summary", QJsonObject{{"lead", "secret"}}}}}};
        QCOMPARE(MeetingInfo::matches(meeting, search), expected);
    }

    void searchFollowsTheMeetingsRevision()
    {
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.name = "Standup";
        meeting.state = QJsonObject{{"context", QJsonObject{{"entries", QJsonArray{line(1, "first line")}}}}};
        // These first two searches run at the old revision, so anything kept for searching is in
        // place before the state changes below.
        QVERIFY(MeetingInfo::matches(meeting, "FIRST"));
        QVERIFY(!MeetingInfo::matches(meeting, "zebra"));
        // A query can't match across two lines.
        meeting.state = QJsonObject{
            {"context", QJsonObject{{"entries", QJsonArray{line(1, "first line"), line(2, "a zebra")}}}}};
        // Without this step the change goes unseen, as content is looked up by id and revision,
        // and the search for Zebra could still run against the old line.
        meeting.revision += 1;
        QVERIFY(MeetingInfo::matches(meeting, "Zebra"));
        // The first line ends in "line" and the second starts with "a", so joining them with a
        // space would make this match.
        QVERIFY(!MeetingInfo::matches(meeting, "line a"));
        MeetingInfo::forget(meeting.id);
    }

    void didItemsWithoutAppItemsKeepTheirOrder()
    {
        const Meeting meeting = withDid(meetingWith(1000, {}),
                                        {didElement("late", 30, "done"), didElement("early", 10, "done")});
        // The later item comes first because that is its place in the did list. Sorting happens
        // once app items have to be merged in.
        QCOMPARE(texts(MeetingInfo::didItems(meeting, false)), (QStringList{"late", "early"}));
    }

    void didItemsWithAppItemsAreSorted()
    {
        Meeting meeting = withDid(meetingWith(1000, {}), {didElement("late", 30, "done"), didElement("early", 10, "done")});
        // The combined list has the times 30, 10, 20, 10, 30. Sorting must be stable: at 10, early
        // stays before app early, and at 30 the content's late stays before the app's.
        meeting.appDid = {appItem(20, "app"), appItem(10, "app early"), appItem(30, "late")};
        // Equal times keep the combined order: content items before app items. A
        // duplicate is listed twice.
        QCOMPARE(texts(MeetingInfo::didItems(meeting, false)), (QStringList{"early", "app early", "app", "late", "late"}));
        // Each of the five items is done, and the two with the same text and time both count.
        QCOMPARE(MeetingInfo::assists(meeting), 5);
    }

    // While a meeting is live, its done items come from the cards in the context; afterwards they
    // come from notes.did. The state holds one of each, so the text shows which source was read.
    void didItemsWhileLiveUseTheCards()
    {
        Meeting meeting = meetingWith(1000, {});
        QJsonObject state = *meeting.state;
        QJsonObject context = state.value("context").toObject();
        context.insert("entries", QJsonArray{card("k", "done", 50, "Card")});
        state.insert("context", context);
        state.insert("notes", QJsonObject{{"did", QJsonArray{didElement("Agent did", 10, "done")}}});
        meeting.state = state;
        QCOMPARE(texts(MeetingInfo::didItems(meeting, true)), QStringList{"Card"});
        QCOMPARE(texts(MeetingInfo::didItems(meeting, false)), QStringList{"Agent did"});
        // The revision isn't raised here, yet the new item must appear, because app items are
        // merged in on each call. At 20 it sorts before the card at 50.
        meeting.appDid = {appItem(20, "app")};
        QCOMPARE(texts(MeetingInfo::didItems(meeting, true)), (QStringList{"app", "Card"}));
    }

    // NaN compares false with everything, so a sort on plain less-than lacks the strict weak
    // ordering that the standard sort functions require, and its result is undefined. The expected
    // order puts the NaN item last and loses none of the three.
    void didItemsWithNaNTimeStayWhole()
    {
        Meeting meeting = meetingWith(1000, {});
        meeting.appDid = {appItem(std::numeric_limits<double>::quiet_NaN(), "nan"), appItem(2, "b"), appItem(1, "a")};
        QCOMPARE(texts(MeetingInfo::didItems(meeting, false)), (QStringList{"a", "b", "nan"}));
    }
};

// Provides a main with a QCoreApplication, so the tests run without a display. Since the Q_OBJECT
// class is defined in a .cpp, its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestMeetingInfo)
#include "tst_meetinginfo.moc"
