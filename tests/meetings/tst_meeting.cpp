/*
 * Checks the plain values behind meetings, with no app, store or network: how a meeting gets and
 * changes its name, what it reads from its JSON state, when two meetings are equal, how a done
 * item goes to JSON and back, and which calendar events qualify. Where there are many cases, a
 * slot ending in _data fills a table and the slot of the same name runs once for each row. Time,
 * locale and time zone are passed in wherever a date is written, so the expected texts don't
 * depend on the machine. The tests share only constants and small builders, so they can run in any
 * order.
 */
#include "meetings/CalendarEvent.h"
#include "meetings/DidItem.h"
#include "meetings/Meeting.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <limits>

namespace {

// A middle dot with a space on each side. The same separator stands before a number ("Standup ·
// 2") and after a date prefix ("Mar 5 · Planning").
const QString kDot = QStringLiteral(" \u00B7 ");
// ICU's English (United States) data puts a narrow no-break space before "PM".
const QString kMar5At207 = QStringLiteral("Mar 5, 2:07\u202FPM");

// Whole seconds since 1970 as a double, the form in which meetings take their times: 14:07 on
// March 5, 2024 gives 1709647620.
double utcTime(int year, int month, int day, int hour, int minute, int second = 0)
{
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc()).toSecsSinceEpoch());
}

// Fixed here so that the machine's own settings can't change an expected name.
const QLocale enUS(QLocale::English, QLocale::UnitedStates);
const QTimeZone utc = QTimeZone::utc();

// Three attendees and a video link, neither declined nor all day. The title is the only part that
// varies, because the naming tests look at nothing else but the fixed key.
CalendarEvent calendarEvent(const QString &title)
{
    return CalendarEvent{QStringLiteral("google:abc123"), title, 0, 3600, 3, true, false, false};
}

Meeting defaultNamed(const QString &name)
{
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.name = name;
    // This flag is what lets nameFromNotes() replace the name. Tests of other cases set the flags
    // again afterwards.
    meeting.hasDefaultName = true;
    return meeting;
}

// The cards get the ids c0, c1 and so on. The transcript sits apart from them under "context", so
// a test can change one and leave the other alone.
QJsonObject stateWithCards(int count, const QString &transcript = {})
{
    QJsonArray cards;
    for (int i = 0; i < count; ++i)
        cards.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("c%1").arg(i)}});
    return QJsonObject{
        {QStringLiteral("stage"), QJsonObject{{QStringLiteral("cards"), cards}}},
        {QStringLiteral("context"), QJsonObject{{QStringLiteral("note"), transcript}}},
    };
}

} // namespace

