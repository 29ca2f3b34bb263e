/*
 * Checks how a meeting's stored JSON state is read into lines, cards, done items, a summary and
 * older sections, and how these are turned into text. Small builders make the JSON, a
 * MeetingContent or MeetingSummary is built from it, and the result is compared field by field.
 * Much of the data is malformed on purpose, to fix which faults drop one element, which empty a
 * whole list and which switch to a fallback. The builders share no state, so the tests can run in
 * any order.
 */
#include "meetings/MeetingContent.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Stops the run on malformed JSON. Otherwise a typo would give an empty object, and a test that
// expects missing values could pass for the wrong reason.
QJsonObject parse(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(error.errorString()));
    return document.object();
}

// The entry carries no id, because a line's id comes from its position in the list.
QJsonObject line(double ts, const QString &text)
{
    return {{"type", "line"}, {"ts", ts}, {"text", text}};
}

// The id and status are QJsonValue so that a row can pass a wrong kind, such as the number 7. An
// undefined id leaves the key out entirely.
QJsonObject card(const QJsonValue &id, const QJsonValue &status, double ts, const QString &title)
{
    QJsonObject object{{"type", "card"}, {"status", status}, {"ts", ts}, {"title", title}};
    if (!id.isUndefined())
        object.insert("id", id);
    return object;
}

// Puts the entries where MeetingContent looks for them, under "context".
QJsonObject withEntries(const QJsonArray &entries)
{
    return {{"context", QJsonObject{{"entries", entries}}}};
}

// The entries default to an empty list, so tests of the notes alone have no cards to fall back on.
QJsonObject withNotes(const QJsonObject &notes, const QJsonArray &entries = {})
{
    return {{"context", QJsonObject{{"entries", entries}}}, {"notes", notes}};
}

// The defaults make a valid element, so a row can spoil one property and know that this alone
// caused the result.
QJsonObject didElement(const QString &text, const QJsonArray &from = {"chat"}, double ts = 10, const QString &status = "done")
{
    return {{"text", text}, {"from", from}, {"ts", ts}, {"status", status}};
}

// Reduces items to their texts in list order, so one comparison checks both the selection and the
// sorting.
QStringList texts(const QList<DidItem> &items)
{
    QStringList out;
    for (const DidItem &item : items)
        out.append(item.text);
    return out;
}

// Reduces lines to their ids, which show both which entries were kept and where they stood.
QList<int> ids(const QList<TranscriptLine> &lines)
{
    QList<int> out;
    for (const TranscriptLine &l : lines)
        out.append(l.id);
    return out;
}

} // namespace

// Slots ending in _data supply rows for the slot of the same name. Some slots share a name with a
// free function and hide it inside the class, hence the leading :: in those calls.
class TestMeetingContent : public QObject
{
    Q_OBJECT

private slots:
    // Without a state, lists are empty and single values are absent; building the content must not
    // fail.
    void noState()
    {
        const MeetingContent content{std::optional<QJsonObject>()};
        QVERIFY(!content.startedAt);
        QVERIFY(content.lines.isEmpty());
        QVERIFY(!content.summary);
        QVERIFY(content.sections.isEmpty());
        QVERIFY(content.did.isEmpty());
        QVERIFY(content.cards.isEmpty());
        QVERIFY(!content.notesWrittenAt);
        QVERIFY(!content.slug);
        QVERIFY(!content.summaryText());
    }

    // A list in place of "context" and a string in place of "notes" are treated as if the keys
    // weren't there.
    void wrongKindsReadAsMissing()
    {
        const MeetingContent content(parse(R"({"context": [1, 2], "notes": "text", "stage": 3})"));
        QVERIFY(!content.startedAt);
        QVERIFY(content.lines.isEmpty());
        QVERIFY(!content.summary);
        QVERIFY(!content.slug);
    }

