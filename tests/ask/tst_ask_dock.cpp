// The ask dock's rules and view models without a window: what shows over which
// backdrop, the list's fold and where it is kept, the sends, the cited lines and their
// times, a turn's outcome line, a card's buttons, a did row's detail line, and the turns
// model that updates in place.
#include "ask/AskTurnsModel.h"
#include "ask/DockRules.h"
#include "ask/MeetingDockModel.h"

#include "DockFixture.h"

#include <QAbstractItemModelTester>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace DockFixture;
using DockRules::Fade;
using DockRules::Outcome;
using DockRules::Tab;
using DockRules::Toggle;

// The data rows store these types in QVariant columns. The declarations stand at global scope and
// ahead of the test functions that use them.
Q_DECLARE_METATYPE(DockRules::Tab)
Q_DECLARE_METATYPE(DockRules::Fade)
Q_DECLARE_METATYPE(DockRules::Outcome)
Q_DECLARE_METATYPE(DockRules::Toggle)
Q_DECLARE_METATYPE(WriteConfirm)
Q_DECLARE_METATYPE(DidItem)

namespace {

MeetingContent contentWithLines(const QList<double> &times)
{
    MeetingContent content;
    int id = 0;
    for (double ts : times)
        content.lines.append(TranscriptLine{id += 2, ts, QStringLiteral("line")});
    return content;
}

// The fields of a row of a confirms model, by key.
QMap<QString, QVariantMap> fieldsByKey(AskRows *confirms, int row)
{
    // The row holds the fields as a nested model behind a QObject pointer. If that is missing, the
    // cast gives null, the loop does not run and the map comes back empty. The values are copies,
    // so the map has to be built again after an edit. Being a QMap, it lists its keys in sorted
    // order, not in the order of the rows.
    QMap<QString, QVariantMap> byKey;
    auto *fields = qobject_cast<AskRows *>(confirms->row(row).value("fields").value<QObject *>());
    for (int i = 0; fields && i < fields->count(); ++i)
        byKey.insert(fields->row(i).value("key").toString(), fields->row(i));
    return byKey;
}

// Builds a card from the inputs its buttons depend on: the state, whether it is being edited,
// whether it has fields, and whether it names something to reconnect. Left out, the fields stay
// empty and the reconnect unset.
WriteConfirm confirmIn(WriteConfirm::State state, bool editing, bool withFields, bool withReconnect = false)
{
    WriteConfirm confirm;
    confirm.id = QStringLiteral("W1");
    confirm.summary = QStringLiteral("Create an issue");
    confirm.state = state;
    confirm.editing = editing;
    if (withFields)
        confirm.fields = argFields({{"title", "Bug"}});
    if (withReconnect)
        confirm.reconnect = QStringLiteral("github");
    return confirm;
}

} // namespace

// Works on two levels. The table tests call the DockRules functions with plain values; the others
// drive a MeetingDockModel over a World, whose script supplies the steps of the conversation in
// order and whose counters tell how many sessions were made, steps asked and steps aborted. A held
// step stays in flight, which keeps the dock busy for as long as a test needs. The World is
// declared before the dock, so the dock is destroyed first.
class TestAskDock : public QObject
{
    Q_OBJECT

private slots:
    void whatShows_data()
    {
        QTest::addColumn<Tab>("tab");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("hasState");
        QTest::addColumn<int>("didItems");
        QTest::addColumn<bool>("list");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<Fade>("fade");
        QTest::addColumn<double>("opacity");

        // Two items exist, yet the transcript tab hides the list; the ask field alone is enough to
        // bring up the backdrop.
        QTest::addRow("transcript, ended, state")
            << Tab::transcript << false << true << 2 << false << true << Fade::faded << 1.0;
        QTest::addRow("summary, ended, state, items")
            << Tab::summary << false << true << 2 << true << true << Fade::faded << 1.0;
        // A live meeting takes away the ask field, though it has a state, and makes the backdrop
        // solid as long as the list is there.
        QTest::addRow("notes, live, items") << Tab::notes << true << true << 2 << true << false << Fade::solid << 1.0;
        // When neither the list nor the field shows, there is no backdrop and the opacity is 0.
        QTest::addRow("notes, live, no items") << Tab::notes << true << true << 0 << false << false << Fade::none << 0.0;
        QTest::addRow("transcript, live, items")
            << Tab::transcript << true << true << 3 << false << false << Fade::none << 0.0;
        QTest::addRow("transcript, no state")
            << Tab::transcript << false << false << 0 << false << false << Fade::none << 0.0;
        // The list needs items and no state, so it can stand without the ask field.
        QTest::addRow("summary, no state, items")
            << Tab::summary << false << false << 1 << true << false << Fade::faded << 1.0;
        QTest::addRow("summary, ended, state, no items")
            << Tab::summary << false << true << 0 << false << true << Fade::faded << 1.0;
    }