class TestMeeting : public QObject
{
    Q_OBJECT

private slots:
    // The skeleton names the parts to show, and the locale decides their order and form. "j" asks
    // for the hour in the locale's own cycle, so one skeleton gives "2:07 PM" for the United
    // States and "14:07" for the United Kingdom.
    void dateText_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("skeleton");
        QTest::addColumn<QString>("expected");
        QTest::addRow("en-US name") << enUS << "MMMdjmm" << kMar5At207;
        QTest::addRow("en-US prefix") << enUS << "MMMd"
                                      << "Mar 5";
        QTest::addRow("en-GB 24-hour") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "MMMdjmm"
                                       << "5 Mar, 14:07";
        QTest::addRow("de-DE") << QLocale(QLocale::German, QLocale::Germany) << "MMMd" << QStringLiteral("5. M\u00E4rz");
    }
    void dateText()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, skeleton);
        QFETCH(QString, expected);
        QCOMPARE(Meeting::dateText(utcTime(2024, 3, 5, 14, 7), locale, utc, skeleton), expected);
    }

    void dateTextFollowsTheTimeZone()
    {
        // 14:07 UTC is 9:07 in New York (EST, before the March switch).
        QCOMPARE(Meeting::dateText(utcTime(2024, 3, 5, 14, 7), enUS, QTimeZone("America/New_York"), "MMMdjmm"),
                 QStringLiteral("Mar 5, 9:07\u202FAM"));
    }

    void newMeetingNumbersTheDateName()
    {
        // The 30 seconds are left out of the name but kept in createdAt. Two meetings started
        // within one minute therefore get the same date name, and a number has to tell them apart.
        const double now = utcTime(2024, 3, 5, 14, 7, 30);
        // The plain date name and its number 2 are taken, so the new meeting gets 3. "Other" has
        // no part in the count.
        const QSet<QString> names{kMar5At207, kMar5At207 + kDot + "2", QStringLiteral("Other")};
        const Meeting meeting = Meeting::create(now, std::nullopt, names, enUS, utc);
        QCOMPARE(meeting.name, kMar5At207 + kDot + "3");
        QVERIFY(meeting.hasDefaultName);
        QVERIFY(!meeting.renamedByUser);
        QVERIFY(!meeting.id.isNull());
        QCOMPARE(meeting.createdAt, now);
        QCOMPARE(meeting.updatedAt, now);
        QVERIFY(!meeting.state);
        QVERIFY(!meeting.eventKey);
        QVERIFY(meeting.userNotes.isEmpty());
        QVERIFY(meeting.appDid.isEmpty());
        QVERIFY(!meeting.shareURL);
        QCOMPARE(meeting.revision, 0);
    }

    // Time, locale and names are the same for both, so the two meetings also have the same name.
    // Only the id tells them apart, and it can't be derived from those inputs.
    void newMeetingsHaveDistinctIds()
    {
        const Meeting a = Meeting::create(0, std::nullopt, {}, enUS, utc);
        const Meeting b = Meeting::create(0, std::nullopt, {}, enUS, utc);
        QVERIFY(a.id != b.id);
    }

    void newMeetingTakesTheEventTitleUnnumbered()
    {
        // The event's title is already in use and is still taken as it is, only trimmed. Names are
        // therefore not unique, and a meeting has to be found by its id.
        const QSet<QString> names{QStringLiteral("Weekly sync")};
        const Meeting meeting = Meeting::create(utcTime(2024, 3, 5, 14, 7), calendarEvent("  Weekly sync  "), names,
                                                enUS, utc);
        QCOMPARE(meeting.name, QStringLiteral("Weekly sync"));
        // Not a default name, so nameFromNotes() leaves it alone, though the presenter didn't type
        // it either.
        QVERIFY(!meeting.hasDefaultName);
        QVERIFY(!meeting.renamedByUser);
        QCOMPARE(meeting.eventKey, QStringLiteral("google:abc123"));
    }

    // Only the name falls back: the meeting stays tied to its event by the key. Its name counts as
    // a default one, so the notes may still replace it.
    void blankEventTitleFallsBackToTheDateName()
    {
        const Meeting meeting = Meeting::create(utcTime(2024, 3, 5, 14, 7), calendarEvent(" \t\n "), {}, enUS, utc);
        QCOMPARE(meeting.name, kMar5At207);
        QVERIFY(meeting.hasDefaultName);
        QCOMPARE(meeting.eventKey, QStringLiteral("google:abc123"));
    }

    void cleanTitle_data()
    {
        // Four people held together by three zero-width joiners: 7 code points and 11 UTF-16
        // units, yet one character to a reader. The flag below is two code points and 4 units,
        // also read as one.
        const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("expected");
        QTest::addRow("plain") << "Planning" << true << "Planning";
        QTest::addRow("spaces and breaks") << " \t Planning \r\n" << true << "Planning";
        // White space is meant in the Unicode sense: the no-break space, the ideographic space and
        // the line separator are trimmed like ordinary ones.
        QTest::addRow("no-break and ideographic spaces") << QStringLiteral("\u00A0\u3000Plan\u2028") << true << "Plan";
        QTest::addRow("empty") << "" << false << QString();
        QTest::addRow("only white space") << QStringLiteral(" \n\t\u00A0 ") << false << QString();
        // The limit is 120 characters, and what goes beyond it is dropped without a mark such as
        // an ellipsis.
        QTest::addRow("130 letters") << QString(130, QLatin1Char('x')) << true << QString(120, QLatin1Char('x'));
        QTest::addRow("120 letters kept") << QString(120, QLatin1Char('x')) << true << QString(120, QLatin1Char('x'));
        // 119 letters and the family make 120 characters, so "bbb" goes. A cut after 120 UTF-16
        // units would keep half of the first person's surrogate pair.
        QTest::addRow("emoji counts as one")
            << QString(119, QLatin1Char('a')) + family + "bbb" << true << QString(119, QLatin1Char('a')) + family;
        // 118 letters and two flags make 120, and the third flag goes. The six code points in a
        // row have to be counted in pairs, or the cut could fall inside a flag.
        QTest::addRow("flags count as one each") << QString(118, QLatin1Char('a')) + flag + flag + flag << true
                                                 << QString(118, QLatin1Char('a')) + flag + flag;
        // The "e" and its accent are two code points but the one 120th character, so only the "z"
        // is lost.
        QTest::addRow("combining mark stays with its letter")
            << QString(119, QLatin1Char('a')) + QStringLiteral("e\u0301z") << true
            << QString(119, QLatin1Char('a')) + QStringLiteral("e\u0301");
        // Trimming comes before the cut: the space is character 120 and stays, so a long title can
        // end in a space.
        QTest::addRow("cut is not trimmed again")
            << QString(119, QLatin1Char('a')) + " tail" << true << QString(119, QLatin1Char('a')) + " ";
    }
    void cleanTitle()
    {
        QFETCH(QString, text);
        QFETCH(bool, usable);
        QFETCH(QString, expected);
        const std::optional<QString> title = Meeting::cleanTitle(text);
        QCOMPARE(title.has_value(), usable);
        // For an unusable title the result holds no value, so it must not be read.
        if (usable)
            QCOMPARE(*title, expected);
    }

    void uniqueName_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected");
        QTest::addRow("free") << "Standup" << QStringList{"Other"} << "Standup";
        QTest::addRow("taken") << "Standup" << QStringList{"Standup"} << "Standup" + kDot + "2";
        // Numbers are tried from 2 upwards and the first free one is taken: with the plain name
        // and 3 in use, that is 2.
        QTest::addRow("gap is not filled first")
            << "Standup" << QStringList{"Standup", "Standup" + kDot + "3"} << "Standup" + kDot + "2";
        QTest::addRow("several taken") << "Standup"
                                       << QStringList{"Standup", "Standup" + kDot + "2", "Standup" + kDot + "3"}
                                       << "Standup" + kDot + "4";
        QTest::addRow("case-sensitive") << "Standup" << QStringList{"standup"} << "Standup";
        // The same word written with one code point for the accented letter and with two. They
        // differ as QStrings, so a plain lookup in the set would miss the clash.
        QTest::addRow("canonically equivalent")
            << QStringLiteral("Caf\u00E9") << QStringList{QStringLiteral("Cafe\u0301")}
            << QStringLiteral("Caf\u00E9") + kDot + "2";
        // The result keeps the spelling of the base it was given, here with the separate accent,
        // even though the names it was compared with use the other form.
        QTest::addRow("equivalent numbered")
            << QStringLiteral("Cafe\u0301")
            << QStringList{QStringLiteral("Caf\u00E9"), QStringLiteral("Caf\u00E9") + kDot + "2"}
            << QStringLiteral("Cafe\u0301") + kDot + "3";
        QTest::addRow("empty set") << "Standup" << QStringList{} << "Standup";
    }
    void uniqueName()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        QCOMPARE(Meeting::uniqueName(base, QSet<QString>(names.begin(), names.end())), expected);
    }

    // A blank name is refused as a whole. The flags stay as well, so the notes can still name the
    // meeting later.
    void renameToBlankChangesNothing()
    {
        Meeting meeting = defaultNamed(kMar5At207);
        const Meeting before = meeting;
        QVERIFY(!meeting.rename("   "));
        QCOMPARE(meeting.name, before.name);
        QVERIFY(meeting.hasDefaultName);
        QVERIFY(!meeting.renamedByUser);
    }

    // rename() isn't given the other names, so it can't number a name apart: the presenter gets
    // what was typed, trimmed. A second rename works like the first.
    void renameSetsTheFlags()
    {
        Meeting meeting = defaultNamed(kMar5At207);
        QVERIFY(meeting.rename("  Board review "));
        QCOMPARE(meeting.name, QStringLiteral("Board review"));
        QVERIFY(meeting.renamedByUser);
        QVERIFY(!meeting.hasDefaultName);
        QVERIFY(meeting.rename("Board review 2"));
        QCOMPARE(meeting.name, QStringLiteral("Board review 2"));
    }

    void nameFromNotes_data()
    {
        QTest::addColumn<bool>("hasDefaultName");
        QTest::addColumn<bool>("renamedByUser");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("title");
        // The names of the other meetings only; the test adds the meeting's own name to them.
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("expected");
        QTest::addRow("numbered apart") << true << false << kMar5At207 << "Standup" << QStringList{"Standup"} << true
                                        << "Standup" + kDot + "2";
        // The title is the name the meeting already has. That is no clash with itself, so no
        // number is added, but the call still reports a change because the name stops being a
        // default one.
        QTest::addRow("own name is no collision") << true << false << "Standup"
                                                  << " Standup " << QStringList{} << true << "Standup";
        QTest::addRow("trimmed and cut") << true << false << kMar5At207 << QString(125, QLatin1Char('n'))
                                         << QStringList{} << true << QString(120, QLatin1Char('n'));
        QTest::addRow("blank title") << true << false << kMar5At207 << "  " << QStringList{} << false << kMar5At207;
        // In this row and the next the meeting has no default name, and that alone decides. The
        // next row shows that a renamedByUser of false doesn't open the name to the notes.
        QTest::addRow("named by the presenter") << false << true << "Mine"
                                                << "Standup" << QStringList{} << false << "Mine";
        QTest::addRow("named after its event") << false << false << "Weekly sync"
                                               << "Standup" << QStringList{} << false << "Weekly sync";
    }
    void nameFromNotes()
    {
        QFETCH(bool, hasDefaultName);
        QFETCH(bool, renamedByUser);
        QFETCH(QString, current);
        QFETCH(QString, title);
        QFETCH(QStringList, others);
        QFETCH(bool, changed);
        QFETCH(QString, expected);
        Meeting meeting = defaultNamed(current);
        meeting.hasDefaultName = hasDefaultName;
        meeting.renamedByUser = renamedByUser;
        QSet<QString> names(others.begin(), others.end());
        // The set holds the meeting's own name as well, as a list of all names would, so
        // nameFromNotes() has to leave it out of the comparison itself.
        names.insert(current);
        QCOMPARE(meeting.nameFromNotes(title, names), changed);
        QCOMPARE(meeting.name, expected);
        // After a change both flags are off, the same as for a meeting named after its event. A
        // second title from the notes is then refused.
        if (changed) {
            QVERIFY(!meeting.hasDefaultName);
            QVERIFY(!meeting.renamedByUser);
        }
    }

    void stripDatePrefix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addRow("prefix and name") << "Mar 5" + kDot + "Planning"
                                         << "Planning";
        QTest::addRow("rest is cleaned") << "Mar 5" + kDot + "  Planning  "
                                         << "Planning";
        // If nothing usable follows the prefix, the name is returned untouched, spaces included,
        // so that a meeting never ends up without a name.
        QTest::addRow("prefix alone") << "Mar 5" + kDot << "Mar 5" + kDot;
        QTest::addRow("prefix and spaces") << "Mar 5" + kDot + "   "
                                           << "Mar 5" + kDot + "   ";
        // The prefix has to be the meeting's own day. The time passed in below is on March 5, so
        // "Mar 6" is just part of the name.
        QTest::addRow("another day") << "Mar 6" + kDot + "Planning"
                                     << "Mar 6" + kDot + "Planning";
        QTest::addRow("no separator") << "Mar 5 Planning"
                                      << "Mar 5 Planning";
        QTest::addRow("plain name") << "Planning"
                                    << "Planning";
    }
    void stripDatePrefix()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(Meeting::stripDatePrefix(name, utcTime(2024, 3, 5, 14, 7), enUS, utc), expected);
    }

    void slug_data()
    {
        QTest::addColumn<QJsonObject>("state");
        QTest::addColumn<QString>("expected"); // empty: no slug
        // Puts a value where the slug's parent is looked up, at notes.link, so that a row can give
        // it a wrong type.
        const auto notes = [](const QJsonValue &link) { return QJsonObject{{"notes", QJsonObject{{"link", link}}}}; };
        QTest::addRow("present") << notes(QJsonObject{{"slug", "abc"}}) << "abc";
        QTest::addRow("link null") << notes(QJsonValue::Null) << QString();
        // A wrong type counts as missing at each level: the number 4 is not turned into the text
        // "4".
        QTest::addRow("slug a number") << notes(QJsonObject{{"slug", 4}}) << QString();
        QTest::addRow("notes a string") << QJsonObject{{"notes", "x"}} << QString();
        QTest::addRow("empty state") << QJsonObject{} << QString();
    }
    void slug()
    {
        QFETCH(QJsonObject, state);
        QFETCH(QString, expected);
        Meeting meeting;
        meeting.state = state;
        QCOMPARE(meeting.slug().value_or(QString()), expected);
        // A meeting with no state at all is a case of its own, apart from the empty object in the
        // table.
        meeting.state.reset();
        QVERIFY(!meeting.slug());
    }

    void cards_data()
    {
        QTest::addColumn<QJsonObject>("state");
        QTest::addColumn<int>("count");
        QTest::addRow("two") << stateWithCards(2) << 2;
        QTest::addRow("stage missing") << QJsonObject{} << 0;
        QTest::addRow("cards not a list") << QJsonObject{{"stage", QJsonObject{{"cards", "x"}}}} << 0;
        // One bad entry voids the whole list: an object and the number 3 give no cards, not one.
        QTest::addRow("one card not an object")
            << QJsonObject{{"stage", QJsonObject{{"cards", QJsonArray{QJsonObject{}, 3}}}}} << 0;
    }
    void cards()
    {
        QFETCH(QJsonObject, state);
        QFETCH(int, count);
        Meeting meeting;
        meeting.state = state;
        QCOMPARE(meeting.cards().size(), count);
    }

    void equality()
    {
        Meeting a = defaultNamed("Standup");
        a.state = stateWithCards(2, "first transcript");
        Meeting b = a;
        // A different creation time and transcript still leave the two equal. Equality is
        // therefore no proof of the same contents: the state counts here only through its cards.
        b.createdAt = a.createdAt + 100;
        b.state = stateWithCards(2, "a different transcript");
        QVERIFY(a == b);

        Meeting fewerCards = a;
        fewerCards.state = stateWithCards(1, "first transcript");
        QVERIFY(!(a == fewerCards));

        Meeting newer = a;
        // From here on each copy differs from the first meeting in one field, so a field dropped
        // from the comparison fails its own check.
        newer.revision = 1;
        QVERIFY(!(a == newer));

        Meeting notes = a;
        notes.userNotes = "x";
        QVERIFY(!(a == notes));

        Meeting moved = a;
        moved.updatedAt += 1;
        QVERIFY(!(a == moved));

        Meeting did = a;
        did.appDid.append(DidItem{1, "Posted", DidItem::Status::done, {}, {}, {}});
        QVERIFY(!(a == did));
        Meeting didAgain = did;
        QVERIFY(did == didAgain);
    }

    void didItemFromJson_data()
    {
        QTest::addColumn<QJsonObject>("object");
        // Time, text and status are required. If one is missing or has the wrong type, the whole
        // item is refused.
        QTest::addColumn<bool>("reads");
        QTest::addRow("minimal") << QJsonObject{{"ts", 5}, {"text", "Sent"}, {"status", "done"}} << true;
        QTest::addRow("failed") << QJsonObject{{"ts", 5}, {"text", "Sent"}, {"status", "failed"}} << true;
        // The status is matched exactly, capitals included.
        QTest::addRow("capital Done") << QJsonObject{{"ts", 5}, {"text", "Sent"}, {"status", "Done"}} << false;
        // Only a JSON number will do for the time. Neither the text "5" nor true is converted.
        QTest::addRow("ts a string") << QJsonObject{{"ts", "5"}, {"text", "Sent"}, {"status", "done"}} << false;
        QTest::addRow("ts a boolean") << QJsonObject{{"ts", true}, {"text", "Sent"}, {"status", "done"}} << false;
        QTest::addRow("text missing") << QJsonObject{{"ts", 5}, {"status", "done"}} << false;
        QTest::addRow("status missing") << QJsonObject{{"ts", 5}, {"text", "Sent"}} << false;
    }
    void didItemFromJson()
    {
        QFETCH(QJsonObject, object);
        QFETCH(bool, reads);
        QCOMPARE(DidItem::fromJson(object).has_value(), reads);
    }

    // Optional keys are read more leniently than the required ones: a "reconnect" of the wrong
    // type and a "step" of null both count as absent, and the item still reads.
    void didItemOptionalKeys()
    {
        const auto item = DidItem::fromJson(QJsonObject{{"ts", 1712.5},
                                                        {"text", "Filed issue"},
                                                        {"status", "failed"},
                                                        {"reason", "No access"},
                                                        {"reconnect", 7},
                                                        {"step", QJsonValue::Null}});
        QVERIFY(item);
        QCOMPARE(item->ts, 1712.5);
        QCOMPARE(item->status, DidItem::Status::failed);
        QCOMPARE(item->reason, QStringLiteral("No access"));
        QVERIFY(!item->reconnect);
        QVERIFY(!item->step);

        // Absent values are left out and not written as null. The 7 is therefore gone after one
        // round trip, while the item read back still equals the first.
        const QJsonObject written = item->toJson();
        QCOMPARE(written.value("status").toString(), QStringLiteral("failed"));
        QVERIFY(written.contains("reason"));
        QVERIFY(!written.contains("reconnect"));
        QVERIFY(!written.contains("step"));
        QCOMPARE(DidItem::fromJson(written), item);
    }

    void didItemWithNaNEqualsNothing()
    {
        // NaN is unequal even to itself, and the comparison of the times passes that on. Such an
        // item can't be found in a list by looking for an equal one.
        DidItem item{std::numeric_limits<double>::quiet_NaN(), "x", DidItem::Status::done, {}, {}, {}};
        QVERIFY(!(item == item));
        DidItem plain{1, "x", DidItem::Status::done, {}, {}, {}};
        QVERIFY(plain == plain);
        DidItem stepped = plain;
        // An empty text is a value and not the same as none, so the two items differ.
        stepped.step = QString();
        QVERIFY(!(plain == stepped));
    }

    void eventQualifies_data()
    {
        QTest::addColumn<int>("attendees");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("declined");
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<bool>("qualifies");
        // An event qualifies with at least two attendees or with a video link, so one person alone
        // needs the link.
        QTest::addRow("two people") << 2 << false << false << false << true;
        QTest::addRow("alone with a link") << 1 << true << false << false << true;
        QTest::addRow("alone") << 1 << false << false << false << false;
        // Declined or all day rules an event out by itself. Five attendees and a video link don't
        // outweigh either.
        QTest::addRow("declined") << 5 << true << true << false << false;
        QTest::addRow("all day") << 5 << true << false << true << false;
    }
    void eventQualifies()
    {
        QFETCH(int, attendees);
        QFETCH(bool, video);
        QFETCH(bool, declined);
        QFETCH(bool, allDay);
        QFETCH(bool, qualifies);
        const CalendarEvent e{"google:1", "Sync", 0, 60, attendees, video, declined, allDay};
        QCOMPARE(e.qualifies(), qualifies);
    }
};

// Locales, time zones and JSON need no window system, so the tests also run without a display.
QTEST_GUILESS_MAIN(TestMeeting)
#include "tst_meeting.moc"
