// The ask dock offscreen over real sessions with a scripted backend: the field's keys,
// the card's editors, Escape and the cited lines, the meeting switch, plain text for
// everything the model writes, the card's height limit, and renders under ask-gallery/
// for people to look at. Any QML warning fails.
#include "ask/DockRules.h"
#include "ask/MeetingDockModel.h"
#include "design/Design.h"
#include "design/Tokens.h"

#include "DockFixture.h"
#include "support/FakeHttpServer.h"
#include "support/TabWalk.h"

#include <QDir>
#include <QEasingCurve>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

// A statically linked QML module is dropped by the linker unless something refers to its plugin;
// these macros are that reference. Without them the scenes' imports of Kestro.Ask and
// Kestro.Design would find no types.
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_PagesPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_LayoutPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_AskPlugin)

using namespace DockFixture;

namespace {

// The properties on the root are probes. `escapes` counts the Escape presses the dock let through,
// and `opened` starts at -1, so a line number can only come from onOpenLine. `hadSessionAtOpen`
// starts true for the same reason: it turns false only if the conversation was already gone when
// the line was opened.
const QByteArray scene = R"(
import QtQuick
import Kestro.Ask
import Kestro.Design

Item {
    id: root
    width: 860
    height: 760
    focus: true
    property int escapes: 0
    property int opened: -1
    property bool hadSessionAtOpen: true
    property alias dock: dock
    Keys.onEscapePressed: root.escapes++

    // A next step's "Let Quillo do it" on the page above the dock: it asks on its release.
    KButton {
        objectName: "nextStep"
        x: 40
        y: 20
        text: "Let Quillo do it"
        onClicked: dock.askNextStep("Do this next step from the meeting: Send the deck", "Send the deck")
    }

    MeetingDock {
        id: dock
        objectName: "dock"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        column: ({ x: 40, width: 720 })
        onOpenLine: (line) => {
            root.hadSessionAtOpen = dock.model.hasSession
            root.opened = line
        }
    }
}
)";

// The dock on a page that a Loader swaps for another when a connector is to be
// connected again, as the console does with the connectors page.
const QByteArray pageScene = R"(
import QtQuick
import Kestro.Ask

Item {
    id: root
    width: 860
    height: 760
    focus: true
    property string reconnected
    readonly property Item dock: pages.item && pages.item.objectName === "dock" ? pages.item : null

    Loader {
        id: pages
        anchors.fill: parent
        sourceComponent: root.reconnected === "" ? meetingPage : otherPage
    }
    Component {
        id: meetingPage
        MeetingDock {
            objectName: "dock"
            column: ({ x: 40, width: 720 })
            onReconnect: (connector) => root.reconnected = connector
        }
    }
    Component {
        id: otherPage
        Item { objectName: "otherPage" }
    }
}
)";

} // namespace

// Each value a property takes, as it takes it, however long the test takes to look.
class PropertyLog : public QObject
{
    Q_OBJECT

public:
    // Binds to the property by name and listens to its notify signal from here on. The value it
    // has at construction is not logged, so a property that goes on and off again leaves exactly
    // {true, false}.
    PropertyLog(QObject *target, const char *name) : m_property(target, QString::fromLatin1(name))
    {
        // The string-based SLOT needs record() to be a declared slot and the class to carry
        // Q_OBJECT. A property without a notify signal could not be logged this way.
        m_property.connectNotifySignal(this, SLOT(record()));
    }

    // In the order of the changes, oldest first; nothing is removed or merged, so a second round
    // of changes shows as extra entries.
    QVariantList values;

private slots:
    // Reads the property while the notification is being delivered, so a value that lasts less
    // than one polling interval of QTRY_COMPARE is still caught.
    void record() { values.append(m_property.read()); }

private:
    // Holds target and property name together, both for connecting to the change signal and for
    // reading the value back.
    QQmlProperty m_property;
};