    void whatShows()
    {
        QFETCH(Tab, tab);
        QFETCH(bool, live);
        QFETCH(bool, hasState);
        QFETCH(int, didItems);
        // The rules build on one another: the list and the ask field are worked out first, and
        // their results, not the raw inputs, go into the fade and the opacity.
        const bool list = DockRules::listShows(tab, didItems);
        const bool ask = DockRules::askShows(live, hasState);
        QTEST(list, "list");
        QTEST(ask, "ask");
        QTEST(DockRules::fade(list, ask, live), "fade");
        QTEST(DockRules::opacity(list, ask), "opacity");
    }

    // The same matrix through the view model, on real meetings.
    void dockModelShows_data()
    {
        // The tab is a plain number here, as the view model takes it: 0 for the summary and 1 for
        // the transcript.
        QTest::addColumn<QString>("meeting");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("list");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<bool>("fadeShown");

        QTest::addRow("ended on summary") << "ended" << 0 << true << true << true;
        QTest::addRow("ended on transcript") << "ended" << 1 << false << true << true;
        QTest::addRow("without state, without items") << "bare" << 0 << false << false << false;
    }

    void dockModelShows()
    {
        QFETCH(QString, meeting);
        QFETCH(int, tab);
        World world;
        MeetingDockModel dock;
        world.open(dock, meeting == "ended" ? world.endedID : world.bareID);
        dock.setTab(tab);
        QTEST(dock.listShown(), "list");
        QTEST(dock.askShown(), "ask");
        QTEST(dock.fadeShown(), "fadeShown");
        // Neither of the meetings opened in these rows is live, so the backdrop must not be the
        // solid one.
        QVERIFY(!dock.fadeSolid());
        // Ties the two properties together: full opacity exactly when there is a backdrop to show.
        QCOMPARE(dock.opacity(), dock.fadeShown() ? 1.0 : 0.0);
    }

    void didRows()
    {
        World world;
        MeetingDockModel dock;
        // Just the meetings are set, without the sessions, so the rows have to come from the
        // meeting itself and not from a conversation.
        dock.setMeetings(world.meetings.get());
        dock.setMeetingIDText(world.endedID.toString());
        const QVariantList rows = dock.didItems();
        QCOMPARE(rows.size(), 2);
        const QVariantMap done = rows.at(0).toMap();
        const QVariantMap failed = rows.at(1).toMap();
        QCOMPARE(done.value("text"), "Posted the recap");
        QCOMPARE(done.value("failed"), false);
        QCOMPARE(done.value("detail"), false);
        // clockTime takes the line's time divided by 1000, and the row must show the same text as
        // that helper.
        QCOMPARE(done.value("time"), clockTime(lineTime(14, 6) / 1000));
        QCOMPARE(failed.value("failed"), true);
        // This item failed and has a reason and something to reconnect, so it gets a detail line;
        // the finished one above does not.
        QCOMPARE(failed.value("detail"), true);
        QCOMPARE(failed.value("reason"), "GitHub is signed out");
        QCOMPARE(failed.value("reconnect"), "github");
    }

    // The rows spell out an order of precedence. A session folds the list whatever else is set.
    // Without one, a compact layout follows its own open flag and ignores the stored value.
    // Otherwise the stored value decides. The toggle column tells which of the two values a click
    // changes, and that is nothing during a session.
    void foldedValue_data()
    {
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("openWhileCompact");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("folded");
        QTest::addColumn<Toggle>("toggle");

        QTest::addRow("session, open stored") << true << false << false << false << true << Toggle::nothing;
        QTest::addRow("session, compact and open") << true << true << true << false << true << Toggle::nothing;
        QTest::addRow("compact, closed") << false << true << false << false << true << Toggle::openWhileCompact;
        // Stored as folded but opened while compact: the list is open, so the stored value has no
        // say in this layout.
        QTest::addRow("compact, opened") << false << true << true << true << false << Toggle::openWhileCompact;
        // The open flag is set here and in the row below it is not; in the wide layout both follow
        // the stored value.
        QTest::addRow("wide, stored open") << false << false << true << false << false << Toggle::stored;
        QTest::addRow("wide, stored folded") << false << false << false << true << true << Toggle::stored;
    }

    void foldedValue()
    {
        QFETCH(bool, session);
        QFETCH(bool, compact);
        QFETCH(bool, openWhileCompact);
        QFETCH(bool, stored);
        QTEST(DockRules::folded(session, compact, openWhileCompact, stored), "folded");
        QTEST(DockRules::toggle(session, compact), "toggle");
    }