    void fullState()
    {
        const MeetingContent content(parse(R"({
            "context": {"startedAt": 1700000000000, "entries": [
                {"type": "line", "ts": 1700000001000, "text": "Hello"},
                {"type": "card", "id": "k2", "status": "done", "ts": 1700000002000, "title": "Chart"},
                {"type": "line", "ts": 1700000003000, "text": "Bye"}]},
            "notes": {"summary": {"lead": "We met."}, "writtenAt": 1700000009000,
                      "link": {"slug": "s-123"}},
            "other": {"kept": true}})"));
        QCOMPARE(content.startedAt, 1700000000000.0);
        QCOMPARE(content.lines.size(), 2);
        // The id is 2, not 1, because the card between the two lines takes position 1. The date is
        // the timestamp divided by 1000, so milliseconds become seconds.
        QCOMPARE(content.lines.at(1), (TranscriptLine{2, 1700000003000.0, "Bye"}));
        QCOMPARE(content.lines.at(1).date(), 1700000003.0);
        QCOMPARE(content.summary->lead, QStringLiteral("We met."));
        QCOMPARE(content.notesWrittenAt, 1700000009000.0);
        QCOMPARE(content.slug, QStringLiteral("s-123"));
        QCOMPARE(texts(content.cards), QStringList{"Chart"});
        QCOMPARE(texts(content.did), QStringList{"Chart"}); // no notes.did: the card items
    }

    // Ids are positions in the full entry list, counted before anything is filtered out. Code that
    // uses an id as an index into the filtered lines would pick the wrong one.
    void lines_data()
    {
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<QList<int>>("ids");
        QTest::addRow("positions count every entry")
            << QJsonArray{line(1, "a"), card("x", "done", 2, "t"), line(3, "b")} << QList<int>{0, 2};
        QTest::addRow("other types hold a position")
            << QJsonArray{QJsonObject{{"type", "marker"}}, line(1, "a")} << QList<int>{1};
        // A timestamp in a string isn't converted: that line is dropped, and the next one keeps id
        // 1.
        QTest::addRow("ts a string of digits")
            << QJsonArray{QJsonObject{{"type", "line"}, {"ts", "1000"}, {"text", "a"}}, line(2, "b")} << QList<int>{1};
        // A boolean does count as a number here, unlike a string.
        QTest::addRow("ts true reads 1") << QJsonArray{QJsonObject{{"type", "line"}, {"ts", true}, {"text", "a"}}}
                                         << QList<int>{0};
        QTest::addRow("text missing") << QJsonArray{QJsonObject{{"type", "line"}, {"ts", 1}}} << QList<int>{};
        QTest::addRow("type not a string")
            << QJsonArray{QJsonObject{{"type", 1}, {"ts", 1}, {"text", "a"}}} << QList<int>{};
        // The stray string comes after 40 good lines, so checking only the start of the list would
        // miss it. One element that isn't an object discards all the lines.
        QJsonArray withString;
        for (int i = 0; i < 40; ++i)
            withString.append(line(i, "x"));
        withString.append("stray");
        QTest::addRow("one string empties the list") << withString << QList<int>{};
    }
    void lines()
    {
        QFETCH(QJsonArray, entries);
        QFETCH(QList<int>, ids);
        const MeetingContent content(withEntries(entries));
        // The fetched variable ids hides the helper, so the call needs the :: prefix.
        QCOMPARE(::ids(content.lines), ids);
    }

    // The ids in the rows above show only that the line is kept; this checks the value that true
    // turns into.
    void trueTimestampIsOne()
    {
        const MeetingContent content(withEntries({QJsonObject{{"type", "line"}, {"ts", true}, {"text", "a"}}}));
        QCOMPARE(content.lines.first().ts, 1.0);
    }