// The engine and the window are shared by the whole run, while the World and the QML scene are
// made anew for each test. A test usually loads the scene, puts the backend's replies into
// `m_world->script`, asks through the dock and then looks at the model, the items or both. QVERIFY
// and its relatives return only from the function they stand in, so a helper that fails does not
// stop its caller by itself.
class TestAskDockView : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. A failed step here ends the whole run, which is why the
    // fonts, the output folder and the window's activation are all verified rather than assumed.
    void initTestCase()
    {
        // The fonts come first because several tests count lines and compare text heights, which
        // depend on the font in use.
        QVERIFY(Design::loadFonts());
        QVERIFY(m_out.mkpath(QStringLiteral(".")));
        // The engine is a child of the test object, so it goes when that object does. The window
        // has no parent and is deleted in cleanupTestCase, which puts it before the engine.
        m_engine = new QQmlEngine(this);
        // The QML modules are compiled into the program's resources, and this is the resource
        // folder the engine searches for them.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_window = new QQuickWindow;
        // The same 860 by 760 as the root item of both scenes, so the scene fills the window and
        // scene coordinates are window coordinates.
        m_window->resize(860, 760);
        m_window->setColor(Tokens::BG::window());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_window->requestActivate();
        // Keyboard focus and key delivery depend on the window being the active one, so the run
        // does not start until it is.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    void init()
    {
        // The expression matches any text, so a single warning is enough to fail. Qt Test forgets
        // this setting when a test function ends, hence init() and not initTestCase(). It stands
        // before the World is built, so warnings from building it count as well.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        m_world = std::make_unique<World>();
    }

    // The order matters: let held connector calls go, cancel the conversation, delete the scene,
    // wait for the backend to be idle, and only then drop the World. The dock was given plain
    // pointers to objects the World owns, so the scene has to go first.
    void cleanup()
    {
        // A test may have stopped halfway with a connector call still held; left that way, the
        // wait for idle below could run out.
        m_world->connectors.holdCalls = false;
        // The session is reached through the dock, which is reached through `m_root`, so the
        // cancel has to come before the delete. After a failed load() there is no root, dock()
        // returns null and this step is skipped.
        if (AskSession *session = dock() ? dock()->session() : nullptr)
            session->cancel();
        delete m_root;
        // dock() and the click helpers test this pointer, so it must not keep the address of the
        // deleted scene.
        m_root = nullptr;
        // Cancelled work may still need turns of the event loop to wind up, and it uses the World
        // while it does.
        QVERIFY(TestSupport::waitUntil([this] { return m_world->idle(); }));
        m_world.reset();
    }

    // By now cleanup() has deleted the last test's scene, so the window has no test content left
    // in it.
    void cleanupTestCase() { delete m_window; }

    // Goes through three states of the field: empty, blanks only, and a real question, and then a
    // second question typed while the first is still unanswered. In the states where sending is
    // refused the typed text has to stay where it is.
    void returnAndButtonOnlyWithCanSend()
    {
        QVERIFY(load(m_world->endedID));
        QQuickItem *input = find("questionInput");
        // load() gives the focus to the scene's root, so the entry must not have taken it on its
        // own.
        QVERIFY(!input->hasActiveFocus());
        QQuickItem *button = find("sendButton");
        QVERIFY(!button->isEnabled());

        // A click anywhere on the capsule focuses the entry.
        QQuickItem *capsule = find("capsule");
        click(capsule, QPointF(capsule->width() - 60, capsule->height() / 2));
        QVERIFY(input->hasActiveFocus());
        // Three blanks are text but not a question: Return starts no conversation, the button
        // stays off and the blanks are not trimmed away from the field.
        type("   ");
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(!dock()->hasSession());
        QCOMPARE(dock()->question(), QStringLiteral("   "));
        QVERIFY(!button->isEnabled());

        // A held reply never answers by itself, which keeps the dock busy for the rest of the
        // test.
        m_world->script = {held()};
        type("Who owns it?");
        QVERIFY(button->isEnabled());
        QTest::keyClick(m_window, Qt::Key_Return);
        QVERIFY(dock()->hasSession());
        QCOMPARE(dock()->session()->turns().first().question, QStringLiteral("Who owns it?"));
        // Sending moves the question into the turn and empties the field, ready for the next one.
        QCOMPARE(dock()->question(), QString());

        // Busy: the session's field neither sends on Return nor by its button.
        QQuickItem *sessionField = find("sessionAsk")->property("field").value<QQuickItem *>();
        // The bare field and the conversation's field have parts with the same names, so this one
        // is reached from `sessionAsk` through its own properties instead of by name.
        QQuickItem *sessionInput = sessionField->property("input").value<QQuickItem *>();
        click(sessionField, QPointF(40, sessionField->height() / 2));
        QVERIFY(sessionInput->hasActiveFocus());
        type("And then?");
        QTest::keyClick(m_window, Qt::Key_Return);
        // Still the one turn from before: Return was swallowed, and the next line checks that the
        // typed text was not lost with it.
        QCOMPARE(dock()->session()->turns().size(), 1);
        QCOMPARE(dock()->question(), QStringLiteral("And then?"));
    }

    // The same sending as by Return, but by the mouse and with a reply that finishes. The question
    // is set on the model, which also shows that the button follows the model and not just typed
    // keys.
    void buttonSends()
    {
        QVERIFY(load(m_world->endedID));
        m_world->script = {answer(QStringLiteral("Ana owns it."))};
        dock()->setQuestion(QStringLiteral("Who owns it?"));
        QQuickItem *button = find("sendButton");
        QVERIFY(button->isEnabled());
        click(button, QPointF(button->width() / 2, button->height() / 2));
        QVERIFY(dock()->hasSession());
        QVERIFY(TestSupport::waitUntil([&] { return !dock()->busy(); }));
        // The model may be done before the view has caught up, so the text is polled and not
        // compared once.
        QTRY_COMPARE(find("answerText")->property("text").toString(), QStringLiteral("Ana owns it."));
    }

    // Covers the path of an edit: key press, editor, the session's field value, and at last the
    // arguments of the run. The danger is in the middle, where storing a value could rebuild the
    // card's rows and take the editor and its focus away between two keys.
    void editorsKeepFocusAndDoItSendsTheEdits()
    {
        QVERIFY(load(m_world->endedID));
        // `labels` is a JSON object while the other two values are strings, so one card has both
        // kinds of editor. The second reply is for the step that follows the confirmed write.
        m_world->script = {write(QStringLiteral("W1"),
                                 {{"repo", "acme/app"}, {"title", "Bug"}, {"labels", QJsonObject{{"a", 1}}}},
                                 QStringLiteral("File an issue in acme/app")),
                           answer(QStringLiteral("Created."))};
        dock()->setQuestion(QStringLiteral("File it"));
        dock()->send();
        QTRY_VERIFY(find("edit") && find("edit")->isVisible());
        // find() returns null when nothing carries the name, so this says that no single-line
        // editor exists before Edit, hidden or not.
        QVERIFY(!find("singleEditor"));
        click(find("edit"));
        QTRY_VERIFY(find("singleEditor"));
        QVERIFY(!find("edit")->isVisible());
        // A short json value still gets the multi-line editor.
        QVERIFY(find("multiEditor"));

        QQuickItem *editor = nullptr;
        // More than one field can have a single-line editor, so the right one is told by the value
        // it starts with.
        for (QQuickItem *item : findAll("singleEditor")) {
            if (item->property("text").toString() == QLatin1String("Bug"))
                editor = item;
        }
        QVERIFY(editor);
        editor->forceActiveFocus();
        QVERIFY(editor->hasActiveFocus());
        // End puts the cursor behind "Bug", so the two typed pieces add up to "Bug" + " in login"
        // + "!" = "Bug in login!".
        QTest::keyClick(m_window, Qt::Key_End);
        type(" in login");
        type("!");
        // Compares the pointer, not the text: an editor that was rebuilt with the same value would
        // fail here.
        QVERIFY(findAll("singleEditor").contains(editor));
        QVERIFY(editor->hasActiveFocus());
        QCOMPARE(editor->property("text").toString(), QStringLiteral("Bug in login!"));
        QCOMPARE(dock()->session()->fieldValue(QStringLiteral("W1"), QStringLiteral("title")),
                 QStringLiteral("Bug in login!"));

        click(find("doIt"));
        QTRY_VERIFY(!dock()->busy());
        // Exactly one run: neither the edit nor the confirmation may start the call a second time.
        QCOMPARE(m_world->connectors.runs, 1);
        // The run took the edited title: the backend hears of the change.
        QVERIFY(QJsonDocument(dock()->session()->messages()).toJson().contains("Bug in login!"));
    }

    // A change to an event goes by the event found: while editing, the event and its id
    // stay text and only the other fields get editors.
    void eventFieldsStayTextWhileEditing()
    {
        QVERIFY(load(m_world->endedID));
        // The connector's description of the event differs from the "The sync" the model wrote, so
        // the check on the shown texts below can tell which of the two the card uses.
        m_world->connectors.tokenAnswer = QStringLiteral("Weekly sync, Fri Oct 16, 3:00 PM");
        m_world->script = {toolCall(QStringLiteral("W1"), QStringLiteral("calendar__update_event"),
                                    {{"eventId", "e1"}, {"event", "The sync"}, {"title", "Renamed"}},
                                    QStringLiteral("Rename the sync")),
                           answer(QStringLiteral("Renamed."))};
        dock()->setQuestion(QStringLiteral("Rename it"));
        dock()->send();
        QTRY_VERIFY(find("edit") && find("edit")->isVisible());
        click(find("edit"));
        QTRY_VERIFY(find("singleEditor"));
        const QList<QQuickItem *> editors = findAll("singleEditor");
        // Three arguments go in and one editor comes out: `eventId` and `event` are left as text,
        // `title` can be changed.
        QCOMPARE(editors.size(), 1);
        QCOMPARE(editors.first()->property("text").toString(), QStringLiteral("Renamed"));
        QStringList shown;
        for (QQuickItem *text : findAll("fieldText"))
            shown.append(text->property("text").toString());
        // Sorting makes the check independent of the order in which findAll() meets the items. The
        // comparison is by character code, so the capital W comes before the small e.
        shown.sort();
        QCOMPARE(shown, (QStringList{QStringLiteral("Weekly sync, Fri Oct 16, 3:00 PM"), QStringLiteral("e1")}));
        save(QStringLiteral("card-event-editing.png"));
        click(find("doIt"));
        QTRY_VERIFY(!dock()->busy());
    }

    // "Reconnect" takes the presenter to another page, which drops the dock: its
    // conversation is cancelled, so the step in flight ends and the session goes.
    void reconnectLeavingThePageCancels()
    {
        // This scene has a Loader around the dock, so leaving the page really destroys it.
        QVERIFY(load(m_world->endedID, false, pageScene));
        // On the transcript tab: the list's own Reconnect stays away.
        dock()->setTab(1);
        // A refusal as signed out is the case in which the failed card offers Reconnect. The first
        // reply asks for the write; the second is held, so a step is in flight when the page goes
        // away.
        m_world->connectors.refuse = Connectors::Refusal::signedOut;
        m_world->script = {write(QStringLiteral("W1"), {{"repo", "acme/app"}, {"title", "Launch"}},
                                 QStringLiteral("File an issue in acme/app")),
                           held()};
        dock()->setQuestion(QStringLiteral("File it"));
        dock()->send();
        QTRY_VERIFY(find("doIt") && find("doIt")->isVisible());
        click(find("doIt"));
        QTRY_VERIFY(find("reconnect") && find("reconnect")->isVisible());
        // Step one returned the write and step two is the one being held. Clicking earlier could
        // leave the page before there was anything to abort.
        QVERIFY(TestSupport::waitUntil([&] { return m_world->steps == 2; }));
        // Weak on purpose: a shared pointer here would keep the session alive and the expiry
        // checked at the end could never come.
        std::weak_ptr<AskSession> session = dock()->session()->shared_from_this();
        // Once the page has changed, dock() is null and cleanup() can no longer reach the session.
        // If a check fails in between, this guard cancels it, so that the wait for idle still
        // ends.
        const auto leftOver = qScopeGuard([&] {
            if (const std::shared_ptr<AskSession> running = session.lock())
                running->cancel();
        });
        click(find("reconnect"));
        QCOMPARE(root()->property("reconnected").toString(), QStringLiteral("github"));
        QTRY_VERIFY(find("otherPage"));
        // The scene's `dock` is null as soon as the loaded page is not named "dock", and dock()
        // passes that on.
        QVERIFY(!dock());
        // Both must hold: the step in flight was aborted once, and nothing keeps the session any
        // longer.
        QVERIFY(TestSupport::waitUntil([&] { return m_world->aborts == 1 && session.expired(); }));
    }

    // Escape is tried three times: in another window, where it must do nothing here; over the
    // conversation, which it closes; and with no conversation, when the page gets it.
    void escapeClosesInItsOwnWindowOnly()
    {
        QVERIFY(load(m_world->endedID));
        m_world->script = {write(QStringLiteral("W1"), {{"title", "Bug"}}, QStringLiteral("Create an issue"))};
        dock()->setQuestion(QStringLiteral("File it"));
        dock()->send();
        QTRY_VERIFY(find("doIt") && find("doIt")->isVisible());
        // Holding the session lets the test read the write's state after the dock has let go of
        // it.
        const std::shared_ptr<AskSession> session = dock()->session()->shared_from_this();

        // Escape in another window of the app leaves the conversation alone.
        {
            // The inner block ends this window's life before the main one is activated again.
            QQuickWindow other;
            other.resize(200, 100);
            other.show();
            other.requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QTest::keyClick(&other, Qt::Key_Escape);
            QVERIFY(dock()->hasSession());
        }
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // The focus goes to the scene's root, so the dock has to catch Escape without one of its
        // own fields being focused.
        m_root->forceActiveFocus();

        dock()->setQuestion(QStringLiteral("kept"));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(!dock()->hasSession());
        // Zero shows that the Escape that closed the conversation was used up and did not also
        // reach the page.
        QCOMPARE(root()->property("escapes").toInt(), 0);
        // Closing counts as a no to the write that was still waiting. The state is polled because
        // it may be set after the conversation has gone from the dock.
        QTRY_COMPARE(session->findConfirm(QStringLiteral("W1"))->state, WriteConfirm::State::declined);
        QCOMPARE(dock()->question(), QStringLiteral("kept"));

        // Without a conversation the key passes on.
        QTest::keyClick(m_window, Qt::Key_Escape);
        QCOMPARE(root()->property("escapes").toInt(), 1);
    }

    void outsideClickCloses()
    {
        QVERIFY(load(m_world->endedID));
        // Nothing answers, so the conversation can only disappear because of a press.
        m_world->script = {held()};
        dock()->setQuestion(QStringLiteral("Who?"));
        dock()->send();
        QVERIFY(dock()->hasSession());
        // A press inside the ask area keeps it; one above it closes it.
        QQuickItem *card = find("conversation");
        click(card, QPointF(10, 10));
        QVERIFY(dock()->hasSession());
        // The dock is anchored to the bottom of a scene 760 high, so a point at y = 20 lies well
        // above it; x = 400 is to the right of where the next-step button starts at 40.
        QTest::mouseClick(m_window, Qt::LeftButton, {}, QPoint(400, 20));
        QTRY_VERIFY(!dock()->hasSession());
    }

    // A click whose press and release arrive together, as a touchpad's tap, a dwell
    // click or a busy window hands them over: what it opens or confirms stays open.
    void aClickInOneBatchKeepsWhatItOpened_data()
    {
        // `conversation` says whether one is open before the click. Card buttons appear only with
        // true, since they belong to a waiting write.
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<bool>("conversation");
        QTest::addRow("Let Quillo do it") << QByteArray("nextStep") << false;
        QTest::addRow("Let Quillo do it over a conversation") << QByteArray("nextStep") << true;
        QTest::addRow("the field's send button") << QByteArray("sendButton") << false;
        QTest::addRow("the conversation's send button") << QByteArray("sendButton") << true;
        QTest::addRow("Do it") << QByteArray("doIt") << true;
        QTest::addRow("Edit") << QByteArray("edit") << true;
        QTest::addRow("Cancel") << QByteArray("cancel") << true;
    }

    void aClickInOneBatchKeepsWhatItOpened()
    {
        QFETCH(QByteArray, control);
        QFETCH(bool, conversation);
        QVERIFY(load(m_world->endedID));
        // These three controls sit on a card that waits for an answer, so the setup must script a
        // write for them; the other controls get by with a plain answer.
        const bool confirming = control == "doIt" || control == "edit" || control == "cancel";
        QString before;
        if (conversation) {
            m_world->script = {confirming ? write(QStringLiteral("W1"), {{"repo", "acme/app"}, {"title", "Bug"}},
                                                  QStringLiteral("File an issue in acme/app"))
                                          : answer(QStringLiteral("Ana owns it."))};
            dock()->setQuestion(QStringLiteral("Who owns it?"));
            dock()->send();
            // With a write the conversation is ready when its buttons show; otherwise it is ready
            // when the dock stops being busy, because a busy dock would refuse the next question.
            QTRY_VERIFY(confirming ? find("doIt") && find("doIt")->isVisible() : !dock()->busy());
            // Stays empty when no conversation is open, and then any new session's ID differs from
            // it.
            before = dock()->sessionID();
        }
        // Appended, not assigned, so it comes after what is still queued. Whatever the click
        // starts then hangs on a held reply and cannot finish before the checks.
        m_world->script.append(held());
        if (control == "sendButton")
            dock()->setQuestion(QStringLiteral("And then?"));

        clickInOneBatch(find(control.constData()));
        // Checked once and without polling: a conversation that closed and came back would
        // otherwise pass.
        QVERIFY2(dock()->hasSession(), "the click closed the conversation");
        // Kept for the pointer comparison at the end and for reading the confirmation even if the
        // dock should drop the session.
        const std::shared_ptr<AskSession> session = dock()->session()->shared_from_this();
        if (control == "nextStep") {
            // A next step opens a conversation of its own, also over an open one, while the send
            // button carries on in the same one. The ID tells the two apart.
            QVERIFY(dock()->sessionID() != before);
            // The backend is given the short second argument of askNextStep as the step, not the
            // whole prompt.
            QCOMPARE(m_world->lastStep, std::optional(QStringLiteral("Send the deck")));
        } else if (conversation) {
            QCOMPARE(dock()->sessionID(), before);
        }
        if (control == "sendButton")
            QCOMPARE(session->turns().last().question, QStringLiteral("And then?"));
        if (control == "doIt")
            QTRY_COMPARE(m_world->connectors.runs, 1);
        if (control == "edit")
            QTRY_VERIFY(find("singleEditor") && find("singleEditor")->isVisible());
        if (control == "cancel")
            QTRY_COMPARE(session->findConfirm(QStringLiteral("W1"))->state, WriteConfirm::State::declined);
        // The conversation is still there once everything the click set off has run.
        QTest::qWait(100);
        QVERIFY2(dock()->hasSession(), "the click closed the conversation");
        // The same object as right after the click, so it was not replaced in the meantime either.
        QCOMPARE(dock()->session(), session.get());
    }

    // The list's header while a conversation is open: the click closes the conversation
    // and the list comes back as it was, however soon its release follows the press.
    // Only a click with no conversation open folds or unfolds the list.
    void aClickOnTheListHeaderOverAConversationOnlyCloses_data()
    {
        QTest::addColumn<bool>("oneBatch");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("storedFolded");
        // Two timings times three states of the list give six rows. Compact needs no row with a
        // stored fold, since compact alone already folds the list.
        for (const bool oneBatch : {true, false}) {
            const char *timing = oneBatch ? "in one batch" : "press, then release";
            QTest::addRow("%s, list open", timing) << oneBatch << false << false;
            QTest::addRow("%s, list folded", timing) << oneBatch << false << true;
            QTest::addRow("%s, compact", timing) << oneBatch << true << false;
        }
    }

    void aClickOnTheListHeaderOverAConversationOnlyCloses()
    {
        QFETCH(bool, oneBatch);
        QFETCH(bool, compact);
        QFETCH(bool, storedFolded);
        const QString foldedKey = QString::fromLatin1(Preferences::Key::kestroDidFolded);
        // Stored before load(), so the dock finds the preference when it is made.
        m_world->preferences->setValue(foldedKey, storedFolded);
        QVERIFY(load(m_world->endedID));
        dock()->setTab(0);
        dock()->setCompact(compact);
        const bool folded = dock()->folded();
        // The list is folded for either reason. In the compact rows the preference says open
        // (false) and the list is folded all the same.
        QCOMPARE(folded, compact || storedFolded);
        askAndWait();
        // An open conversation folds the list whatever its state was, which is why `folded` was
        // read before asking.
        QVERIFY(dock()->folded());

        // The two timings differ in when the dismissal can run: after both events in one batch, or
        // between press and release. A failed check inside the lambda leaves only the lambda, so
        // the callers ask currentTestFailed().
        const auto clickHeader = [&] {
            QQuickItem *header = find("didHeader");
            QVERIFY(header && header->isVisible());
            if (oneBatch) {
                clickInOneBatch(header);
                return;
            }
            // The press's dismissal runs before the button comes up.
            QTest::qWait(50);
            QTRY_VERIFY(!m_root->property("dock").value<QQuickItem *>()->property("settling").toBool());
            QVERIFY(QQuickTest::qWaitForPolish(m_window));
            // Taken once for press and release: the layout changes when the conversation closes,
            // and the release should still come where the press was.
            const QPoint at = header->mapToScene(QPointF(header->width() / 2, header->height() / 2)).toPoint();
            QTest::mousePress(m_window, Qt::LeftButton, {}, at);
            QTRY_VERIFY2(!dock()->hasSession(), "the press left the conversation open");
            QTest::mouseRelease(m_window, Qt::LeftButton, {}, at);
        };

        clickHeader();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!dock()->hasSession());
        // Everything the click set off has run, and the list is back as it was.
        QTest::qWait(100);
        QCOMPARE(dock()->folded(), folded);
        // The stored preference must match as well; a fold that was toggled twice, or was written
        // by the closing, would not be noticed from the view alone in every row.
        QCOMPARE(m_world->preferences->boolean(foldedKey), std::optional(storedFolded));
        QCOMPARE(dock()->openWhileCompact(), false);

        // With no conversation open the same click folds or unfolds it.
        clickHeader();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(dock()->folded(), !folded);
        // In compact the click opens the list just for now: `openWhileCompact` turns true and the
        // preference keeps its value. Otherwise the preference itself flips, for instance from
        // false to true for an open list, and `openWhileCompact` stays false.
        QCOMPARE(m_world->preferences->boolean(foldedKey), std::optional(compact ? storedFolded : !storedFolded));
        QCOMPARE(dock()->openWhileCompact(), compact);
    }

    // The list's header from the keyboard: Tab reaches it with its ring, and Space or
    // Return does what a click does. Over a conversation it only closes the
    // conversation and the list comes back as it was; with none it folds and unfolds.
    void theListHeaderFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("storedFolded");
        // The row's name and its key travel as a pair; the key is stored as int because that is
        // the type of the column.
        for (const auto &[name, key] : {std::pair("Space", Qt::Key_Space), std::pair("Return", Qt::Key_Return)}) {
            QTest::addRow("%s, list open", name) << int(key) << false << false;
            QTest::addRow("%s, list folded", name) << int(key) << false << true;
            QTest::addRow("%s, compact", name) << int(key) << true << false;
        }
    }

    void theListHeaderFromTheKeyboard()
    {
        QFETCH(int, key);
        QFETCH(bool, compact);
        QFETCH(bool, storedFolded);
        const QString foldedKey = QString::fromLatin1(Preferences::Key::kestroDidFolded);
        m_world->preferences->setValue(foldedKey, storedFolded);
        QVERIFY(load(m_world->endedID));
        dock()->setTab(0);
        dock()->setCompact(compact);
        const bool folded = dock()->folded();
        QQuickItem *header = find("didHeader");
        QVERIFY(header && header->isVisible());
        // Walks the whole tab order first, so a failure can print the stops that were found
        // instead of only saying that one is missing.
        const QStringList stops = TabWalk::walk(m_window);
        QVERIFY2(stops.contains(QStringLiteral("didHeader")), qPrintable(stops.join(QStringLiteral(", "))));

        // With no conversation open each press folds or unfolds the list.
        tabTo(header);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(m_window, Qt::Key(key));
        QTRY_COMPARE(dock()->folded(), !folded);
        QCOMPARE(m_world->preferences->boolean(foldedKey), std::optional(compact ? storedFolded : !storedFolded));
        QCOMPARE(dock()->openWhileCompact(), compact);
        // The second press undoes the first, which brings the list and the preference back to the
        // row's starting state before the conversation is opened.
        QTest::keyClick(m_window, Qt::Key(key));
        QTRY_COMPARE(dock()->folded(), folded);
        QCOMPARE(m_world->preferences->boolean(foldedKey), std::optional(storedFolded));
        QCOMPARE(dock()->openWhileCompact(), false);

        askAndWait();
        QVERIFY(dock()->folded());
        // Asking may have moved the focus, so the header is reached by Tab again rather than
        // assumed to have kept it.
        tabTo(header);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(m_window, Qt::Key(key));
        QTRY_VERIFY(!dock()->hasSession());
        // Everything the key set off has run, and the list is back as it was.
        QTest::qWait(100);
        QCOMPARE(dock()->folded(), folded);
        QCOMPARE(m_world->preferences->boolean(foldedKey), std::optional(storedFolded));
        QCOMPARE(dock()->openWhileCompact(), false);
        // Closing must leave the focus and its ring on the header, or the key press below would go
        // somewhere else.
        QVERIFY(header->hasActiveFocus());
        QVERIFY(TabWalk::ringShown(header));

        // The next press, with no conversation left, folds or unfolds it.
        QTest::keyClick(m_window, Qt::Key(key));
        QTRY_COMPARE(dock()->folded(), !folded);
        QCOMPARE(dock()->openWhileCompact(), compact);
    }

    void saidAtClosesBeforeOpeningTheLine()
    {
        QVERIFY(load(m_world->endedID));
        // Two cited times give two links, which lets the test click the second and see that each
        // link carries its own line.
        m_world->script = {answer(QStringLiteral("At the start."), {lineTime(14, 5), lineTime(14, 8)})};
        dock()->setQuestion(QStringLiteral("When?"));
        dock()->send();
        QTRY_VERIFY(find("citedLinks") && find("citedLinks")->isVisible());
        const QList<QQuickItem *> links = findAll("saidAt");
        QCOMPARE(links.size(), 2);
        QCOMPARE(links.at(0)->property("text").toString(), DockRules::saidAt({0, lineTime(14, 5), {}}));
        click(links.at(1));
        QCOMPARE(root()->property("opened").toInt(), 3);
        // Recorded inside the signal handler, so it shows the order itself: the conversation was
        // closed before the line was asked for, not just soon after.
        QCOMPARE(root()->property("hadSessionAtOpen").toBool(), false);
        QVERIFY(!dock()->hasSession());
    }

    void anotherMeetingClosesAndClears()
    {
        QVERIFY(load(m_world->endedID));
        m_world->script = {held()};
        dock()->setQuestion(QStringLiteral("Who?"));
        dock()->send();
        // Typed after sending, so there is a conversation to close and also a half-written
        // question to clear.
        dock()->setQuestion(QStringLiteral("half"));
        // Set on the QML item, as a page would when it changes the meeting; the model has to
        // follow from there.
        m_root->property("dock").value<QQuickItem *>()->setProperty("meetingID", m_world->otherID.toString());
        QVERIFY(!dock()->hasSession());
        QCOMPARE(dock()->question(), QString());
        // The visible field is checked next to the model, because its text could stay behind after
        // the model was cleared.
        QCOMPARE(find("bareField")->property("text").toString(), QString());
        // The held step belonged to the old meeting and is aborted once. This is polled, since the
        // abort reaches the backend later than the close.
        QTRY_COMPARE(m_world->aborts, 1);
    }

    void modelTextStaysText()
    {
        // A local server stands behind the image address. If the markup were rendered, the image
        // would be fetched and the request counted.
        FakeHttpServer images;
        QVERIFY(images.listen());
        const QString markup = QStringLiteral("<b>x</b><img src=\"%1\">").arg(images.url("/x.png").toString());
        QVERIFY(load(m_world->endedID));
        m_world->script = {answer(markup)};
        dock()->setQuestion(QStringLiteral("<i>q</i>"));
        dock()->send();
        QTRY_VERIFY(find("answerText") && find("answerText")->isVisible());
        QCOMPARE(find("answerText")->property("text").toString(), markup);
        // The `text` property alone proves little, as it may give back the source even when it is
        // shown as rich text; the format decides how it is drawn.
        QCOMPARE(find("answerText")->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(find("question")->property("text").toString(), QStringLiteral("<i>q</i>"));
        // Gives an image request time to arrive, since a count of zero taken at once would mean
        // nothing.
        QTest::qWait(200);
        QCOMPARE(images.requests().size(), 0);
    }

    void manyTurnsStopTheCardAndFollowTheNewest()
    {
        QVERIFY(load(m_world->endedID));
        // Each question waits for its answer, because a busy dock does not send the next one.
        for (int i = 0; i < 8; ++i) {
            m_world->script = {answer(QStringLiteral("Answer %1, long enough to wrap onto a second line in the card "
                                                     "when the column is this wide.")
                                          .arg(i))};
            dock()->setQuestion(QStringLiteral("Question %1").arg(i));
            dock()->send();
            QVERIFY(TestSupport::waitUntil([&] { return !dock()->busy(); }));
        }
        QQuickItem *scroller = find("conversation");
        // The height stops at the limit although the content goes on, and the next check makes
        // sure there really is something to scroll.
        QTRY_COMPARE(scroller->height(), Tokens::scaled(420));
        QVERIFY(scroller->property("contentHeight").toDouble() > scroller->height());
        // The cards may still be laying out on a busy machine: follow the height as it settles.
        QTRY_COMPARE(scroller->property("contentY").toDouble(),
                     scroller->property("contentHeight").toDouble() - scroller->height());
        save(QStringLiteral("conversation-long.png"));
    }

    // The conversation comes in an ease of 0.18 s: the card rises from the field and
    // fades in, and the dock grows with it. A busy machine may draw no frame inside
    // the ease, so the dock's settling is logged as it changes, and the card's states
    // on the way are checked in the frames that were drawn.
    void conversationComesInItsEase()
    {
        QVERIFY(load(m_world->endedID));
        QQuickItem *dockItem = m_root->property("dock").value<QQuickItem *>();
        QObject *transition = findObject("sessionTransition");
        QVERIFY(transition);
        QCOMPARE(transition->property("duration").toInt(), 180);
        QCOMPARE(transition->property("easing").value<QEasingCurve>().type(), QEasingCurve::OutQuad);
        m_world->script = {held()};
        QQuickItem *capsule = find("capsule");
        click(capsule, QPointF(40, capsule->height() / 2));
        type("Who owns it?");
        // Made before the key press, so the change to true at the very start of the ease is in the
        // log.
        PropertyLog settling(dockItem, "settling");
        // The card's opacity and slide in each frame drawn while the dock settles.
        QList<QPointF> frames;
        // The context object of the connection. It is declared after `frames` and so destroyed
        // before it, which ends the connection while what the lambda refers to still exists.
        QObject frameWatch;
        // This signal comes on the GUI thread once the animations have advanced for a frame, so
        // the values read are those the frame is drawn with.
        connect(m_window, &QQuickWindow::afterAnimating, &frameWatch, [&] {
            // The conversation's items are made with the first conversation, so early frames may
            // find neither of them.
            QQuickItem *ask = find("sessionAsk");
            QObject *slide = findObject("cardSlide");
            if (!ask || !slide || !dockItem->property("settling").toBool())
                return;
            const QQuickItem *card = ask->property("card").value<QQuickItem *>();
            frames.append(QPointF(card->opacity(), slide->property("y").toDouble()));
        });
        QTest::keyClick(m_window, Qt::Key_Return);
        // One settling and no more: a second ease, or one that was started over, would add
        // entries.
        QTRY_COMPARE(settling.values, (QVariantList{true, false}));
        QQuickItem *card = find("sessionAsk")->property("card").value<QQuickItem *>();
        QObject *slide = findObject("cardSlide");
        QCOMPARE(card->opacity(), 1.0);
        QCOMPARE(slide->property("y").toDouble(), 0.0);
        // On the way the card is partly transparent and below its place, and only
        // fades in (its slide follows its height, which its text may still change).
        double opacity = 0;
        // On a slow machine the list may be empty, and then the loop has nothing to check; the log
        // and the resting values above still hold.
        for (const QPointF &frame : std::as_const(frames)) {
            const QString shown = QStringLiteral("opacity %1, slide %2").arg(frame.x()).arg(frame.y());
            QVERIFY2(frame.x() >= opacity && frame.x() <= 1, qPrintable(shown));
            // Fading and sliding go together: a card not yet opaque is below its place, and a card
            // at its place is opaque.
            QVERIFY2((frame.x() < 1) == (frame.y() > 0), qPrintable(shown));
            opacity = frame.x();
        }
    }

    // A next step asked while a conversation is open replaces it: the dock eases from
    // the old conversation's height to the new one's over 0.18 s instead of jumping.
    void replacedConversationEasesToItsHeight()
    {
        QVERIFY(load(m_world->endedID));
        QQuickItem *dockItem = m_root->property("dock").value<QQuickItem *>();
        // Three answered questions make the old conversation clearly taller than the new one with
        // its single unanswered turn, so the ease has a way to go.
        for (int i = 0; i < 3; ++i) {
            m_world->script = {answer(QStringLiteral("Answer %1, long enough to wrap onto a second line in the card "
                                                     "when the column is this wide.")
                                          .arg(i))};
            dock()->setQuestion(QStringLiteral("Question %1").arg(i));
            dock()->send();
            QVERIFY(TestSupport::waitUntil([&] { return !dock()->busy(); }));
        }
        QTRY_VERIFY(!dockItem->property("settling").toBool());
        QQuickItem *area = find("askArea");
        // Lets the height come to rest first; `before` taken during a layout pass would spoil the
        // comparisons below.
        QTest::qWait(100);
        const double before = area->height();
        const QString first = dock()->sessionID();

        QObject *transition = findObject("replaceTransition");
        QVERIFY(transition);
        QCOMPARE(transition->property("duration").toInt(), 180);
        QCOMPARE(transition->property("easing").value<QEasingCurve>().type(), QEasingCurve::OutQuad);
        m_world->script = {held()};
        // A function written in QML takes its untyped parameters as QVariant, so the call by name
        // has to pass them as such.
        QMetaObject::invokeMethod(dockItem, "askNextStep", Q_ARG(QVariant, QStringLiteral("Send the notes")),
                                  Q_ARG(QVariant, QStringLiteral("step")));
        QVERIFY(dock()->sessionID() != first);
        QTRY_VERIFY(area->height() < before - 1);
        QVERIFY(dockItem->property("settling").toBool());
        // Taken during the ease. With a jump it would equal the final height, which the check that
        // it exceeds `after` by more than 1 rules out.
        const double between = area->height();
        QTRY_VERIFY(!dockItem->property("settling").toBool());
        const double after = area->height();
        QVERIFY2(between > after + 1, qPrintable(QStringLiteral("%1 %2 %3").arg(before).arg(between).arg(after)));
        QTest::qWait(100);
        // Once settled the height no longer moves, so the ease ended at the true height and was
        // not corrected afterwards.
        QCOMPARE(area->height(), after);
    }

    void bubbleIsACapsule_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("lines");
        QTest::addRow("one line") << QStringLiteral("Who owns it?") << 1;
        QTest::addRow("two lines") << QStringLiteral("Who owns it?\nAnd when is it due?") << 2;
        QTest::addRow("five lines") << QStringLiteral("One\nTwo\nThree\nFour\nFive") << 5;
        // Zero stands for a count that is not fixed: where this text wraps depends on the font, so
        // the test only asks for more than one line.
        QTest::addRow("wrapped") << QString(QStringLiteral("Who owns the launch plan and the budget review? ").repeated(5))
                                 << 0;
    }
    void bubbleIsACapsule()
    {
        QFETCH(QString, question);
        QFETCH(int, lines);
        QVERIFY(load(m_world->endedID));
        m_world->script = {held()};
        dock()->setQuestion(question);
        click(find("sendButton"));
        QTRY_VERIFY(find("bubble") && find("bubble")->height() > 0);
        QTest::qWait(50);
        QQuickItem *text = find("question");
        if (lines > 0)
            QCOMPARE(text->property("lineCount").toInt(), lines);
        else
            QVERIFY(text->property("lineCount").toInt() > 1);
        QQuickItem *bubble = find("bubble");
        // Half the height makes the ends full half circles at any number of lines. Unscaled, a
        // text 20 high gives a bubble of 20 + 2 × 9 = 38 and a radius of 19.
        QCOMPARE(bubble->property("radius").toDouble(), bubble->height() / 2);
        QCOMPARE(bubble->height(), text->height() + 2 * Tokens::scaled(9));
    }

    // Four points more between the answer's lines than the font's own spacing, and the
    // card grows to the whole answer.
    void answerLinesAreSpacedApart()
    {
        QVERIFY(load(m_world->endedID));
        // Two line breaks make three paragraphs and the long third one wraps, so there are at
        // least four lines. Spacing is thus measured across both hard breaks and wraps.
        const QString text = QStringLiteral("First line.\nSecond line.\nThird line, long enough to wrap onto one more "
                                            "line in a card as wide as this one is now, or nearly so, at least.");
        m_world->script = {answer(text)};
        dock()->setQuestion(QStringLiteral("Tell me"));
        click(find("sendButton"));
        QTRY_VERIFY(find("answerText") && find("answerText")->isVisible());
        QQuickItem *answerText = find("answerText");
        QTRY_VERIFY(answerText->property("lineCount").toInt() >= 4);
        const int lines = answerText->property("lineCount").toInt();
        // The same text without the extra spacing, for the height it would take.
        QQmlComponent plain(m_engine);
        plain.setData("import QtQuick\nTextEdit { textFormat: TextEdit.PlainText; wrapMode: TextEdit.Wrap }",
                      QUrl(QStringLiteral("qrc:/test/Plain.qml")));
        // Has no parent and is never put into the window, so the pointer owns it; it is needed for
        // its measurements alone.
        std::unique_ptr<QObject> reference(plain.create());
        QVERIFY(reference);
        reference->setProperty("font", answerText->property("font"));
        reference->setProperty("width", answerText->width());
        reference->setProperty("text", text);
        // Font, width and text are the same, and so must be the wrapping; otherwise the difference
        // in height would include whole lines.
        QCOMPARE(reference->property("lineCount").toInt(), lines);
        const double extra = answerText->property("contentHeight").toDouble() -
                             reference->property("contentHeight").toDouble();
        // Four lines should differ by 4 × 4 = 16 unscaled. The margin of 1.5 leaves room for
        // rounding of the line heights.
        QVERIFY2(qAbs(extra - lines * Tokens::scaled(4)) < 1.5, qPrintable(QString::number(extra)));
        QCOMPARE(answerText->height(), answerText->property("contentHeight").toDouble());
    }

    void readOnlyValuesAreCut_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("lineLimit");
        QTest::addColumn<bool>("cut");
        QTest::addRow("fits") << QStringLiteral("Bug in login") << 1 << false;
        // Sixty letters without a space offer no place to wrap between words, so this value must
        // be cut within its one line.
        QTest::addRow("sixty characters") << QString(60, QLatin1Char('W')) << 1 << true;
        QTest::addRow("past six lines") << QStringLiteral("The login page loses the session. ").repeated(40) << 6 << true;
    }
    // A value too long for its lines ends in an ellipsis on its last line.
    void readOnlyValuesAreCut()
    {
        QFETCH(QString, title);
        QFETCH(int, lineLimit);
        QFETCH(bool, cut);
        QVERIFY(load(m_world->endedID));
        m_world->script = {write(QStringLiteral("W1"), {{"repo", "acme/app"}, {"title", title}},
                                 QStringLiteral("File an issue in acme/app")),
                           answer(QStringLiteral("Created."))};
        dock()->setQuestion(QStringLiteral("File it"));
        click(find("sendButton"));
        QTRY_VERIFY(find("edit") && find("edit")->isVisible());
        QQuickItem *value = nullptr;
        for (QQuickItem *item : findAll("fieldText")) {
            // Looks for the first ten characters, as a cut value no longer equals the title it
            // came from.
            if (item->property("text").toString().startsWith(title.left(10)))
                value = item;
        }
        QVERIFY(value);
        const QString shown = value->property("text").toString();
        // The ellipsis character itself, U+2026, ends a cut value. The next line checks the other
        // side: a value that fits is shown unchanged.
        QCOMPARE(shown.endsWith(QChar(0x2026)), cut);
        QCOMPARE(shown == title, !cut);
        QVERIFY(value->property("lineCount").toInt() <= lineLimit);
        QVERIFY(value->property("contentWidth").toDouble() <= value->width() + 0.5);
        // The row takes the height of the lines shown, so a cut value leaves no gap for the lines
        // that were dropped.
        QCOMPARE(value->parentItem()->height(), value->property("contentHeight").toDouble());
    }

    // The first answer grows the card from nothing: the scroll that followed its
    // first, shorter height must not leave the answer scrolled out of its own card.
    void firstAnswerShowsFromItsTop()
    {
        QVERIFY(load(m_world->endedID));
        m_world->script = {write(QStringLiteral("W1"), {{"repo", "acme/app"}, {"title", "Bug"}, {"body", "Steps"}},
                                 QStringLiteral("File an issue in acme/app"))};
        QQuickItem *capsule = find("capsule");
        click(capsule, QPointF(40, capsule->height() / 2));
        type("File it");
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_VERIFY(find("doIt") && find("doIt")->isVisible());
        QQuickItem *scroller = find("conversation");
        QTRY_VERIFY(!m_root->property("dock").value<QQuickItem *>()->property("settling").toBool());
        // Settled is not enough here: a scroll started for the earlier, shorter height could still
        // be under way, so the test waits longer before it looks.
        QTest::qWait(400);
        // The whole card fits, so the only right position is the top, zero.
        QVERIFY(scroller->property("contentHeight").toDouble() <= scroller->height());
        QCOMPARE(scroller->property("contentY").toDouble(), 0.0);
    }

    // "Edit" turns a card's fields into editors, which makes it taller: the conversation
    // follows it to its end, as it does for a new turn.
    void editFollowsTheCardToTheEnd()
    {
        QVERIFY(load(m_world->endedID));
        // Six answered turns before the write bring the conversation to its height limit, so there
        // is an end to follow.
        for (int i = 0; i < 6; ++i) {
            m_world->script = {answer(QStringLiteral("Answer %1, long enough to wrap onto a second line in the card "
                                                     "when the column is this wide.")
                                          .arg(i))};
            dock()->setQuestion(QStringLiteral("Question %1").arg(i));
            dock()->send();
            QVERIFY(TestSupport::waitUntil([&] { return !dock()->busy(); }));
        }
        m_world->script = {
            write(QStringLiteral("W1"),
                  {{"repo", "acme/app"}, {"title", "Bug"}, {"body", "Steps"}, {"labels", QJsonObject{{"a", 1}}}},
                  QStringLiteral("File an issue in acme/app")),
            answer(QStringLiteral("Created."))};
        dock()->setQuestion(QStringLiteral("File it"));
        dock()->send();
        QQuickItem *scroller = find("conversation");
        // Half a pixel of tolerance allows for fractional heights while the view comes to rest.
        const auto atEnd = [scroller] {
            return qAbs(scroller->property("contentY").toDouble() -
                        (scroller->property("contentHeight").toDouble() - scroller->height())) < 0.5;
        };
        QTRY_VERIFY(find("edit") && find("edit")->isVisible());
        QTRY_COMPARE(scroller->height(), Tokens::scaled(420));
        QTRY_VERIFY(atEnd());
        // The height is measured after any following scroll has ended, so the growth seen below is
        // due to the editors.
        QTest::qWait(400);
        const double before = scroller->property("contentHeight").toDouble();

        click(find("edit"));
        QTRY_VERIFY(find("multiEditor"));
        // Asks for real growth by at least 20 scaled units, so the test cannot pass on a card that
        // stayed as it was.
        QTRY_VERIFY(scroller->property("contentHeight").toDouble() > before + Tokens::scaled(20));
        QTRY_VERIFY(atEnd());
        QTest::qWait(400);
        // Looks once more after a pause: being at the end must be the resting state and not a
        // moment on the way.
        QVERIFY(atEnd());
    }

    // Renders for people to look at.
    void renderBareField()
    {
        QVERIFY(load(m_world->endedID));
        dock()->setTab(1);
        save(QStringLiteral("field-bare.png"));
    }

    void renderConversation()
    {
        // Three turns for one picture: an answer with cited lines, a turn whose script holds no
        // value, and one still working. The first two must end before the next can be sent; the
        // third is held so that its working text stays.
        QVERIFY(load(m_world->endedID));
        m_world->script = {answer(QStringLiteral("Ana owns the launch; the budget stays at ten."),
                                  {lineTime(14, 5), lineTime(14, 9)})};
        dock()->setQuestion(QStringLiteral("Who owns the launch?"));
        dock()->send();
        QTRY_VERIFY(!dock()->busy());
        m_world->script = {Scripted{std::nullopt}};
        dock()->setQuestion(QStringLiteral("And the date?"));
        dock()->send();
        QTRY_VERIFY(!dock()->busy());
        m_world->script = {held()};
        dock()->setQuestion(QStringLiteral("Anything else?"));
        dock()->send();
        QTRY_VERIFY(find("workingText") && find("workingText")->isVisible());
        save(QStringLiteral("conversation.png"));
    }

    void renderCards_data()
    {
        QTest::addColumn<QString>("name");
        // The row's name also chooses the action in the test and becomes part of the picture's
        // file name, such as card-waiting.png.
        QTest::addRow("waiting") << "waiting";
        QTest::addRow("editing") << "editing";
        QTest::addRow("running") << "running";
        QTest::addRow("done") << "done";
        QTest::addRow("declined") << "declined";
    }

    void renderCards()
    {
        QFETCH(QString, name);
        QVERIFY(load(m_world->endedID));
        // Four fields of different kinds, among them a date with time and a text long enough to
        // wrap, so the picture shows how each is laid out.
        m_world->script = {write(QStringLiteral("W1"),
                                 {{"repo", "acme/app"},
                                  {"title", "Launch checklist"},
                                  {"start", "2026-03-06T10:00:00Z"},
                                  {"body", "Walk through the launch checklist with the team and agree who signs off "
                                           "each step."}},
                                 QStringLiteral("File an issue in acme/app")),
                           held()};
        dock()->setQuestion(QStringLiteral("Put it on the calendar"));
        dock()->send();
        QTRY_VERIFY(find("doIt") && find("doIt")->isVisible());
        if (name == "editing")
            dock()->turns()->edit(QStringLiteral("W1"));
        if (name == "running") {
            // Holding the connector's call keeps the card in its running state until the picture
            // is taken. It has to be set before the confirmation.
            m_world->connectors.holdCalls = true;
            dock()->turns()->confirm(QStringLiteral("W1"));
        }
        if (name == "done")
            dock()->turns()->confirm(QStringLiteral("W1"));
        if (name == "declined")
            dock()->turns()->decline(QStringLiteral("W1"));
        // Only the done row has an item to wait for here; for the other names the condition is
        // true at once and the pause in save() is what lets them settle.
        QTRY_VERIFY(name != "done" || find("doneRow")->isVisible());
        save(QStringLiteral("card-%1.png").arg(name));
        m_world->connectors.holdCalls = false;
    }

    void renderFailedCards_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::addRow("with reconnect") << true;
        QTest::addRow("without reconnect") << false;
    }

    // The same failed write with two reasons: Reconnect is offered when the connector is signed
    // out, and not for another failure, where signing in again would not help.
    void renderFailedCards()
    {
        QFETCH(bool, reconnect);
        QVERIFY(load(m_world->endedID));
        m_world->connectors.refuse = reconnect ? Connectors::Refusal::signedOut : Connectors::Refusal::failed;
        m_world->script = {write(QStringLiteral("W1"), {{"repo", "acme/app"}, {"title", "Launch"}},
                                 QStringLiteral("File an issue in acme/app")),
                           held()};
        dock()->setQuestion(QStringLiteral("File it"));
        dock()->send();
        QTRY_VERIFY(find("doIt") && find("doIt")->isVisible());
        dock()->turns()->confirm(QStringLiteral("W1"));
        // Waiting for the failed row comes first, as the Reconnect button's visibility means
        // something only once the card has failed.
        QTRY_VERIFY(find("failedRow")->isVisible());
        QCOMPARE(find("reconnect")->isVisible(), reconnect);
        save(reconnect ? QStringLiteral("card-failed-reconnect.png") : QStringLiteral("card-failed.png"));
    }

    void renderDidList()
    {
        QVERIFY(load(m_world->endedID));
        dock()->setTab(0);
        QVERIFY(find("didList")->isVisible());
        // Starts from an open list whatever the preferences hold, since toggleFold() turns the
        // state over and does not set it.
        if (dock()->folded())
            dock()->toggleFold();
        // `didEntries` is the block that eases between zero and its content. Its first child has
        // the full height, so equal heights mean that the list is completely open.
        QTRY_COMPARE(find("didEntries")->height(), find("didEntries")->childItems().first()->height());
        save(QStringLiteral("did-open.png"));
        dock()->toggleFold();
        QTRY_COMPARE(find("didEntries")->height(), 0.0);
        save(QStringLiteral("did-folded.png"));
        dock()->toggleFold();
    }

    // A folded list has no rows until it first opens; it then opens from no height to
    // its rows' as before, and keeps them when it folds again.
    void didRowsMadeWhenTheListFirstOpens()
    {
        // Set before the dock is loaded, because a list that had been open once would already have
        // its rows.
        m_world->preferences->setValue(QString::fromLatin1(Preferences::Key::kestroDidFolded), true);
        QVERIFY(load(m_world->endedID));
        dock()->setTab(0);
        QVERIFY(dock()->folded());
        QVERIFY(find("didList")->isVisible());
        // The model does have items, so the missing rows in the next check come from the view
        // holding them back.
        QVERIFY(!dock()->didItems().isEmpty());
        QVERIFY(findAll("itemText").isEmpty());

        QQuickItem *entries = find("didEntries");
        QQuickItem *scroller = entries->childItems().first();
        QList<double> heights;
        // Logs each height on the way. A poll could see nothing but the end of a short ease and
        // would not tell it from a jump.
        const QMetaObject::Connection watch = QObject::connect(entries, &QQuickItem::heightChanged, entries,
                                                               [&] { heights.append(entries->height()); });
        dock()->toggleFold();
        QTRY_VERIFY(!findAll("itemText").isEmpty());
        QCOMPARE(findAll("itemText").size(), dock()->didItems().size());
        QTRY_VERIFY(scroller->height() > 0 && entries->height() == scroller->height());
        // The block eased open from nothing, not in one step to its full height.
        QVERIFY(heights.size() > 1);
        QVERIFY(heights.first() < scroller->height());
        // Folding again would add to the list, and `heights` ends with this function while the
        // item lives until cleanup().
        QObject::disconnect(watch);

        dock()->toggleFold();
        QTRY_COMPARE(entries->height(), 0.0);
        // The same number of rows as before at a height of zero: folding hides them and does not
        // destroy them.
        QCOMPARE(findAll("itemText").size(), dock()->didItems().size());
    }

    // The conversation's card and field are made with the page's first
    // conversation, then kept for the next one.
    void conversationMadeWithTheFirstOne()
    {
        QVERIFY(load(m_world->endedID));
        QVERIFY(find("bareField")->isVisible());
        // Asks for existence, not visibility: neither the conversation's item nor its slide may
        // have been made before the first question.
        QVERIFY(findAll("sessionAsk").isEmpty());
        QVERIFY(!findObject("cardSlide"));

        QQuickItem *made = nullptr;
        // The first round makes the item and the second must find the very same one, which the
        // pointer in `made` shows.
        for (int time = 0; time < 2; ++time) {
            m_world->script = {held()};
            dock()->setQuestion(QStringLiteral("Who owns it?"));
            dock()->send();
            QVERIFY(dock()->hasSession());
            QCOMPARE(findAll("sessionAsk").size(), 1);
            QQuickItem *session = findAll("sessionAsk").first();
            if (!made)
                made = session;
            QCOMPARE(session, made);
            QTRY_VERIFY(session->isVisible() && find("conversation") && find("conversation")->isVisible());
            dock()->dismiss();
            // After the dismissal the item is hidden but kept, and the bare field takes its place
            // again.
            QTRY_VERIFY(!session->isVisible());
            QVERIFY(find("bareField")->isVisible());
        }
    }

    void renderLiveDock()
    {
        // The ended meeting's items, shown as the live meeting's would be.
        QVERIFY(load(m_world->endedID, true));
        dock()->setTab(2);
        QVERIFY(dock()->fadeSolid());
        QVERIFY(!find("askArea")->isVisible());
        save(QStringLiteral("dock-live.png"));
    }