    // Compact toggles stay in the dock; wide ones are stored and read back by a new
    // preferences object over the same file.
    void foldIsStoredOnlyInTheWideLayout()
    {
        const QString key = QString::fromLatin1(Preferences::Key::kestroDidFolded);
        // The preferences here are the system's and outlast a run, so a value left by an earlier
        // one is removed before the default is checked.
        Preferences::system()->remove(key);
        {
            // The scope ends the first world and its dock before the value is read again, so the
            // second part cannot be answered by an object still in memory.
            World world(Preferences::system());
            MeetingDockModel dock;
            world.open(dock, world.endedID);
            QVERIFY(!dock.folded());

            // The compact layout starts folded although nothing is stored. Opening it there must
            // leave the key absent.
            dock.setCompact(true);
            QVERIFY(dock.folded());
            dock.toggleFold();
            QVERIFY(!dock.folded());
            QVERIFY(!world.preferences->contains(key));

            dock.setCompact(false);
            // Watched from after the layout change, so the one signal counted is the toggle's own.
            QSignalSpy folded(&dock, &MeetingDockModel::foldedChanged);
            dock.toggleFold();
            QVERIFY(dock.folded());
            QCOMPARE(folded.size(), 1);
            // Writes the value out before a second preferences object reads it.
            world.preferences->sync();
        }
        const std::unique_ptr<Preferences> reread = Preferences::system();
        QCOMPARE(reread->boolean(key), true);
        // A second world over the same preferences. No meeting is opened this time: the fold has
        // to be known from the preferences alone.
        World world(Preferences::system());
        MeetingDockModel dock;
        dock.setSessions(world.sessions.get());
        QVERIFY(dock.folded());
        // Leaves nothing behind for other runs. A failed check returns before this line, which is
        // why the key is removed at the start as well.
        Preferences::system()->remove(key);
    }

    void foldWhileSession()
    {
        World world;
        // The step stays in flight, so the session is still there while the fold is checked.
        world.script = {held()};
        MeetingDockModel dock;
        world.open(dock, world.endedID);
        dock.setQuestion(QStringLiteral("What was decided?"));
        dock.send();
        QVERIFY(dock.hasSession());
        QVERIFY(dock.folded());
        // The toggle does nothing during a session, so the key must still be absent afterwards.
        dock.toggleFold();
        QVERIFY(!world.preferences->contains(QString::fromLatin1(Preferences::Key::kestroDidFolded)));
        // With the session gone the list opens again, because neither the session nor the toggle
        // touched the stored value.
        dock.dismiss();
        QVERIFY(!dock.hasSession());
        QVERIFY(!dock.folded());
    }

    // The rule judges the trimmed text, so spaces and line breaks count as empty, while spaces
    // around real words do no harm. A step under way blocks the send however good the text is.
    void canSend_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("canSend");

