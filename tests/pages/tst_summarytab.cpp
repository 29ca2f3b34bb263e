// The summary tab's rules without a view: which view shows, whether a next step is done,
// a step's meta text, the older notes' glyphs, and the rows handed to the view.
#include "meetings/Meeting.h"
#include "meetings/MeetingContent.h"
#include "pages/meeting/SummaryTab.h"

#include <QJsonArray>
#include <QTest>

namespace {

using View = SummaryTab::View;

// Without a line the entries array is still there, only empty.
QJsonObject lineEntries(bool withLine)
{
    QJsonArray entries;
    if (withLine)
        entries.append(QJsonObject{{"type", "line"}, {"ts", 1.75e12}, {"text", "hello"}});
    return QJsonObject{{"entries", entries}};
}

// A false flag leaves its key out of the notes altogether, rather than adding an empty value. The
// view rows never pass the last argument, so their context has no entries.
MeetingContent contentOf(bool summary, bool sections, bool lines = false)
{
    QJsonObject notes;
    if (summary)
        notes.insert("summary", QJsonObject{{"lead", "We met."}});
    if (sections)
        notes.insert("sections",
                     QJsonArray{QJsonObject{{"title", "Actions"}, {"items", QJsonArray{QJsonObject{{"text", "Call"}}}}}});
    return MeetingContent(QJsonObject{{"context", lineEntries(lines)}, {"notes", notes}});
}

// Every item gets the same time, so in the tests that list several of them only their position in
// the list tells which came later.
DidItem did(const QString &step, DidItem::Status status)
{
    DidItem item;
    item.ts = 1;
    item.text = QStringLiteral("did it");
    item.status = status;
    item.step = step;
    return item;
}

// Only the owner and the due date vary, as these are what the meta text is made from.
MeetingSummary::NextStep step(std::optional<QString> owner, std::optional<QString> due)
{
    return MeetingSummary::NextStep{QStringLiteral("Send the deck"), owner, due, true};
}

} // namespace

// Each test with a matching _data() function runs once per row of it. The tests share no state:
// each builds its own content or meeting.
class SummaryTabTest : public QObject
{
    Q_OBJECT

private slots:
    void viewChoice_data()
    {
        QTest::addColumn<bool>("summary");
        QTest::addColumn<bool>("sections");
        QTest::addColumn<bool>("writing");
        QTest::addColumn<bool>("failed");
        // The view travels as an int, so the enum needs no meta-type registration to be a column.
        QTest::addColumn<int>("view");
        // A present summary or older section wins over a wrap-up under way or failed.
        QTest::addRow("summary while writing again") << true << false << true << false << int(View::summary);
        QTest::addRow("summary after a failure") << true << false << false << true << int(View::summary);
        // With both kinds of notes present, the summary beats the older sections.
        QTest::addRow("summary over sections") << true << true << false << false << int(View::summary);
        QTest::addRow("sections with a failure") << false << true << false << true << int(View::legacy);
        QTest::addRow("sections while writing") << false << true << true << false << int(View::legacy);
        QTest::addRow("writing") << false << false << true << false << int(View::writing);
        // Writing is ranked above failed, so a retry hides the earlier failure while it runs.
        // Failed shows only when there are no notes and nothing is being written.
        QTest::addRow("writing over an old failure") << false << false << true << true << int(View::writing);
        QTest::addRow("nothing") << false << false << false << false << int(View::empty);
        QTest::addRow("failed") << false << false << false << true << int(View::failed);
    }
    void viewChoice()
    {
        QFETCH(bool, summary);
        QFETCH(bool, sections);
        QFETCH(bool, writing);
        QFETCH(bool, failed);
        QFETCH(int, view);
        QCOMPARE(int(SummaryTab::view(contentOf(summary, sections), writing, failed)), view);
    }