private:
    // Builds a scene from the given text, puts it into the shared window and connects the dock to
    // the current World. Returns false, with the QML errors logged, if the scene cannot be made,
    // so callers wrap it in QVERIFY. Scenes need a `dock` property on the root.
    bool load(const QUuid &meeting, bool live = false, const QByteArray &source = scene)
    {
        QQmlComponent component(m_engine);
        component.setData(source, QUrl(QStringLiteral("qrc:/test/DockScene.qml")));
        QObject *made = component.create();
        if (!made) {
            qCritical("%s", qPrintable(component.errorString()));
            return false;
        }
        m_root = qobject_cast<QQuickItem *>(made);
        // Sets the visual parent only. The window does not own the scene as an object, so
        // cleanup() deletes it.
        m_root->setParentItem(m_window->contentItem());
        QQuickItem *dockItem = m_root->property("dock").value<QQuickItem *>();
        // Plain pointers: the World keeps owning both objects and has to outlive the scene. The
        // meeting's ID is set last, when the dock already has the stores to look it up in and
        // knows whether it is live.
        dockItem->setProperty("sessions", QVariant::fromValue(m_world->sessions.get()));
        dockItem->setProperty("meetings", QVariant::fromValue(m_world->meetings.get()));
        dockItem->setProperty("live", live);
        dockItem->setProperty("meetingID", meeting.toString(QUuid::WithoutBraces));
        // Keys that nothing in the dock takes then end up at the root, where the Escape counter
        // is.
        m_root->forceActiveFocus();
        QTest::qWait(20);
        return true;
    }

    // Tab until the item has the focus, with its ring.
    // A question answered: a conversation open over the dock.
    void askAndWait()
    {
        m_world->script = {answer(QStringLiteral("Ana owns it."))};
        dock()->setQuestion(QStringLiteral("Who owns it?"));
        dock()->send();
        QTRY_VERIFY(!dock()->busy());
    }

    void tabTo(QQuickItem *item)
    {
        // Bounded, so an item that Tab cannot reach gives a failure and not an endless loop. An
        // item that already has the focus gets no key at all.
        for (int i = 0; i < 20 && !item->hasActiveFocus(); ++i)
            QTest::keyClick(m_window, Qt::Key_Tab);
        // This returns from the helper and not from the test, so callers check currentTestFailed()
        // afterwards.
        QVERIFY2(item->hasActiveFocus(), "Tab never reached it");
        QVERIFY2(TabWalk::ringShown(item), "no ring");
    }

    // QTest types into widgets only; a window takes its keys one by one.
    void type(const QString &text)
    {
        // Goes through Latin-1, so only characters from that set can be typed this way; others
        // would arrive as a null character.
        for (const QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
    }
    QQuickItem *root() const { return m_root; }
    // Fetched anew on each call and never stored, because the page scene can drop its dock in the
    // middle of a test. Null means that there is no scene or that its page has no dock.
    MeetingDockModel *dock() const
    {
        QQuickItem *dockItem = m_root ? m_root->property("dock").value<QQuickItem *>() : nullptr;
        return dockItem ? dockItem->property("model").value<MeetingDockModel *>() : nullptr;
    }
    QQuickItem *find(const char *name) const
    {
        // The visible one when a name repeats (the bare field's and the session's parts).
        QQuickItem *any = nullptr;
        // If none of the matches is visible the last one is returned, and null only if there is
        // none. That is why tests write find(x) && find(x)->isVisible() while they wait.
        for (QQuickItem *item : findAll(name)) {
            if (item->isVisible())
                return item;
            any = item;
        }
        return any;
    }
    // For objects that are not items, such as transitions and the card's slide, which the visual
    // tree does not list. The search starts at the root's object tree and then looks inside each
    // `sessionAsk`, which findAll() can also reach by the visual tree.
    QObject *findObject(const char *name) const
    {
        if (QObject *found = m_root->findChild<QObject *>(QLatin1StringView(name)))
            return found;
        for (QQuickItem *item : findAll("sessionAsk")) {
            if (QObject *found = item->findChild<QObject *>(QLatin1StringView(name)))
                return found;
        }
        return nullptr;
    }
    QList<QQuickItem *> findAll(const char *name) const
    {
        // Two searches joined: first by object ownership, then breadth first by visual parent. An
        // item found both ways is listed once, so tests can compare the number of matches.
        QList<QQuickItem *> found;
        for (QQuickItem *item : m_root->findChildren<QQuickItem *>(QLatin1StringView(name)))
            found.append(item);
        // Delegates live under their view's content item, which findChildren reaches
        // only through the visual tree.
        QList<QQuickItem *> pending{m_root};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (item->objectName() == QLatin1StringView(name) && !found.contains(item))
                found.append(item);
            pending.append(item->childItems());
        }
        return found;
    }
    void click(QQuickItem *item, std::optional<QPointF> at = std::nullopt)
    {
        // Also guards against a find() that came back empty. The failure ends only this helper,
        // but it is recorded for the test.
        QVERIFY(item);
        // Aim where the item comes to rest, as a person would: a card still rising
        // in the dock's ease lies below its place, and columns and anchors place
        // their items only at the window's next polish.
        QTest::qWait(50);
        if (QQuickItem *dockItem = m_root ? m_root->property("dock").value<QQuickItem *>() : nullptr)
            QTRY_VERIFY(!dockItem->property("settling").toBool());
        QVERIFY(QQuickTest::qWaitForPolish(m_window));
        // `at` is in the item's own coordinates and the centre is the default; mapToScene() turns
        // it into the window coordinates QTest needs.
        const QPointF local = at.value_or(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, item->mapToScene(local).toPoint());
    }
    // Press and release handed to the window together, as a tap or a busy window gets
    // them: the window handles both before the event loop runs anything either of them
    // queued (QTest::mouseClick runs the loop only after the release).
    void clickInOneBatch(QQuickItem *item)
    {
        QVERIFY(item);
        QTest::qWait(50);
        if (QQuickItem *dockItem = m_root ? m_root->property("dock").value<QQuickItem *>() : nullptr)
            QTRY_VERIFY(!dockItem->property("settling").toBool());
        QVERIFY(QQuickTest::qWaitForPolish(m_window));
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // Always the centre of the item, computed after settling and polishing for the same
        // reasons as in click().
        QTest::mouseClick(m_window, Qt::LeftButton, {}, at.toPoint());
        // Delivers what the click left in the queue, so a dismissal put off by the press has had
        // its chance to run before the caller checks the conversation.
        QCoreApplication::sendPostedEvents();
    }
    void save(const QString &name)
    {
        // Longer than the dock's ease of 180 ms, so the picture shows the state at rest.
        QTest::qWait(250);
        const QImage image = m_window->grabWindow();
        // A grab that fails gives a null image, and saving that would leave no picture for the
        // test to miss.
        QVERIFY(!image.isNull());
        // The file's ending decides the format, and a picture from an earlier run with the same
        // name is replaced.
        QVERIFY(image.save(m_out.filePath(name)));
    }

    // Sessions, meetings, preferences, connectors and the scripted replies of one test. Made in
    // init() and dropped in cleanup() after the scene, so nothing carries over.
    std::unique_ptr<World> m_world;
    QQmlEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
    // Owned by the test and deleted in cleanup(); null between tests and after a failed load.
    QQuickItem *m_root = nullptr;
    // The folder comes from the build as a macro; initTestCase() creates it if it is not there
    // yet.
    QDir m_out{QStringLiteral(KESTRO_ASK_GALLERY_DIR)};
};

// Supplies main() with the application object the window needs. Both Q_OBJECT classes are defined
// in a .cpp, so their generated meta-object code has to be included below, after the definitions.
QTEST_MAIN(TestAskDockView)
#include "tst_ask_dockview.moc"