    // Booleans convert, so false is a present 0 and not a missing value. A string of digits and
    // null both read as missing.
    void startedAt_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("expected");
        QTest::addRow("number") << QJsonValue(1234.5) << true << 1234.5;
        QTest::addRow("false") << QJsonValue(false) << true << 0.0;
        QTest::addRow("digits") << QJsonValue("1234") << false << 0.0;
        QTest::addRow("null") << QJsonValue(QJsonValue::Null) << false << 0.0;
    }
    void startedAt()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, present);
        QFETCH(double, expected);
        const MeetingContent content(QJsonObject{{"context", QJsonObject{{"startedAt", value}}}});
        QCOMPARE(content.startedAt.has_value(), present);
        // The expected number is only a filler when the value is absent, and an empty optional
        // must not be dereferenced.
        if (present)
            QCOMPARE(*content.startedAt, expected);
    }

    // Entries with the same id are one card, and the last entry decides. The status is checked
    // after that choice, so an earlier "done" doesn't survive a later "pending".
    void cards_data()
    {
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<QStringList>("titles");
        QTest::addRow("done then pending hides the card")
            << QJsonArray{card("a", "done", 1, "A"), card("a", "pending", 2, "A")} << QStringList{};
        // Later means further down the list, not a greater time: the winning entry has time 1 and
        // the replaced one 5.
        QTest::addRow("pending then done lists the later entry")
            << QJsonArray{card("a", "pending", 5, "old"), card("a", "done", 1, "new")} << QStringList{"new"};
        QTest::addRow("failed is listed") << QJsonArray{card("a", "failed", 1, "A")} << QStringList{"A"};
        // The status is compared with case, so "Done" isn't "done".
        QTest::addRow("status Done is not") << QJsonArray{card("a", "Done", 1, "A")} << QStringList{};
        // The id "c1" is left out even when its status would list it.
        QTest::addRow("c1 never") << QJsonArray{card("c1", "done", 1, "Welcome")} << QStringList{};
        // Cards without an id share the empty id, so the second replaces the first.
        QTest::addRow("missing ids are one card") << QJsonArray{card(QJsonValue::Undefined, "done", 1, "first"),
                                                                card(QJsonValue::Undefined, "done", 2, "second")}
                                                  << QStringList{"second"};
        // The number 7 isn't turned into "7"; it falls together with the missing id, and the
        // failed entry wins as the later one.
        QTest::addRow("non-string id is the empty id")
            << QJsonArray{card(7, "done", 1, "first"), card(QJsonValue::Undefined, "failed", 2, "second")}
            << QStringList{"second"};
        QTest::addRow("sorted by time") << QJsonArray{card("a", "done", 30, "A"), card("b", "done", 10, "B"),
                                                      card("c", "done", 20, "C")}
                                        << QStringList{"B", "C", "A"};
        // The ids z, a, m are out of alphabetical order on purpose: on equal times the position
        // decides, not the id.
        QTest::addRow("equal times by position")
            << QJsonArray{card("z", "done", 10, "Z"), card("a", "done", 10, "A"), card("m", "done", 10, "M")}
            << QStringList{"Z", "A", "M"};
        // Card a moves to position 2 with its second entry, so it now follows b at position 1
        // although all the times are equal.
        QTest::addRow("position of the later entry")
            << QJsonArray{card("a", "done", 10, "A"), card("b", "done", 10, "B"), card("a", "done", 10, "A2")}
            << QStringList{"B", "A2"};
    }
    void cards()
    {
        QFETCH(QJsonArray, entries);
        QFETCH(QStringList, titles);
        const MeetingContent content(withEntries(entries));
        QCOMPARE(texts(content.cards), titles);
    }

    // A card needs neither time nor title: these default to 0 and an empty text, and the item is
    // still listed.
    void cardDefaults()
    {
        const MeetingContent content(withEntries({QJsonObject{{"type", "card"}, {"id", "a"}, {"status", "failed"}}}));
        QCOMPARE(content.cards.size(), 1);
        QCOMPARE(content.cards.first().ts, 0.0);
        QCOMPARE(content.cards.first().text, QString());
        QCOMPARE(content.cards.first().status, DidItem::Status::failed);
        QVERIFY(!content.cards.first().reason);
    }

    // The "did" list is taken whole or not at all. One bad element makes the content fall back to
    // the card items, so a row that expects "Card" means the list was refused.
    void did_data()
    {
        QTest::addColumn<QJsonValue>("did");
        QTest::addColumn<QStringList>("expected");
        const QStringList cardItems{"Card"};
        // Six elements are the most a list may hold; the seventh refuses the whole list instead of
        // being cut off.
        QJsonArray six, seven;
        for (int i = 0; i < 7; ++i) {
            if (i < 6)
                six.append(didElement(QString::number(i)));
            seven.append(didElement(QString::number(i)));
        }
        QTest::addRow("missing") << QJsonValue(QJsonValue::Undefined) << cardItems;
        QTest::addRow("not a list") << QJsonValue("x") << cardItems;
        // An empty list is valid and means nothing was done, so it must not bring the cards back.
        QTest::addRow("empty list, even with cards") << QJsonValue(QJsonArray{}) << QStringList{};
        QTest::addRow("six valid") << QJsonValue(six) << QStringList{"0", "1", "2", "3", "4", "5"};
        QTest::addRow("seven valid") << QJsonValue(seven) << cardItems;
        QTest::addRow("text trimmed") << QJsonValue(QJsonArray{didElement("  Sent the deck \n")})
                                      << QStringList{"Sent the deck"};
        // The good first element isn't kept when the second one trims to nothing.
        QTest::addRow("text only spaces") << QJsonValue(QJsonArray{didElement("ok"), didElement("   ")}) << cardItems;
        // The limit is 140 units. In the next row trimming takes 143 units down to 141, still one
        // too many.
        QTest::addRow("text 140 units") << QJsonValue(QJsonArray{didElement(QString(140, 'x'))})
                                        << QStringList{QString(140, 'x')};
        QTest::addRow("text 141 units") << QJsonValue(QJsonArray{didElement(" " + QString(141, 'x') + " ")}) << cardItems;
        QTest::addRow("from empty") << QJsonValue(QJsonArray{didElement("ok", {})}) << cardItems;
        // "from" must hold 1 to 12 strings of 1 to 40 units each. The rows up to the number check
        // both sides of these limits.
        QJsonArray twelve, thirteen;
        for (int i = 0; i < 13; ++i) {
            if (i < 12)
                twelve.append("s");
            thirteen.append("s");
        }
        QTest::addRow("from twelve") << QJsonValue(QJsonArray{didElement("ok", twelve)}) << QStringList{"ok"};
        QTest::addRow("from thirteen") << QJsonValue(QJsonArray{didElement("ok", thirteen)}) << cardItems;
        QTest::addRow("from 40 units") << QJsonValue(QJsonArray{didElement("ok", {QString(40, 'f')})})
                                       << QStringList{"ok"};
        QTest::addRow("from 41 units") << QJsonValue(QJsonArray{didElement("ok", {QString(41, 'f')})}) << cardItems;
        QTest::addRow("from empty string") << QJsonValue(QJsonArray{didElement("ok", {""})}) << cardItems;
        QTest::addRow("from a number") << QJsonValue(QJsonArray{didElement("ok", {3})}) << cardItems;
        QTest::addRow("status Done") << QJsonValue(QJsonArray{didElement("ok", {"a"}, 1, "Done")}) << cardItems;
        QTest::addRow("one element not an object") << QJsonValue(QJsonArray{didElement("ok"), 5}) << cardItems;
        // The time is required here, while a card without one gets 0. A boolean is accepted as it
        // is for lines.
        QJsonObject noTs = didElement("ok");
        noTs.remove("ts");
        QTest::addRow("ts missing") << QJsonValue(QJsonArray{noTs}) << cardItems;
        QJsonObject boolTs = didElement("ok");
        boolTs.insert("ts", true);
        QTest::addRow("ts a boolean counts") << QJsonValue(QJsonArray{boolTs}) << QStringList{"ok"};
    }
    // One finished card is present in every row, so the fallback is visible. The cards list must
    // stay the same whatever "did" holds.
    void did()
    {
        QFETCH(QJsonValue, did);
        QFETCH(QStringList, expected);
        QJsonObject notes;
        // An undefined value leaves the key out, which is the "missing" row.
        if (!did.isUndefined())
            notes.insert("did", did);
        const MeetingContent content(withNotes(notes, {card("k", "done", 1, "Card")}));
        QCOMPARE(texts(content.did), expected);
        QCOMPARE(texts(content.cards), QStringList{"Card"});
    }

    // Items from the notes keep their written order, 20 before 10, while card items are sorted by
    // time. The last three fields stay empty although each element has a "from" list.
    void didKeepsOrderAndFields()
    {
        const MeetingContent content(
            withNotes({{"did", QJsonArray{didElement("b", {"x"}, 20, "failed"), didElement("a", {"x"}, 10, "done")}}}));
        QCOMPARE(content.did.size(), 2);
        QCOMPARE(content.did.at(0), (DidItem{20, "b", DidItem::Status::failed, {}, {}, {}}));
        QCOMPARE(content.did.at(1), (DidItem{10, "a", DidItem::Status::done, {}, {}, {}}));
    }

    // A string lead decides whether there is a summary. An empty one is enough, while decisions
    // without a lead are not.
    void summary_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("present");
        QTest::addRow("lead only") << QJsonValue(QJsonObject{{"lead", "x"}}) << true;
        QTest::addRow("empty lead") << QJsonValue(QJsonObject{{"lead", ""}}) << true;
        QTest::addRow("no lead, decisions")
            << QJsonValue(QJsonObject{{"decisions", QJsonArray{QJsonObject{{"text", "d"}}}}}) << false;
        QTest::addRow("lead a number") << QJsonValue(QJsonObject{{"lead", 1}}) << false;
        QTest::addRow("empty object") << QJsonValue(QJsonObject{}) << false;
        QTest::addRow("not an object") << QJsonValue("lead") << false;
    }
    void summary()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, present);
        const MeetingContent content(withNotes({{"summary", value}}));
        QCOMPARE(content.summary.has_value(), present);
    }

    // An element without its required text is dropped alone: the decision that has only "by" goes,
    // and the topics need both title and line. A wrong kind in an optional field only clears that
    // field, so "Wait" stays without a name.
    void summaryElements()
    {
        const auto summary = MeetingSummary::fromDict(parse(R"({
            "lead": "L",
            "decisions": [{"text": "Ship", "by": "Ana"}, {"by": "Bo"}, {"text": "Wait", "by": 3}],
            "nextSteps": [{"text": "Write", "owner": "Ana", "due": "Friday", "doable": true}, {"owner": "x"}],
            "topics": [{"title": "T", "line": "l"}, {"title": "no line"}, {"line": "no title"}]})"));
        QVERIFY(summary);
        QCOMPARE(summary->decisions, (QList<MeetingSummary::Decision>{{"Ship", "Ana"}, {"Wait", std::nullopt}}));
        QCOMPARE(summary->nextSteps, (QList<MeetingSummary::NextStep>{{"Write", "Ana", "Friday", true}}));
        QCOMPARE(summary->topics, (QList<MeetingSummary::Topic>{{"T", "l"}}));
    }

    // An element that isn't an object empties its own list, but the summary itself still stands.
    // Compare summaryElements, where an incomplete object is only skipped.
    void summaryListWithNonObjectIsEmpty_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addRow("decisions") << "decisions";
        QTest::addRow("nextSteps") << "nextSteps";
        QTest::addRow("topics") << "topics";
    }
    void summaryListWithNonObjectIsEmpty()
    {
        QFETCH(QString, key);
        // It has the required keys of all three kinds, so the same element is valid under
        // whichever key the row names.
        const QJsonObject element{{"text", "t"}, {"title", "t"}, {"line", "l"}};
        const auto summary = MeetingSummary::fromDict(QJsonObject{{"lead", "L"}, {key, QJsonArray{element, element, "x"}}});
        QVERIFY(summary);
        QVERIFY(summary->decisions.isEmpty());
        QVERIFY(summary->nextSteps.isEmpty());
        QVERIFY(summary->topics.isEmpty());
    }

    // Numbers count as true unless they are 0, so -0.5 is true. Strings and lists are false even
    // with content, while an object is true even when empty.
    void doable_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("doable");
        QTest::addRow("true") << QJsonValue(true) << true;
        QTest::addRow("false") << QJsonValue(false) << false;
        QTest::addRow("2") << QJsonValue(2) << true;
        QTest::addRow("0") << QJsonValue(0) << false;
        QTest::addRow("-0.5") << QJsonValue(-0.5) << true;
        QTest::addRow("string") << QJsonValue("yes") << false;
        QTest::addRow("object") << QJsonValue(QJsonObject{}) << true;
        QTest::addRow("list") << QJsonValue(QJsonArray{1}) << false;
        QTest::addRow("null") << QJsonValue(QJsonValue::Null) << false;
        QTest::addRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
    }
    void doable()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, doable);
        QJsonObject step{{"text", "t"}};
        if (!value.isUndefined())
            step.insert("doable", value);
        // The empty lead is needed: without a string lead there would be no summary to
        // dereference.
        const auto summary = MeetingSummary::fromDict(QJsonObject{{"lead", ""}, {"nextSteps", QJsonArray{step}}});
        QCOMPARE(summary->nextSteps.size(), 1);
        QCOMPARE(summary->nextSteps.first().doable, doable);
    }

    // An empty owner is a case of its own, so "-" has to stand for none.
    void question_data()
    {
        QTest::addColumn<QString>("owner"); // "-" for none
        QTest::addColumn<QString>("due");
        QTest::addColumn<QString>("expected");
        const QString head = QStringLiteral("Do this next step from the meeting: Send the deck");
        QTest::addRow("both") << "Ana"
                              << "Friday" << head + " (owner: Ana, due: Friday)";
        QTest::addRow("owner only") << "Ana"
                                    << "-" << head + " (owner: Ana)";
        QTest::addRow("due only") << "-"
                                  << "Friday" << head + " (due: Friday)";
        QTest::addRow("neither") << "-"
                                 << "-" << head;
        // Only an absent value is left out of the brackets. An empty owner still prints its label.
        QTest::addRow("empty owner still a part") << ""
                                                  << "-" << head + " (owner: )";
    }
    void question()
    {
        QFETCH(QString, owner);
        QFETCH(QString, due);
        QFETCH(QString, expected);
        MeetingSummary::NextStep step;
        step.text = "Send the deck";
        if (owner != "-")
            step.owner = owner;
        if (due != "-")
            step.due = due;
        QCOMPARE(step.question(), expected);
    }

    // The lead comes first, then a heading and bullets for each list, with a blank line between
    // the blocks.
    void plainText()
    {
        MeetingSummary summary;
        summary.lead = "We agreed on Q3.";
        summary.decisions = {{"Ship it", "Ana"}, {"Hire", std::nullopt}};
        // The three steps cover both details, only the due date, and neither. The middle dot
        // appears only between two details, brackets only with at least one, and doable leaves no
        // trace in the text.
        summary.nextSteps = {{"Deck", "Ana", "Friday", false}, {"Plan", std::nullopt, "Mon", true}, {"Rest", {}, {}, false}};
        summary.topics = {{"Budget", "Flat"}};
        QCOMPARE(summary.plainText(),
                 QStringLiteral("We agreed on Q3.\n\n"
                                "Decisions\n\u2022 Ship it (Ana)\n\u2022 Hire\n\n"
                                "Next steps\n\u2022 Deck (Ana \u00B7 Friday)\n\u2022 Plan (Mon)\n\u2022 Rest\n\n"
                                "Topics\n\u2022 Budget: Flat"));
    }

    // An empty list adds no heading, so a new summary gives empty text. An empty lead still keeps
    // its place, so the text then starts with the blank line that separates the blocks.
    void plainTextEmptyLead()
    {
        MeetingSummary summary;
        QCOMPARE(summary.plainText(), QString());
        summary.topics = {{"A", "b"}};
        QCOMPARE(summary.plainText(), QStringLiteral("\n\nTopics\n\u2022 A: b"));
    }

    // A section without a string title is skipped with its items. An item without a type becomes a
    // "point", one without text is dropped, and an item that isn't an object empties the items but
    // keeps the section.
    void sections()
    {
        const MeetingContent content(withNotes(parse(R"({"sections": [
            {"title": 5, "items": [{"text": "skipped"}]},
            {"title": "Actions", "items": [{"text": "Call", "owner": "Bo"}, {"type": "risk", "text": "Late"}, {"type": "x"}]},
            {"title": "Empty"},
            {"title": "Bad items", "items": [{"text": "a"}, 3]}]})")));
        QCOMPARE(content.sections.size(), 3);
        QCOMPARE(content.sections.at(0),
                 (LegacySection{"Actions", {{"point", "Call", "Bo"}, {"risk", "Late", std::nullopt}}}));
        QCOMPARE(content.sections.at(1), (LegacySection{"Empty", {}}));
        QCOMPARE(content.sections.at(2), (LegacySection{"Bad items", {}}));
        // With no summary the sections supply the text. Owners aren't printed, and a section
        // without items still shows its title.
        QCOMPARE(content.summaryText(), QStringLiteral("Actions\n\u2022 Call\n\u2022 Late\n\nEmpty\n\nBad items"));
    }

    // One stray string discards the valid section too, and with no summary either there is no text
    // at all, which differs from an empty text.
    void sectionsWithNonObjectIsEmpty()
    {
        const MeetingContent content(withNotes({{"sections", QJsonArray{QJsonObject{{"title", "A"}}, "x"}}}));
        QVERIFY(content.sections.isEmpty());
        QVERIFY(!content.summaryText());
    }

    // The sections are only a fallback: once a summary exists, nothing of them is added to the
    // text.
    void summaryTextPrefersTheSummary()
    {
        const MeetingContent content(withNotes(parse(R"({"summary": {"lead": "Lead"},
            "sections": [{"title": "Old", "items": [{"text": "x"}]}]})")));
        QCOMPARE(content.summaryText(), QStringLiteral("Lead"));
    }

    // The distance is the absolute difference in time. For 2500 the lines at 1000 and 3000 are
    // 1500 and 500 away, so the second wins.
    void nearestLine_data()
    {
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<double>("ts");
        QTest::addColumn<int>("expectedId"); // -1: none
        QTest::addRow("none") << QList<double>{} << 5.0 << -1;
        QTest::addRow("tie goes to the earlier") << QList<double>{1000, 3000} << 2000.0 << 0;
        QTest::addRow("closer later") << QList<double>{1000, 3000} << 2500.0 << 1;
        QTest::addRow("exact") << QList<double>{1000, 2000, 3000} << 2000.0 << 1;
        QTest::addRow("before all") << QList<double>{1000, 2000} << -50.0 << 0;
        // Both 5000 and 4900 are 50 away from 4950. The tie goes to the one first in the list, not
        // to the smaller time, and the list need not be sorted.
        QTest::addRow("unsorted list") << QList<double>{5000, 1000, 4900} << 4950.0 << 0;
    }
    void nearestLine()
    {
        QFETCH(QList<double>, times);
        QFETCH(double, ts);
        QFETCH(int, expectedId);
        // The entries are all lines, so each id equals the index of its time in the row.
        QJsonArray entries;
        for (double t : times)
            entries.append(line(t, "x"));
        const auto nearest = MeetingContent(withEntries(entries)).nearestLine(ts);
        QCOMPARE(nearest.has_value(), expectedId >= 0);
        if (nearest)
            QCOMPARE(nearest->id, expectedId);
    }

    // The locale chooses between 12 and 24 hours. The 12-hour form has no AM or PM, and the hour
    // gets a leading zero only where the locale writes one.
    void clockTime_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("expected");
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
        QTest::addRow("12-hour morning") << us << 9 << "9:07";
        QTest::addRow("12-hour afternoon") << us << 15 << "3:07";
        QTest::addRow("24-hour morning") << gb << 9 << "09:07";
        QTest::addRow("24-hour afternoon") << gb << 15 << "15:07";
        QTest::addRow("German") << QLocale(QLocale::German, QLocale::Germany) << 15 << "15:07";
    }
    void clockTime()
    {
        QFETCH(QLocale, locale);
        QFETCH(int, hour);
        QFETCH(QString, expected);
        // A fixed zone keeps the result independent of the machine's own. The date is in seconds,
        // the same unit that TranscriptLine::date() returns.
        const QTimeZone zone("Europe/Berlin");
        const double date = QDateTime(QDate(2024, 6, 3), QTime(hour, 7), zone).toSecsSinceEpoch();
        QCOMPARE(::clockTime(date, locale, zone), expected);
    }

    // The state holds a good line and a refused "did" list, so reading it passes through both the
    // normal path and the fallback, and the caller's object must come out equal to its copy.
    void stateIsNotChanged()
    {
        const QJsonObject state = parse(R"({"context": {"entries": [{"type": "line", "ts": 1, "text": "a"}]},
            "notes": {"did": [5]}})");
        const QJsonObject copy = state;
        MeetingContent content(state);
        Q_UNUSED(content);
        QCOMPARE(state, copy);
    }
};

// The tests need no GUI: the locale and time zone classes belong to Qt Core.
QTEST_GUILESS_MAIN(TestMeetingContent)
#include "tst_meetingcontent.moc"