    // The rule behind the rows: the last item in the list that names the step decides, and a step
    // that no item names isn't done.
    void stepDone_data()
    {
        QTest::addColumn<QList<DidItem>>("appDid");
        QTest::addColumn<bool>("done");
        const QString text = QStringLiteral("Send the deck");
        QTest::addRow("nothing names it") << QList<DidItem>{did("Other", DidItem::Status::done)} << false;
        QTest::addRow("done") << QList<DidItem>{did(text, DidItem::Status::done)} << true;
        QTest::addRow("failed") << QList<DidItem>{did(text, DidItem::Status::failed)} << false;
        // The later failure overrides the earlier success, so having been done once isn't enough.
        QTest::addRow("failed after done")
            << QList<DidItem>{did(text, DidItem::Status::done), did(text, DidItem::Status::failed)} << false;
        // The last item is a failure too, but it names another step. The last one that matches is
        // the second, which is done, so the result is true.
        QTest::addRow("done after failed")
            << QList<DidItem>{did(text, DidItem::Status::failed), did(text, DidItem::Status::done),
                              did("Other", DidItem::Status::failed)}
            << true;
        // Only the capital S differs, and that is enough for the item not to match.
        QTest::addRow("equality is exact") << QList<DidItem>{did("send the deck", DidItem::Status::done)} << false;
        DidItem noStep = did(text, DidItem::Status::failed);
        // did() always sets a step, so it is cleared here. The item is a failure placed last: if
        // it counted, the row would give false.
        noStep.step.reset();
        QTest::addRow("an item without a step doesn't count")
            << QList<DidItem>{did(text, DidItem::Status::done), noStep} << true;
    }
    void stepDone()
    {
        QFETCH(QList<DidItem>, appDid);
        QFETCH(bool, done);
        QCOMPARE(SummaryTab::isDone(appDid, QStringLiteral("Send the deck")), done);
    }

    // Shows how the two optional parts combine: each one present appears, owner first, and with
    // neither there is no value at all.
    void meta_data()
    {
        QTest::addColumn<std::optional<QString>>("owner");
        QTest::addColumn<std::optional<QString>>("due");
        QTest::addColumn<std::optional<QString>>("meta");
        const std::optional<QString> none;
        QTest::addRow("neither") << none << none << none;
        // The optional is spelt out because a row's values must have exactly the column's type; a
        // bare literal would be stored as a QString and not fit.
        QTest::addRow("owner alone") << std::optional<QString>("Ana") << none << std::optional<QString>("Ana");
        QTest::addRow("due alone") << none << std::optional<QString>("Friday") << std::optional<QString>("Friday");
        // Both parts are joined by a middle dot with a space on each side, which appears only when
        // there are two parts.
        QTest::addRow("owner then due") << std::optional<QString>("Ana") << std::optional<QString>("Friday")
                                        << std::optional<QString>(QStringLiteral("Ana \u00b7 Friday"));
        // An empty owner counts as missing: the result is no value, not an empty string.
        QTest::addRow("an empty owner alone") << std::optional<QString>("") << none << none;
    }
    void meta()
    {
        QFETCH(std::optional<QString>, owner);
        QFETCH(std::optional<QString>, due);
        QFETCH(std::optional<QString>, meta);
        QCOMPARE(SummaryTab::meta(step(owner, due)), meta);
    }