        QTest::addRow("empty") << "" << false << false;
        QTest::addRow("spaces and line breaks") << "  \n\t " << false << false;
        QTest::addRow("text") << "  Who owns it?\n" << false << true;
        QTest::addRow("busy") << "Who owns it?" << true << false;
    }

    void canSend()
    {
        QFETCH(QString, question);
        QFETCH(bool, busy);
        QTEST(DockRules::canSend(question, busy), "canSend");
    }

    void send()
    {
        World world;
        // One held step keeps the dock busy from the first real send to the end, which the last
        // part of the test relies on.
        world.script = {held()};
        MeetingDockModel dock;
        world.open(dock, world.endedID);

        // Only spaces: nothing goes, the text stays.
        dock.setQuestion(QStringLiteral("   \n"));
        dock.send();
        QVERIFY(!dock.hasSession());
        QCOMPARE(dock.question(), QStringLiteral("   \n"));

        // The first send makes the session, asks the trimmed text and clears the field.
        dock.setQuestion(QStringLiteral("  Who owns the launch?  "));
        dock.send();
        QVERIFY(dock.hasSession());
        QCOMPARE(world.made, 1);
        // A typed question is not tied to a next step, so none is passed when the session is made;
        // nextStepStartsOver shows the other case.
        QCOMPARE(world.lastStep, std::nullopt);
        QCOMPARE(dock.session()->turns().size(), 1);
        QCOMPARE(dock.session()->turns().first().question, QStringLiteral("Who owns the launch?"));
        QCOMPARE(dock.question(), QString());
        QVERIFY(dock.busy());

        // While busy the text stays and nothing is asked.
        dock.setQuestion(QStringLiteral("And the budget?"));
        QVERIFY(!dock.canSend());
        dock.send();
        QCOMPARE(dock.question(), QStringLiteral("And the budget?"));
        QCOMPARE(dock.session()->turns().size(), 1);
        // Dismissing ends the conversation but keeps what was typed. Changing the meeting, in
        // anotherMeetingCloses, clears it.
        dock.dismiss();
        QCOMPARE(dock.question(), QStringLiteral("And the budget?"));
    }

    void nextQuestionGoesToTheSameSession()
    {
        World world;
        // One scripted answer for each question, used in order.
        world.script = {answer(QStringLiteral("Ana.")), answer(QStringLiteral("Ten."))};
        MeetingDockModel dock;
        world.open(dock, world.endedID);
        dock.setQuestion(QStringLiteral("Who?"));
        dock.send();
        // The second send has to wait for this: while the dock is busy a send is ignored and the
        // text would stay in the field.
        QVERIFY(TestSupport::waitUntil([&] { return !dock.busy(); }));
        AskSession *first = dock.session();
        dock.setQuestion(QStringLiteral("How many?"));
        dock.send();
        // The same object and not just an equal one, so the second question is asked with the
        // first still in the conversation.
        QCOMPARE(dock.session(), first);
        QVERIFY(TestSupport::waitUntil([&] { return !dock.busy(); }));
        QCOMPARE(world.made, 1);
        QCOMPARE(dock.session()->turns().size(), 2);
    }

    void sendWithoutStateMakesNoSession()
    {
        World world;
        MeetingDockModel dock;
        // This meeting has no state, so there is nothing to ask about.
        world.open(dock, world.bareID);
        dock.setQuestion(QStringLiteral("Anything?"));
        dock.send();
        QVERIFY(!dock.hasSession());
        // The field is cleared although nothing was asked, unlike a text of spaces, which stays.
        // The step count below shows that no request went out.
        QCOMPARE(dock.question(), QString());
        QCOMPARE(world.steps, 0);
    }

    void anotherMeetingCloses()
    {
        World world;
        world.script = {held()};
        MeetingDockModel dock;
        world.open(dock, world.endedID);
        dock.setQuestion(QStringLiteral("Who?"));
        dock.send();
        // Waits until the step is really under way; without a request in flight there would be
        // nothing to abort, and the count at the end would stay at 0.
        QVERIFY(TestSupport::waitUntil([&] { return world.steps == 1; }));
        dock.setQuestion(QStringLiteral("half typed"));
        // Changing the meeting drops both the session and the half-typed text, since both belong
        // to the meeting that was open.
        dock.setMeetingIDText(world.otherID.toString());
        QVERIFY(!dock.hasSession());
        QCOMPARE(dock.question(), QString());
        // The abort may arrive after the call has returned, so it is waited for, while the dock's
        // own state is checked at once.
        QVERIFY(TestSupport::waitUntil([&] { return world.aborts == 1; }));
    }

    void citedLineClosesFirst()
    {
        World world;
        world.script = {held()};
        MeetingDockModel dock;
        world.open(dock, world.endedID);
        dock.setQuestion(QStringLiteral("Who?"));
        dock.send();
        // Starts as true, so the last check fails both when the session is still there as the
        // signal goes out and when no signal comes at all.
        bool hadSession = true;
        // Looks at the dock from inside the signal. A check after the call could not tell whether
        // the session was closed before the line opened or afterwards.
        connect(&dock, &MeetingDockModel::openLine, this, [&](int) { hadSession = dock.hasSession(); });
        QSignalSpy opened(&dock, &MeetingDockModel::openLine);
        dock.openCitedLine(3);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toInt(), 3);
        QVERIFY(!hadSession);
    }

    void nextStepStartsOver()
    {
        World world;
        // The first session stops at a card that waits for a decision; the held step belongs to
        // the session that replaces it.
        world.script = {write(QStringLiteral("W1"), {{"title", "Bug"}}, QStringLiteral("Create an issue")), held()};
        MeetingDockModel dock;
        world.open(dock, world.endedID);
        dock.setQuestion(QStringLiteral("File it"));
        dock.send();
        QVERIFY(TestSupport::waitUntil([&] { return dock.session()->findConfirm(QStringLiteral("W1")).has_value(); }));
        // Holds on to the first session after the dock lets it go, so its card can still be read.
        // It also keeps its address from being used again, which makes the pointer comparison
        // below mean something.
        const std::shared_ptr<AskSession> earlier = dock.session()->shared_from_this();
        dock.askNextStep(QStringLiteral("Do this next step from the meeting: Ship"), QStringLiteral("Ship"));
        // The waiting card is declined rather than left open or run. The check is repeated for a
        // while, since the decline may come after the call returns.
        QTRY_COMPARE(earlier->findConfirm(QStringLiteral("W1"))->state, WriteConfirm::State::declined);
        QVERIFY(dock.session() != earlier.get());
        // The short text is handed over as the step, while the longer sentence is what the turn
        // asks.
        QCOMPARE(world.lastStep, QStringLiteral("Ship"));
        QCOMPARE(dock.session()->turns().first().question, QStringLiteral("Do this next step from the meeting: Ship"));
        QCOMPARE(dock.question(), QString());
        // Ends the held step before the world it runs in is destroyed.
        dock.dismiss();
    }

    // A change to an event goes by the event found: the card shows it and its id as
    // read-only rows, edits of them change nothing, and "Do it" changes that event.
    void eventCardShowsTheEventReadOnly()
    {
        World world;
        // The connectors' answer to a call. The lookup and the change both return it, so it
        // appears on the card and again in the final result.
        world.connectors.tokenAnswer = QStringLiteral("Weekly sync, Fri Oct 16, 3:00 PM");
        // "The sync" is the wording in the call's own arguments. The card is expected to replace
        // it with what the lookup found.
        world.script = {toolCall(QStringLiteral("W1"), QStringLiteral("calendar__update_event"),
                                 {{"eventId", "e1"}, {"event", "The sync"}, {"title", "Renamed"}},
                                 QStringLiteral("Rename the sync")),
                        answer(QStringLiteral("Renamed."))};
        MeetingDockModel dock;
        world.open(dock, world.endedID);
        AskTurnsModel *turns = dock.turns();
        dock.setQuestion(QStringLiteral("Rename the sync"));
        dock.send();
        QVERIFY(TestSupport::waitUntil([&] { return dock.session()->findConfirm(QStringLiteral("W1")).has_value(); }));
        auto *confirms = qobject_cast<AskRows *>(turns->row(0).value("confirms").value<QObject *>());
        QVERIFY(confirms);
        QMap<QString, QVariantMap> fields = fieldsByKey(confirms, 0);
        // The keys come sorted from the map. The extra parentheses keep the commas in the braces
        // from being taken as separate macro arguments.
        QCOMPARE(fields.keys(), (QStringList{"event", "eventId", "title"}));
        QCOMPARE(fields.value("event").value("readOnly"), true);
        QCOMPARE(fields.value("eventId").value("readOnly"), true);
        QCOMPARE(fields.value("title").value("readOnly"), false);
        // What a person agrees to is the event as it was looked up, not the name the call gave it.
        QCOMPARE(fields.value("event").value("value").toString(), world.connectors.tokenAnswer);
        QCOMPARE(confirms->row(0).value("showsEdit"), true);

        // The card is put into editing first, so the two edits that have no effect below are
        // turned away because the fields are read-only, not because editing was off. The title,
        // changed in the same way, proves that edits do get through.
        turns->edit(QStringLiteral("W1"));
        turns->setFieldValue(QStringLiteral("W1"), QStringLiteral("eventId"), QStringLiteral("e2"));
        turns->setFieldValue(QStringLiteral("W1"), QStringLiteral("event"), QStringLiteral("Another event"));
        turns->setFieldValue(QStringLiteral("W1"), QStringLiteral("title"), QStringLiteral("Renamed again"));
        // Read again, since the map from before the edits holds copies.
        fields = fieldsByKey(confirms, 0);
        QCOMPARE(fields.value("eventId").value("value"), QStringLiteral("e1"));
        QCOMPARE(fields.value("event").value("value").toString(), world.connectors.tokenAnswer);
        QCOMPARE(fields.value("title").value("value"), QStringLiteral("Renamed again"));

        turns->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([&] { return !dock.busy(); }));
        QCOMPARE(world.connectors.runs, 2); // the lookup, then the change
        // The change ran on the event found, with the title as edited.
        QString result;
        // Goes through all messages and keeps the text of the last one with the tool role, which
        // is the result of the change.
        for (const QJsonValue &message : dock.session()->messages()) {
            if (message[QStringLiteral("role")] == QLatin1String("tool"))
                result = message[QStringLiteral("content")][0][QStringLiteral("output")][QStringLiteral("value")].toString();
        }
        // The result opens with a note that the call was changed, followed by the arguments that
        // ran. They carry the event's original wording "The sync", not the text shown on the card,
        // along with the id e1 and the edited title. The connectors' answer follows the note.
        QCOMPARE(result, QStringLiteral("The person changed this call before it ran, to "
                                        R"({"event":"The sync","eventId":"e1","title":"Renamed again"}. )") +
                             world.connectors.tokenAnswer);
    }

    // The page that holds the dock goes (Reconnect shows the connectors page, Ctrl+,
    // the settings): the conversation is cancelled, so the step in flight ends, a
    // waiting card is declined, and nothing holds the session any more.
    void droppingTheDockEndsItsConversation_data()
    {
        QTest::addColumn<bool>("cardWaits");
        QTest::addRow("step in flight") << false;
        QTest::addRow("card waiting") << true;
    }

    void droppingTheDockEndsItsConversation()
    {
        QFETCH(bool, cardWaits);
        World world;
        // With a card, the step has finished and the conversation waits for a person; with a held
        // step, it waits for the backend. Losing the dock has to end both.
        world.script = {cardWaits ? write(QStringLiteral("W1"), {{"title", "Bug"}}, QStringLiteral("Create an issue"))
                                  : held()};
        // Weak, so the test itself does not keep the session alive and can see when the last owner
        // has let go.
        std::weak_ptr<AskSession> session;
        // Without the cancel the turn would run on past the world.
        const auto leftOver = qScopeGuard([&] {
            // Runs before the world is destroyed, because the guard is declared after it. If the
            // session has already gone, the lock gives null and nothing happens.
            if (const std::shared_ptr<AskSession> running = session.lock())
                running->cancel();
        });
        {
            MeetingDockModel dock;
            world.open(dock, world.endedID);
            dock.setQuestion(QStringLiteral("File it"));
            dock.send();
            // Makes sure the dock goes away in the state the row is about and not while the first
            // step is still starting.
            QVERIFY(TestSupport::waitUntil([&] {
                return cardWaits ? dock.session()->findConfirm(QStringLiteral("W1")).has_value() : world.steps == 1;
            }));
            session = dock.session()->shared_from_this();
        }
        // Expiry shows that nothing owns the session any longer, neither the dock nor a callback
        // still waiting.
        QVERIFY(TestSupport::waitUntil([&] { return session.expired(); }));
        // A card waits after its step has ended, so there is no request left to abort; the held
        // step is aborted once.
        QCOMPARE(world.aborts, cardWaits ? 0 : 1);
        // No further step and no run: a declined card, and the turn ends quietly.
        QCOMPARE(world.steps, 1);
        QCOMPARE(world.connectors.runs, 0);
    }

    void citedLines_data()
    {
        QTest::addColumn<QList<double>>("lines");
        QTest::addColumn<QList<double>>("cites");
        QTest::addColumn<QList<int>>("ids");

        // The times 1100 and 900 are both nearest to the line at 1000, so that line, with the id
        // 2, is listed once.
        QTest::addRow("one line cited twice") << QList<double>{1000, 5000} << QList<double>{1100, 900} << QList<int>{2};
        // The lines come in the order of the cites, not of the transcript, and stop at four: 6000,
        // 1000, 5000 and 2000 give the ids 12, 2, 10 and 4, and the last two cites are dropped.
        QTest::addRow("six lines, first four")
            << QList<double>{1000, 2000, 3000, 4000, 5000, 6000} << QList<double>{6000, 1000, 5000, 2000, 4000, 3000}
            << QList<int>{12, 2, 10, 4};
        QTest::addRow("no lines") << QList<double>{} << QList<double>{1000} << QList<int>{};
        // 1500 lies 500 from both lines, and the earlier one, with the id 2, wins.
        QTest::addRow("a tie takes the earlier line") << QList<double>{1000, 2000} << QList<double>{1500} << QList<int>{2};
    }

    void citedLines()
    {
        QFETCH(QList<double>, lines);
        QFETCH(QList<double>, cites);
        QList<int> ids;
        // Compares ids alone, so the order and the number of lines are what counts, not their
        // text.
        for (const TranscriptLine &line : DockRules::citedLines(cites, contentWithLines(lines)))
            ids.append(line.id);
        QTEST(ids, "ids");
    }

    void saidAt_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("label");

        QTest::addRow("24-hour, afternoon") << QLocale(QLocale::German, QLocale::Germany) << 14 << "Said at 14:05";
        // The 12-hour label carries no AM or PM: 14:05 reads "2:05". The hour has no leading zero
        // there, while the British row below writes "09:05".
        QTest::addRow("12-hour, afternoon") << QLocale(QLocale::English, QLocale::UnitedStates) << 14 << "Said at 2:05";
        QTest::addRow("24-hour, morning") << QLocale(QLocale::English, QLocale::UnitedKingdom) << 9 << "Said at 09:05";
        QTest::addRow("12-hour, morning") << QLocale(QLocale::English, QLocale::UnitedStates) << 9 << "Said at 9:05";
    }

    void saidAt()
    {
        QFETCH(QLocale, locale);
        QFETCH(int, hour);
        const TranscriptLine line{4, lineTime(hour, 5), QStringLiteral("line")};
        // The locale is passed in by the row, so the label does not depend on the language
        // settings of the machine that runs the test.
        QTEST(DockRules::saidAt(line, locale, QTimeZone::systemTimeZone()), "label");
    }

    // The rows give the order of precedence: an answer wins over everything, then an error, then a
    // card that is waiting or running, which speaks for itself and needs no outcome line. What
    // remains counts as working.
    void outcome_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<Outcome>("outcome");

        const int waiting = int(WriteConfirm::State::waiting);
        const int running = int(WriteConfirm::State::running);
        const int done = int(WriteConfirm::State::done);
        const int declined = int(WriteConfirm::State::declined);
        const int failed = int(WriteConfirm::State::failed);
        QTest::addRow("answer over error and a waiting card") << true << true << QList<int>{waiting} << Outcome::answer;
        QTest::addRow("error over a running card") << false << true << QList<int>{running} << Outcome::error;
        QTest::addRow("nothing yet") << false << false << QList<int>{} << Outcome::working;
        // One waiting card among settled ones is enough to hide the line.
        QTest::addRow("a waiting card") << false << false << QList<int>{done, waiting} << Outcome::none;
        QTest::addRow("a running card") << false << false << QList<int>{running} << Outcome::none;
        // With each card settled and no answer yet, the next step is on its way, so the working
        // line comes back.
        QTest::addRow("every card settled") << false << false << QList<int>{done, declined, failed} << Outcome::working;
    }

    void outcome()
    {
        QFETCH(bool, answer);
        QFETCH(bool, error);
        QFETCH(QList<int>, states);
        AskTurn turn;
        if (answer)
            turn.answer = QStringLiteral("Yes.");
        if (error)
            turn.error = QStringLiteral("No.");
        // The states travel as numbers because a turn can have several cards; each becomes a card
        // with fields that is not being edited.
        for (int state : states)
            turn.confirms.append(confirmIn(WriteConfirm::State(state), false, true));
        QTEST(DockRules::outcome(turn), "outcome");
    }

    void workingText()
    {
        AskTurn turn;
        // With no status set, a general sentence fills in. A status replaces it as a whole.
        QCOMPARE(DockRules::workingText(turn), QStringLiteral("Looking through the meeting…"));
        turn.status = QStringLiteral("Searching Acme…");
        QCOMPARE(DockRules::workingText(turn), QStringLiteral("Searching Acme…"));
    }

    void buttons_data()
    {
        QTest::addColumn<WriteConfirm>("confirm");
        QTest::addColumn<QList<bool>>("shown"); // do it, edit, cancel, reconnect

        using S = WriteConfirm::State;
        // The order of the flags is do it, edit, cancel, reconnect. While a card waits, do it and
        // cancel stay; edit goes once editing has begun.
        QTest::addRow("waiting") << confirmIn(S::waiting, false, true) << QList<bool>{true, true, true, false};
        QTest::addRow("waiting, editing") << confirmIn(S::waiting, true, true) << QList<bool>{true, false, true, false};
        // Edit needs something to edit, so a card without fields can just be run or cancelled.
        QTest::addRow("waiting, no fields")
            << confirmIn(S::waiting, false, false) << QList<bool>{true, false, true, false};
        // Cancelling an event: its only fields name the event, which nobody edits.
        WriteConfirm readOnly = confirmIn(S::waiting, false, false);
        readOnly.fields = argFields({{"eventId", "e1"}, {"event", "Sync"}});
        for (ArgField &field : readOnly.fields)
            field.readOnly = true;
        QTest::addRow("waiting, read-only fields") << readOnly << QList<bool>{true, false, true, false};
        WriteConfirm mixed = readOnly;
        // Adds one open field to the read-only ones, and that alone brings the edit button back.
        mixed.fields.append(ArgField::fromJSON(QStringLiteral("title"), QStringLiteral("Renamed")));
        QTest::addRow("waiting, one field to edit") << mixed << QList<bool>{true, true, true, false};
        QTest::addRow("running") << confirmIn(S::running, false, true) << QList<bool>{false, false, false, false};
        QTest::addRow("done") << confirmIn(S::done, false, true) << QList<bool>{false, false, false, false};
        QTest::addRow("declined") << confirmIn(S::declined, false, true) << QList<bool>{false, false, false, false};
        QTest::addRow("failed") << confirmIn(S::failed, false, true) << QList<bool>{false, false, false, false};
        // A settled card has no buttons, except that a failed one which names something to
        // reconnect offers just that.
        QTest::addRow("failed, reconnect")
            << confirmIn(S::failed, false, true, true) << QList<bool>{false, false, false, true};
    }

    void buttons()
    {
        QFETCH(WriteConfirm, confirm);
        QFETCH(QList<bool>, shown);
        const DockRules::Buttons buttons = DockRules::buttons(confirm);
        // The flags are put in the order of the rows, so a failure shows the position that
        // differs.
        QCOMPARE((QList<bool>{buttons.doIt, buttons.edit, buttons.cancel, buttons.reconnect}), shown);
    }

    void detailLine_data()
    {
        QTest::addColumn<DidItem>("item");
        QTest::addColumn<bool>("detail");

        using S = DidItem::Status;
        // A reason alone is not enough: the item also has to have failed.
        QTest::addRow("done with a reason") << DidItem{1, "Posted", S::done, QStringLiteral("why")} << false;
        // Having failed is not enough either; without a reason or a reconnect the line would be
        // empty.
        QTest::addRow("failed, bare") << DidItem{1, "Couldn’t post", S::failed} << false;
        QTest::addRow("failed with a reason") << DidItem{1, "Couldn’t post", S::failed, QStringLiteral("why")} << true;
        QTest::addRow("failed with a reconnect")
            << DidItem{1, "Couldn’t post", S::failed, std::nullopt, QStringLiteral("slack")} << true;
    }

    void detailLine()
    {
        QFETCH(DidItem, item);
        QTEST(DockRules::showsDetail(item), "detail");
    }

    // Edits and new turns land in place: no reset and no removed rows, so the views'
    // delegates (and an editor's focus) stay.
    void turnsUpdateInPlace()
    {
        World world;
        // The first step asks for the card, the second answers once it has been confirmed. The two
        // cited times lie 10 apart, so they should come down to one line.
        world.script = {write(QStringLiteral("W1"), {{"repo", "acme/app"}, {"title", "Bug"}, {"body", "Steps"}},
                              QStringLiteral("File it")),
                        answer(QStringLiteral("Filed."), {lineTime(14, 5), lineTime(14, 5) + 10})};
        MeetingDockModel dock;
        world.open(dock, world.endedID);
        AskTurnsModel *turns = dock.turns();
        // Watches the turns model through the whole test and reports a broken model rule, such as
        // rows inserted without notice, as a test failure.
        QAbstractItemModelTester tester(turns, QAbstractItemModelTester::FailureReportingMode::QtTest);
        dock.setQuestion(QStringLiteral("File the bug"));
        dock.send();
        QVERIFY(TestSupport::waitUntil([&] { return dock.session()->findConfirm(QStringLiteral("W1")).has_value(); }));
        QCOMPARE(turns->count(), 1);
        // The waiting card speaks for the turn, so there is no outcome line under the question
        // yet.
        QCOMPARE(turns->row(0).value("outcome"), "none");
        auto *confirms = qobject_cast<AskRows *>(turns->row(0).value("confirms").value<QObject *>());
        QVERIFY(confirms);
        QCOMPARE(confirms->row(0).value("showsEdit"), true);
        auto *fields = qobject_cast<AskRows *>(confirms->row(0).value("fields").value<QObject *>());
        QVERIFY(fields);
        QCOMPARE(fields->count(), 3);

        // Watched from here, after the first row and its card have arrived, so what is counted
        // comes from the edits, the confirm and the second question.
        QSignalSpy turnsReset(turns, &QAbstractItemModel::modelReset);
        QSignalSpy turnsRemoved(turns, &QAbstractItemModel::rowsRemoved);
        QSignalSpy fieldsRemoved(fields, &QAbstractItemModel::rowsRemoved);
        QSignalSpy fieldsChanged(fields, &QAbstractItemModel::dataChanged);
        turns->edit(QStringLiteral("W1"));
        QCOMPARE(confirms->row(0).value("editing"), true);
        QCOMPARE(confirms->row(0).value("showsEdit"), false);
        turns->setFieldValue(QStringLiteral("W1"), QStringLiteral("title"), QStringLiteral("Bug in login"));
        // One edit gives one change signal, for the row of the title alone. The other fields are
        // not reported, so a view has no reason to refresh them.
        QCOMPARE(fieldsChanged.size(), 1);
        QCOMPARE(fieldsChanged.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(fields->row(1).value("value"), "Bug in login");
        // The same models stand for the same card and its fields.
        QCOMPARE(turns->row(0).value("confirms").value<QObject *>(), confirms);
        // The nested models are compared by address. New objects with equal contents would still
        // make a view build its delegates again, and the field being edited would lose the focus.
        QCOMPARE(confirms->row(0).value("fields").value<QObject *>(), fields);

        turns->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([&] { return !dock.busy(); }));
        // One run, as no event has to be looked up first; the card for a calendar change needs
        // two.
        QCOMPARE(world.connectors.runs, 1);
        // The edited title has to be in the messages sent back, so the conversation goes on from
        // what was really run and not from what was proposed.
        QVERIFY(QJsonDocument(dock.session()->messages()).toJson().contains(R"(Bug in login)"));
        QCOMPARE(turns->row(0).value("outcome"), "answer");
        // Both cites fall on the same line, which is therefore listed once.
        QCOMPARE(turns->row(0).value("cited").toList().size(), 1);
        QCOMPARE(turns->row(0).value("cited").toList().first().toMap().value("line"), 0);
        dock.setQuestion(QStringLiteral("Thanks"));
        dock.send();
        // The second question adds a row after the first; the counts below confirm that the first
        // was neither removed nor rebuilt.
        QCOMPARE(turns->count(), 2);
        QCOMPARE(turns->row(1).value("working"), QStringLiteral("Looking through the meeting…"));
        QCOMPARE(turnsReset.size(), 0);
        QCOMPARE(turnsRemoved.size(), 0);
        QCOMPARE(fieldsRemoved.size(), 0);
        // Lets the last turn finish before the dock and the world are destroyed.
        QVERIFY(TestSupport::waitUntil([&] { return !dock.busy(); }));
    }
};

QTEST_GUILESS_MAIN(TestAskDock)
#include "tst_ask_dock.moc"