    // Two types have a glyph of their own and everything else gets "minus". The last two rows pin
    // that fallback for an empty type and for one that differs only in case.
    void legacyGlyph_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("glyph");
        QTest::addRow("action") << "action"
                                << "circle";
        QTest::addRow("decision") << "decision"
                                  << "bullet";
        QTest::addRow("point") << "point"
                               << "minus";
        QTest::addRow("empty") << ""
                               << "minus";
        QTest::addRow("case matters") << "Action"
                                      << "minus";
    }
    void legacyGlyph()
    {
        QFETCH(QString, type);
        QFETCH(QString, glyph);
        QCOMPARE(SummaryTab::legacyGlyph(type), glyph);
    }

    // Follows one meeting from its stored JSON to the rows: the content supplies the texts, and
    // the meeting's appDid list supplies whether each step is done.
    void rowsCarryTheStepsState()
    {
        const QJsonObject summary{
            {"lead", "We agreed."},
            {"decisions", QJsonArray{QJsonObject{{"text", "Ship"}, {"by", "Ana"}}}},
            {"nextSteps", QJsonArray{QJsonObject{{"text", "Send the deck"}, {"owner", "Ana"}, {"doable", true}},
                                     QJsonObject{{"text", "Book a room"}, {"doable", false}}}},
            {"topics", QJsonArray{QJsonObject{{"title", "Launch"}, {"line", "<b>dates</b>"}}}}};
        Meeting meeting = Meeting::create(1750000000.0, std::nullopt, {});
        meeting.state = QJsonObject{{"notes", QJsonObject{{"summary", summary}}}};
        // Matches the first step by its exact text. Nothing names "Book a room", so that row must
        // come out as not done.
        meeting.appDid = {did(QStringLiteral("Send the deck"), DidItem::Status::done)};
        const QVariantMap rows = SummaryTab::rows(meeting, MeetingContent(meeting.state));

        QCOMPARE(rows.value("lead").toString(), QStringLiteral("We agreed."));
        // value(0) gives an empty value when the list is empty, so a missing decision fails the
        // comparison below instead of reading out of bounds.
        const QVariantMap decision = rows.value("decisions").toList().value(0).toMap();
        // A decision's meta text is taken from its "by" field.
        QCOMPARE(decision.value("meta").toString(), QStringLiteral("Ana"));
        const QVariantList steps = rows.value("nextSteps").toList();
        // Must come before the at() calls, which need a valid index; a wrong size ends the test
        // here.
        QCOMPARE(steps.size(), 2);
        QVERIFY(steps.at(0).toMap().value("done").toBool());
        QVERIFY(!steps.at(1).toMap().value("done").toBool());
        QVERIFY(!steps.at(1).toMap().value("doable").toBool());
        // This step has neither owner nor due date, so its meta is a null value and not an empty
        // string.
        QVERIFY(steps.at(1).toMap().value("meta").isNull());
        // Texts arrive as they are, for plain-text display.
        QCOMPARE(rows.value("topics").toList().value(0).toMap().value("line").toString(),
                 QStringLiteral("<b>dates</b>"));
    }

    // Each step asks its own question, with its own owner and due date, even when
    // two steps share a text.
    void eachStepRowAsksItsOwnQuestion()
    {
        // The four steps cover owner and due date together, each alone, and neither. The first two
        // have the same text, so a question looked up by text would give both the same owner.
        const QJsonArray steps{QJsonObject{{"text", "Send the deck"}, {"owner", "Ana"}, {"due", "Friday"}},
                               QJsonObject{{"text", "Send the deck"}, {"owner", "Bo"}},
                               QJsonObject{{"text", "Book a room"}, {"due", "Monday"}}, QJsonObject{{"text", "Tidy up"}}};
        Meeting meeting = Meeting::create(1750000000.0, std::nullopt, {});
        meeting.state = QJsonObject{
            {"notes", QJsonObject{{"summary", QJsonObject{{"lead", "We met."}, {"nextSteps", steps}}}}}};
        // Goes through rows() so that the question is checked as the view receives it. No appDid
        // is set, as the questions are compared without it.
        const QVariantList rows = SummaryTab::rows(meeting, MeetingContent(meeting.state)).value("nextSteps").toList();
        QStringList questions;
        for (const QVariant &row : rows)
            questions.append(row.toMap().value("question").toString());
        // Comparing whole lists also checks the number of steps and their order. With neither
        // owner nor due date the brackets are dropped too, as in the last entry.
        QCOMPARE(
            questions,
            (QStringList{QStringLiteral("Do this next step from the meeting: Send the deck (owner: Ana, due: Friday)"),
                         QStringLiteral("Do this next step from the meeting: Send the deck (owner: Bo)"),
                         QStringLiteral("Do this next step from the meeting: Book a room (due: Monday)"),
                         QStringLiteral("Do this next step from the meeting: Tidy up")}));
    }
};

// Runs on a QCoreApplication without a GUI, which is enough because the tests call the tab's
// functions directly and create no view.
QTEST_GUILESS_MAIN(SummaryTabTest)
#include "tst_summarytab.moc"
