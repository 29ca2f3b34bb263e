// MainView offscreen on a real meeting controller: what the presenter clicks and
// types, checked through the controller, with renders of each state saved under
// page-renders/ for a person to look at. Any QML warning fails a test.
#include "ConsoleFixture.h"
#include "design/Design.h"
#include "design/Tokens.h"
#include "meetings/MeetingInfo.h"
#include "pages/console/ConsoleView.h"
#include "pages/console/MainWindow.h"
#include "pages/console/MeetingSidebarModel.h"
#include "pages/layout/OutsideClickDismiss.h"
#include "pages/meeting/NotesSharing.h"
#include "platform/base/Preferences.h"
#include "support/TabWalk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Builds the console on a fixture's meetings controller, sends mouse and key events to its window
// and reads back item properties, the console's state and the stored meetings. Scene does the
// wiring: controller into MainWindow, MainView into the window, fixture clock into the sidebar
// model. Tests find items by object name, wait with QTRY checks for what the event loop brings,
// move time by advancing the fixture's clock, and finish a Scene with noComplaint(). The subtitle
// tests and the outside click test need no console and work on a bare model or a small piece of
// QML. The plugin imports link the static QML modules in, without which the import lines would not
// resolve.
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CorePlugin)
Q_IMPORT_QML_PLUGIN(Kestro_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_PagesPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_LayoutPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_NotesPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_MeetingPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_AskPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_ConnectorsPlugin)
// The settings slot's page and what it imports.
Q_IMPORT_QML_PLUGIN(Kestro_SetupPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CameraPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_ListeningPlugin)

namespace {

// Items by object name, through the visual tree (a view's delegates have no QObject parent).
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    // Depth first, an item before its children, so the first entry found is the outermost and
    // earliest in child order. The search goes on below a match, and hidden items are collected
    // too.
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

// Searches from the window's content item down. Visibility is left to the caller, because a hidden
// item with the name is returned as well.
QList<QQuickItem *> itemsNamed(QQuickWindow &window, const QString &name)
{
    QList<QQuickItem *> found;
    collect(window.contentItem(), name, found);
    return found;
}

// The form in which the console and its pages give a meeting's id as text. QUuid writes lower case
// and adds braces by default, so without both changes the string comparisons in the tests would
// fail.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The first item under `root` with that name, in the visual tree.
QQuickItem *within(QQuickItem *root, const QString &name)
{
    // A null root leaves the list empty, so calls can be nested inside a QTRY check while the
    // outer item does not exist yet.
    QList<QQuickItem *> found;
    if (root)
        collect(root, name, found);
    // QList::value gives a null pointer for an empty list, where first() would not be allowed.
    return found.value(0);
}

// The first item under `root` of a QML type whose `title` is that text.
QQuickItem *titled(QQuickItem *root, const char *type, const QString &title)
{
    if (!root)
        return nullptr;
    // Matched by prefix because the engine appends a suffix of its own to the class name of a type
    // written in QML. A longer type name with the same beginning would match too, so the title has
    // to agree as well.
    if (QByteArray(root->metaObject()->className()).startsWith(type) && root->property("title").toString() == title)
        return root;
    // Stops at the first match in depth-first order; a branch without one returns null and the
    // next child is tried.
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = titled(child, type, title))
            return found;
    }
    return nullptr;
}

// A meeting with transcript lines and a written summary.
Meeting summarised(const QString &name, double updatedAt, const QStringList &lines)
{
    Meeting meeting = record(name, updatedAt);
    QJsonArray entries;
    for (int i = 0; i < lines.size(); ++i)
        entries.append(QJsonObject{{"type", "line"}, {"ts", 1.7499e12 + i * 1000.0}, {"text", lines.at(i)}});
    meeting.state = QJsonObject{{"context", QJsonObject{{"entries", entries}}},
                                {"notes", QJsonObject{{"summary", QJsonObject{{"lead", "We met."}}}}}};
    return meeting;
}

// The console in a window of its own, as the app's window holds it.
struct Scene
{
    // Members are destroyed in reverse order, so the order here matters. The log comes first to
    // catch messages from the building of everything after it and to outlast them all.
    LogCapture log;
    ConsoleFixture fixture;
    // Declared before owner, which is built with a reference to it.
    std::unique_ptr<Preferences> prefs = Preferences::inMemory();
    MainWindow owner{*prefs};
    QQmlEngine engine;
    QQuickWindow window;
    // Owned by this struct and deleted in the destructor. It stays null when the QML fails to
    // load, which is why tests check it before anything else.
    QQuickItem *view = nullptr;

    explicit Scene(const QList<Meeting> &stored = {}, std::optional<QUuid> live = std::nullopt) : fixture(stored, live)
    {
        build();
    }

    // The console on a store that is still reading `stored`.
    Scene(const QList<Meeting> &stored, ReadingStore *&reading) : fixture(stored, reading) { build(); }

    void build()
    {
        // Gives MainWindow the scene's own window instead of letting it make one. It has to be set
        // before owner.show() below, since nothing else in build() shows the window that is then
        // waited for.
        owner.makeWindow = [this] { return &window; };
        owner.setMeetings(fixture.meetings.get());
        // The engine looks here for the Kestro modules in the resources. It must know the path
        // before setData() compiles the import line.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Kestro.Pages\nMainView {}", QUrl());
        // A failure here only warns and leaves view null. The test itself stops at its own check
        // of scene.view.
        if (!component.isReady()) {
            qWarning("MainView: %s", qPrintable(component.errorString()));
            return;
        }
        // Passed as initial properties, so both values are in place before the component completes
        // and its bindings never run without a controller.
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("meetings"), QVariant::fromValue(fixture.meetings.get())},
             {QStringLiteral("onboardingDone"), true}});
        if (!object)
            qWarning("MainView: %s", qPrintable(component.errorString()));
        view = qobject_cast<QQuickItem *>(object);
        if (!view)
            return;
        // The destructor deletes the view, so the engine's garbage collector must never do it.
        QQmlEngine::setObjectOwnership(view, QQmlEngine::CppOwnership);
        // Sets only the visual parent. The view does not become a QObject child of the window's
        // content item, which is why find() has two trees to search.
        view->setParentItem(window.contentItem());
        window.resize(1100, 720);
        view->setSize(window.size());
        owner.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the console's window was never exposed");
        // The sidebar then tells time by the fixture's clock, so advance() in a test moves what
        // the rows show and how far apart two clicks are.
        sidebarModel()->setClock(fixture.clock);
    }

    // Runs before the members are destroyed, so the view goes while its engine, window and
    // controller still exist.
    ~Scene() { delete view; }

    template <typename T = QQuickItem>
    T *find(const QString &name) const
    {
        // findChild follows QObject parents, not visual ones. The view's own tree comes first,
        // then what hangs directly on the window's content item.
        if (T *found = view->findChild<T *>(name))
            return found;
        return window.contentItem()->findChild<T *>(name);
    }

    QQuickItem *item(const QString &name)
    {
        // The visual tree comes first because it also holds delegates, which findChild misses; the
        // QObject tree is the fallback for items that are not placed in the window at the moment.
        // The result can be hidden or null, so tests check both where it matters.
        const QList<QQuickItem *> found = itemsNamed(window, name);
        return found.isEmpty() ? find<QQuickItem>(name) : found.first();
    }
    ConsoleView *console() const { return view->findChild<ConsoleView *>(QStringLiteral("consoleView")); }
    MeetingSidebarModel *sidebarModel() const
    {
        return view->findChild<MeetingSidebarModel *>(QStringLiteral("sidebarModel"));
    }

    // The page of the meeting shown, once it is the page of that meeting.
    QQuickItem *detailOf(const QUuid &id)
    {
        // Compares the page's meeting id, not just the object name, so a page of another meeting
        // that is still in the tree does not count. Null means no such page yet, and callers
        // retry.
        for (QQuickItem *detail : itemsNamed(window, QStringLiteral("meetingDetail"))) {
            if (detail->property("meetingID").toString() == idText(id))
                return detail;
        }
        return nullptr;
    }

    // The visible meeting row showing that name.
    QQuickItem *row(const QString &name) const
    {
        // The const_cast only satisfies the signature of itemsNamed(), which changes nothing in
        // the window.
        for (QQuickItem *row : itemsNamed(const_cast<QQuickWindow &>(window), QStringLiteral("meetingRow"))) {
            // Hidden rows are passed over, since a click on one would land on whatever is shown at
            // that place.
            if (row->isVisible() && row->property("name").toString() == name)
                return row;
        }
        return nullptr;
    }

    // Sends a real mouse event through the window, so whatever lies on top at that point receives
    // it, just as for a person. The point is in the item's own coordinates.
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton, QPointF at = {-1, -1})
    {
        // A missing item warns instead of crashing; the check that follows in the test then fails
        // with a readable message.
        if (!item) {
            qWarning("nothing to click");
            return;
        }
        // A negative x stands for "no point given" and picks the centre: an item of 200 by 30 is
        // clicked at (100, 15). Only x is looked at.
        if (at.x() < 0)
            at = QPointF(item->width() / 2, item->height() / 2);
        QTest::mouseClick(&window, button, {}, item->mapToScene(at).toPoint());
    }

    void settle()
    {
        // Five rounds of at least 10 ms, because handling one event can queue another, such as a
        // binding that starts a layout. It proves nothing by itself; it gives late changes about
        // 50 ms to show up before a check or a picture.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }

    void render(const QString &name)
    {
        // The picture should show the state at rest, not halfway through a layout.
        settle();
        const QDir out(QStringLiteral(KESTRO_PAGE_RENDERS));
        // Creates the folder with its parents if needed; save() would fail without it.
        out.mkpath(QStringLiteral("."));
        const QImage picture = window.grabWindow();
        // A failed QVERIFY leaves only this helper. The failure is recorded, but the calling test
        // runs on.
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(out.filePath(name)));
    }

    // Called last in a test, so it covers the whole life of the scene, the loading of the view
    // included. value_or supplies an empty message when there is no complaint to read.
    void noComplaint() const { QVERIFY2(!log.qmlComplaint(), qPrintable(log.qmlComplaint().value_or(QString()))); }
};

// Types the text into the window's focused item, key by key.
void type(QQuickWindow &window, const QString &text)
{
    // The keys go to whatever has focus, so callers first wait for active focus. toLatin1() turns
    // a character outside Latin-1 into 0, so the text must stay within that range.
    for (const QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
}

// Types as a person does: the event loop runs between the keys.
void typeSlowly(QQuickWindow &window, const QString &text)
{
    for (const QChar c : text) {
        QTest::keyClick(&window, c.toLatin1());
        // Lets bindings, filters and delegates react to one letter before the next arrives. If a
        // reaction rebuilt the field or took its focus, the later letters would be lost and the
        // test would notice.
        QTest::qWait(60);
    }
}

// The names of the visible meeting rows, top to bottom.
QStringList shownRows(QQuickWindow &window)
{
    QList<QQuickItem *> rows;
    for (QQuickItem *row : itemsNamed(window, QStringLiteral("meetingRow"))) {
        // A row without a parent item has been taken out of the view and does not count as shown.
        if (row->isVisible() && row->parentItem() && row->parentItem()->isVisible())
            rows.append(row);
    }
    // The order of child items is not the order on screen, since a view creates and reuses
    // delegates as it needs them. Sorting by the scene's y gives what a person reads.
    std::sort(rows.begin(), rows.end(),
              [](QQuickItem *a, QQuickItem *b) { return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y(); });
    QStringList names;
    for (QQuickItem *row : rows)
        names.append(row->property("name").toString());
    return names;
}

// Both are made once for the whole run, so their ids stay the same and a test can look a meeting
// up by older.id after the scene has changed its name.
const Meeting older = record(QStringLiteral("Budget review"), 1749990000);
// Updated 5000 s after the other one, so Standup stands above Budget review in the sidebar.
const Meeting newer = record(QStringLiteral("Standup"), 1749995000);

} // namespace

// Test functions share only the two constant meetings and the fonts loaded at the start; each
// builds its own scene or model, so they can run alone or in any order. A slot ending in _data
// supplies the rows for the test of the same name.
class TestMainView : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. Text widths depend on the fonts, so the measuring tests and the
    // renders need them loaded first.
    void initTestCase() { QVERIFY(Design::loadFonts()); }

    // A row's subtitle measured with its font; a row not laid out yet (no width)
    // gets what measuring would give it, the first part.
    void subtitleFittingMeasured_data()
    {
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<double>("width");
        const QString three = QStringLiteral("Live now · 5 min · 3 assists");
        QTest::addRow("not laid out") << three << 0.0;
        QTest::addRow("no width") << three << -1.0;
        QTest::addRow("narrow") << three << 30.0;
        QTest::addRow("wide") << three << 1000.0;
        // Empty text measures 0 and therefore fits a width of 0, while any visible text does not.
        QTest::addRow("empty, not laid out") << QString() << 0.0;
    }

    void subtitleFittingMeasured()
    {
        QFETCH(QString, subtitle);
        QFETCH(double, width);
        const QFont font = Tokens::Typo::caption();
        const QFontMetricsF metrics(font);
        // The reference result: the static fitting function, given a plain measurement with the
        // same font. The model's own answer must agree with it, whichever way it gets there.
        const QString measured = MeetingSidebarModel::fitSubtitle(
            subtitle, [&](const QString &text) { return metrics.horizontalAdvance(text) <= width; });
        MeetingSidebarModel sidebar;
        QCOMPARE(sidebar.fittedSubtitle(subtitle, font, width), measured);
    }

    // One sidebar fits the same subtitle in other fonts and widths as measuring
    // each of them finds, whatever it measured before.
    void subtitleFittingFollowsFontAndWidth()
    {
        const QString three = QStringLiteral("Mar 9 · 57 min · 6 assists");
        MeetingSidebarModel sidebar;
        // The caption font comes round again after the title font, so an answer remembered for the
        // wrong font would be caught on the third pass.
        for (const QFont &font : {Tokens::Typo::caption(), Tokens::Typo::title(), Tokens::Typo::caption()}) {
            const QFontMetricsF metrics(font);
            const double full = metrics.horizontalAdvance(three);
            // The text fits at exactly its full width and no longer fits one pixel below it. The
            // narrower width returns at the end, after the wider ones, to catch an answer kept
            // from another width.
            for (const double width : {30.0, full - 1, full, 1000.0, full - 1}) {
                const QString measured = MeetingSidebarModel::fitSubtitle(
                    three, [&](const QString &text) { return metrics.horizontalAdvance(text) <= width; });
                QCOMPARE(sidebar.fittedSubtitle(three, font, width), measured);
            }
        }
    }

    void theEmptyConsole()
    {
        Scene scene;
        QVERIFY(scene.view);
        // Waited for, not checked at once, as the page may appear only after the event loop has
        // run.
        QTRY_VERIFY(scene.item(QStringLiteral("noMeetings")));
        QCOMPARE(scene.item(QStringLiteral("emptyLine"))->property("text").toString(),
                 QStringLiteral("No meetings yet"));
        scene.render(QStringLiteral("console-empty.png"));
        // "Connect your calendar" opens the connectors page.
        scene.click(scene.item(QStringLiteral("connectCalendar")));
        QTRY_COMPARE(scene.owner.navigation()->page(), ConsolePage::connectors());
        scene.noComplaint();
    }

    // While the store reads, the page and the sidebar tell of no meetings: that
    // would be a guess, shown and then taken back.
    void nothingIsToldBeforeTheStoreHasRead()
    {
        // The constructor fills this pointer through a reference. The store then holds its answer
        // back until the test calls read().
        ReadingStore *store = nullptr;
        Scene scene({}, store);
        QVERIFY(scene.view);
        scene.settle();
        // The two texts differ in how they are absent: the page's block must not exist at all,
        // while the sidebar's line exists and is only hidden.
        QVERIFY(!scene.item(QStringLiteral("noMeetings")));
        QVERIFY(!scene.item(QStringLiteral("emptyLine"))->isVisible());
        // Up to this call the console has no list to go by. The checks before it cover the waiting
        // state, and those after it the known empty list.
        store->read();
        store->notify();
        QTRY_VERIFY(scene.item(QStringLiteral("noMeetings")));
        QTRY_VERIFY(scene.item(QStringLiteral("emptyLine"))->isVisible());
        QCOMPARE(scene.item(QStringLiteral("emptyLine"))->property("text").toString(),
                 QStringLiteral("No meetings yet"));
        scene.noComplaint();
    }

    void startingAMeetingFollowsIt()
    {
        Scene scene({older});
        QVERIFY(scene.view);
        scene.click(scene.item(QStringLiteral("newMeetingButton")));
        // liveID() is an optional, so this waits until the controller has a live meeting at all.
        QTRY_VERIFY(scene.fixture.meetings->liveID());
        const QUuid live = *scene.fixture.meetings->liveID();
        // Nothing in the test opens this page; the console has to move to the new meeting by
        // itself.
        QTRY_COMPARE(scene.console()->shownPageText(), idText(live));
        QTRY_VERIFY(scene.item(QStringLiteral("meetingTitle")));
        QCOMPARE(scene.item(QStringLiteral("meetingTitle"))->property("meetingID").toString(), idText(live));
        scene.sidebarModel()->setConnectorStatuses({QStringLiteral("on"), QStringLiteral("trouble")});
        // Following the live meeting must not hold the console there: a click on another row still
        // opens that one.
        scene.click(scene.row(QStringLiteral("Budget review")));
        QTRY_COMPARE(scene.console()->shownPageText(), idText(older.id));
        QTRY_VERIFY(scene.item(QStringLiteral("trailing"))->isVisible());
        scene.render(QStringLiteral("console-meetings.png"));
        scene.noComplaint();
    }

    void twoClicksOpenThenEdit()
    {
        Scene scene({older, newer});
        QVERIFY(scene.view);
        QQuickItem *row = scene.row(QStringLiteral("Budget review"));
        QVERIFY(row);
        scene.click(row);
        QTRY_COMPARE(scene.console()->shownPageText(), idText(older.id));
        // The clock moves only when told to, so without this both clicks would carry the same
        // time. Half a second apart they count as two separate clicks, the first opening the
        // meeting and the second editing its name.
        scene.fixture.clock.advance(0.5);
        scene.click(row);
        QTRY_VERIFY(scene.item(QStringLiteral("rowNameField")));
        auto *input = scene.item(QStringLiteral("nameInput"));
        QVERIFY(input);
        QCOMPARE(input->property("text").toString(), QStringLiteral("Budget review"));
        // The field must take focus by itself, because the keys typed below go to the focused
        // item.
        QTRY_VERIFY(input->hasActiveFocus());
        scene.render(QStringLiteral("sidebar-rename.png"));

        // Emptied directly, so that this test does not depend on the name being selected.
        input->setProperty("text", QString());
        type(scene.window, QStringLiteral("  Budget, final "));
        QTest::keyClick(&scene.window, Qt::Key_Return);
        // The spaces typed around the name are dropped: "  Budget, final " is stored as "Budget,
        // final".
        QTRY_COMPARE(scene.fixture.meetings->meeting(older.id)->name, QStringLiteral("Budget, final"));
        // Return also ends the editing; nullopt means that no name is open for editing.
        QCOMPARE(scene.console()->rename(), std::nullopt);
        scene.noComplaint();
    }

    // The name field opens with the whole name selected: what the presenter types
    // replaces it.
    void theNameFieldOpensSelected_data()
    {
        QTest::addColumn<bool>("header");
        QTest::addRow("sidebar") << false;
        QTest::addRow("header") << true;
    }

    void theNameFieldOpensSelected()
    {
        QFETCH(bool, header);
        Scene scene({older, newer});
        QVERIFY(scene.view);
        QQuickItem *row = scene.row(QStringLiteral("Budget review"));
        QVERIFY(row);
        scene.click(row);
        QTRY_COMPARE(scene.console()->shownPageText(), idText(older.id));
        if (header) {
            QQuickItem *title = nullptr;
            // The assignment sits inside the retried condition, so the title is looked up afresh
            // on each try and is not held from a page that has since been replaced.
            QTRY_VERIFY((title = scene.item(QStringLiteral("titleName"))) && title->isVisible());
            QTest::mouseDClick(&scene.window, Qt::LeftButton, {},
                               title->mapToScene(QPointF(10, title->height() / 2)).toPoint());
            QTRY_VERIFY(scene.item(QStringLiteral("titleNameField")));
        } else {
            // As in the test of two clicks, the clock has to move between the click that opens and
            // the click that edits.
            scene.fixture.clock.advance(0.5);
            scene.click(row);
            QTRY_VERIFY(scene.item(QStringLiteral("rowNameField")));
        }
        // The sidebar's field and the header's field both name their input this way, so the rest
        // of the test is the same for both rows.
        QQuickItem *input = scene.item(QStringLiteral("nameInput"));
        QVERIFY(input);
        QTRY_VERIFY(input->hasActiveFocus());
        // Checked before typing, because the first key removes the selection.
        QCOMPARE(input->property("selectedText").toString(), QStringLiteral("Budget review"));

        type(scene.window, QStringLiteral("Retro"));
        QTest::keyClick(&scene.window, Qt::Key_Return);
        // Had the selection been lost, the typed word would have been added to the old name, and
        // the stored one would not be plain "Retro".
        QTRY_COMPARE(scene.fixture.meetings->meeting(older.id)->name, QStringLiteral("Retro"));
        scene.noComplaint();
    }

    // Typed at a person's pace, the search keeps its field and filters by the whole word.
    void theSearchTakesAWholeWord()
    {
        // Retro is here to tell a half-typed search from a whole one: it still matches "re" and
        // drops out only at "rev". Two of the four names contain the whole word.
        Scene scene({older, newer, record(QStringLiteral("Design review"), 1749999000),
                     record(QStringLiteral("Retro"), 1749980000)});
        QVERIFY(scene.view);
        // A meeting's page has an item of the same name for its transcript search, so the lookup
        // is kept to the sidebar.
        QQuickItem *field = within(scene.item(QStringLiteral("sidebar")), QStringLiteral("searchField"));
        QVERIFY(field);
        auto *input = field->property("input").value<QQuickItem *>();
        QVERIFY(input);
        scene.click(input);
        QTRY_VERIFY(input->hasActiveFocus());

        typeSlowly(scene.window, QStringLiteral("review"));
        QCOMPARE(input->property("text").toString(), QStringLiteral("review"));
        // Checked right after typing and again once the list has been filtered, since the change
        // of rows could take the focus away later than the keys did.
        QVERIFY(input->hasActiveFocus());
        // Both matches, the more recently updated first.
        QTRY_COMPARE(shownRows(scene.window), (QStringList{"Design review", "Budget review"}));
        QVERIFY(input->hasActiveFocus());
        scene.noComplaint();
    }

    // Each meeting opens as a page of its own: the summary, no search, and its own share
    // button, whatever the previous meeting's page was doing.
    void anotherMeetingOpensAFreshPage()
    {
        // Two lines contain "cat", which gives the count "1 of 2" further down.
        const Meeting first = summarised(QStringLiteral("Design review"), 1749999000, {"the cat sat", "a cat"});
        const Meeting second = summarised(QStringLiteral("Standup"), 1749995000, {"hello"});
        Scene scene({first, second});
        QVERIFY(scene.view);
        // The share button at the row's end lies inside the window, where a click reaches it.
        scene.view->setSize(scene.window.size());
        QList<QUuid> published;
        NotesSharing *sharing = scene.owner.sharing();
        ManualClock &clock = scene.fixture.clock;
        // Records the id before the first suspension, then stays unfinished until the test moves
        // the clock by 5 s. The captures of a coroutine lambda live in the lambda object, not in
        // the coroutine's frame, so publish must not be replaced while a publish is under way.
        sharing->publish = [&published, &clock](QUuid id) -> QCoro::Task<QString> {
            published.append(id);
            co_await clock.sleep(std::chrono::seconds(5));
            co_return QStringLiteral("https://notes.example/n/abc");
        };
        // No meeting has a link yet, so the share button starts a publish instead of offering an
        // existing link.
        sharing->link = [](const Meeting &) { return std::optional<QString>(); };

        // Opens without a click, being the more recent of the two meetings.
        QTRY_VERIFY(scene.detailOf(first.id));
        QQuickItem *page = scene.detailOf(first.id);
        QQuickItem *transcript = titled(page, "TabBarTab", QStringLiteral("Transcript"));
        QVERIFY(transcript);
        scene.click(transcript);
        QQuickItem *search = within(page, QStringLiteral("searchInput"));
        QVERIFY(search);
        QTRY_VERIFY(search->isVisible());
        // click() works out its point from the item's present geometry, so the layout of the new
        // tab has to come to rest first.
        scene.settle();
        scene.click(search);
        QTRY_VERIFY(search->hasActiveFocus());
        type(scene.window, QStringLiteral("cat"));
        QTRY_COMPARE(within(page, QStringLiteral("searchCount"))->property("text").toString(),
                     QStringLiteral("1 of 2"));
        scene.click(within(page, QStringLiteral("shareButton")));
        QTRY_VERIFY(within(page, QStringLiteral("shareSpinner"))->isVisible());
        // One click, one publish, already recorded while the spinner turns.
        QCOMPARE(published, QList<QUuid>{first.id});

        // Leaves the first meeting with a tab chosen, a search typed and a publish still running:
        // the three things that must not carry over.
        scene.click(scene.row(QStringLiteral("Standup")));
        QTRY_VERIFY(scene.detailOf(second.id));
        page = scene.detailOf(second.id);
        // detailOf() finds hidden pages too, so this says that the old page is gone, not merely
        // covered.
        QVERIFY(!scene.detailOf(first.id));
        // The page item keeps its tab and search text in an object under this property, which is
        // read here instead of the controls.
        auto *state = page->property("page").value<QObject *>();
        QVERIFY(state);
        // Tab 0 is the summary; the first page was left on the transcript.
        QCOMPARE(state->property("tab").toInt(), 0);
        QCOMPARE(state->property("query").toString(), QString());
        QVERIFY(!within(page, QStringLiteral("searchField"))->isVisible());
        QQuickItem *share = within(page, QStringLiteral("shareButton"));
        // The other meeting's publish has not ended, yet it must not block sharing this one.
        QVERIFY(share->isEnabled());
        QVERIFY(!within(page, QStringLiteral("shareSpinner"))->isVisible());
        // Taken while closed and kept, so the same object can be looked at again after the publish
        // has ended.
        auto *popover = within(page, QStringLiteral("share"))->property("popover").value<QObject *>();
        QVERIFY(popover);
        QVERIFY(!popover->property("visible").toBool());
        scene.render(QStringLiteral("console-another-meeting.png"));

        // The first meeting's publish ends; nothing of it shows on this page.
        clock.advance(5);
        // Gives the resumed publish time to spread its result. The checks that follow expect
        // nothing to change, so a QTRY would pass at once and prove nothing.
        scene.settle();
        QVERIFY(!popover->property("visible").toBool());
        QVERIFY(!within(page, QStringLiteral("shareSpinner"))->isVisible());
        // Opening the second meeting started no publish of its own.
        QCOMPARE(published, QList<QUuid>{first.id});

        // Back on the first meeting: a new page too, on its summary.
        scene.click(scene.row(QStringLiteral("Design review")));
        QTRY_VERIFY(scene.detailOf(first.id));
        state = scene.detailOf(first.id)->property("page").value<QObject *>();
        QCOMPARE(state->property("tab").toInt(), 0);
        QCOMPARE(state->property("query").toString(), QString());
        scene.noComplaint();
    }

    void escapeAndAnOutsideClickCancel_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::addRow("escape") << true;
        QTest::addRow("a click elsewhere") << false;
    }

    void escapeAndAnOutsideClickCancel()
    {
        QFETCH(bool, escape);
        Scene scene({older, newer});
        QVERIFY(scene.view);
        // Starts the editing straight through the console, because how a click gets there is the
        // subject of another test.
        scene.console()->beginRename(idText(newer.id), ConsoleView::Sidebar);
        QTRY_VERIFY(scene.item(QStringLiteral("nameInput")));
        QQuickItem *input = scene.item(QStringLiteral("nameInput"));
        QTRY_VERIFY(input->hasActiveFocus());
        type(scene.window, QStringLiteral("Typed"));
        // Escape reaches the focused field as a key; the click lands in the middle of the page,
        // outside the sidebar.
        if (escape)
            QTest::keyClick(&scene.window, Qt::Key_Escape);
        else
            scene.click(scene.item(QStringLiteral("page")));
        QTRY_COMPARE(scene.console()->rename(), std::nullopt);
        // Both ways out drop what was typed: the field held "Typed", and the stored name is still
        // "Standup".
        QCOMPARE(scene.fixture.meetings->meeting(newer.id)->name, QStringLiteral("Standup"));
        scene.noComplaint();
    }

    void theRowMenus_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<QStringList>("items");
        QTest::addRow("live") << true << QStringList{"End Meeting", "Rename"};
        // The empty string stands for the entry between Rename and Delete that has no text of its
        // own.
        QTest::addRow("earlier") << false << QStringList{"Continue on Camera", "Rename", "", "Delete Meeting…"};
    }

    void theRowMenus()
    {
        QFETCH(bool, live);
        QFETCH(QStringList, items);
        // Standup is the row examined in both cases; only whether it is the live meeting changes.
        Scene scene({older, newer}, live ? std::optional(newer.id) : std::nullopt);
        QVERIFY(scene.view);
        QQuickItem *row = scene.row(QStringLiteral("Standup"));
        QVERIFY(row);
        scene.click(row, Qt::RightButton);
        // Read straight after the click with no wait, so the menu must have been made while the
        // click was being handled.
        QObject *menu = row->property(live ? "liveMenu" : "earlierMenu").value<QObject *>();
        QVERIFY(menu);
        // A popup's opened turns true only when its opening transition has finished, so the
        // entries and the picture are taken from a fully open menu.
        QTRY_VERIFY(menu->property("opened").toBool());
        QStringList seen;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem *item = nullptr;
            // Called by name through the meta-object, since the menu is held here as a plain
            // QObject. Success shows in the item, which stays null if the call finds nothing.
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
            // A missing item, and one without a text property, both give an empty string, which is
            // how the row for an earlier meeting lists its separator.
            seen << (item ? item->property("text").toString() : QString());
        }
        QCOMPARE(seen, items);
        if (!live)
            scene.render(QStringLiteral("sidebar-menu.png"));
        scene.noComplaint();
    }

    // After a restart with a live meeting its page opens on the notes at their top, the
    // caret on the first line, whether the store's list is in at once or a moment later.
    void aRestartedLiveMeetingsNotesOpenAtTheTop_data()
    {
        QTest::addColumn<bool>("readLater");
        QTest::addRow("list in at once") << false;
        QTest::addRow("list read in the background") << true;
    }
    void aRestartedLiveMeetingsNotesOpenAtTheTop()
    {
        QFETCH(bool, readLater);
        Meeting live = record(QStringLiteral("Planning"), 1749999000);
        QStringList lines;
        // Eighty lines are taller than the 720 pixel window, so the page has to scroll and a wrong
        // starting position becomes visible.
        for (int i = 0; i < 80; ++i)
            lines.append(QStringLiteral("Point %1 of the meeting").arg(i));
        live.userNotes = lines.join(u'\n');
        // Held by pointer because the two cases use different constructors and a Scene, with its
        // engine and window inside, cannot be moved.
        std::unique_ptr<Scene> scene;
        if (readLater) {
            ReadingStore *store = nullptr;
            scene = std::make_unique<Scene>(QList<Meeting>{older, live}, store);
            // The store exists only once the scene has been built, so the live id is added
            // afterwards, but before read() hands anything over.
            store->storedLive = live.id;
            // Lets the console come up on a list it does not know yet, which is the state this
            // case is about.
            scene->settle();
            store->read();
            store->notify();
        } else {
            scene = std::make_unique<Scene>(QList<Meeting>{older, live}, live.id);
        }
        QVERIFY(scene->view);
        QTRY_COMPARE(scene->console()->shownPageText(), idText(live.id));
        QQuickItem *notes = nullptr;
        // While the page does not exist, detailOf() gives null and within() passes it on, so the
        // check simply retries.
        QTRY_VERIFY((notes = within(scene->detailOf(live.id), QStringLiteral("notesTab"))));
        auto *edit = notes->findChild<QQuickItem *>(QStringLiteral("notepadEdit"));
        QVERIFY(edit);
        // The text item sits in the Flickable's content item, and that one in the Flickable, hence
        // two steps up. The next check stops the test if this nesting ever changes.
        QObject *flick = edit->parentItem()->parentItem();
        QVERIFY(flick && flick->inherits("QQuickFlickable"));
        QTRY_VERIFY(edit->hasActiveFocus());
        // A late scroll or caret move would come after the focus, so time is given for it before
        // the position is compared.
        scene->settle();
        QCOMPARE(flick->property("contentY").toDouble(), 0.0);
        QCOMPARE(edit->property("cursorPosition").toInt(), 0);
        // The caret shows on the first line, in the window.
        const QRectF caret = edit->mapRectToScene(edit->property("cursorRectangle").toRectF());
        QVERIFY(caret.top() >= notes->mapToScene(QPointF()).y());
        // The first 120 pixels of the tab leave room for whatever stands above the first line. A
        // caret on the last of the eighty lines would lie far below that.
        QVERIFY(caret.bottom() <= notes->mapToScene(QPointF(0, 120)).y());
        scene->render(QStringLiteral("console-restarted-live.png"));
        scene->noComplaint();
    }

    // The live meeting's minutes in its sidebar row and in its page's header read one
    // clock: as it runs across minute after minute, both show the same, and the right,
    // figure at every step.
    void theLiveRowAndTheHeaderTurnTogether()
    {
        // On camera for 4 min 13 s; the steps of the clock below never land on a turn.
        const Meeting live = record(QStringLiteral("Planning"), 1750000000.0 - 253);
        Scene scene({older, live}, live.id);
        QVERIFY(scene.view);
        QTRY_COMPARE(scene.console()->shownPageText(), idText(live.id));
        QQuickItem *header = nullptr;
        QTRY_VERIFY((header = within(scene.detailOf(live.id), QStringLiteral("subtitle"))));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = within(scene.row(QStringLiteral("Planning")), QStringLiteral("rowSubtitle"))));
        // Worked out anew from the clock at each call, so it turns with the clock just as the two
        // texts should.
        const auto expected = [&] {
            return QStringLiteral("Live now · %1 min").arg(*MeetingInfo::minutes(live, true, scene.fixture.clock.now()));
        };
        // 253 s are about 4.2 minutes, shown as 4.
        QCOMPARE(header->property("text").toString(), QStringLiteral("Live now · 4 min"));
        for (int step = 0; step < 40; ++step) {
            // Both texts are read right after this call without running the event loop, so they
            // must have been updated by the time advance() returns.
            scene.fixture.clock.advance(5);
            const QString inHeader = header->property("text").toString();
            const QString inRow = row->property("text").toString();
            QVERIFY2(inHeader == inRow && inRow == expected(),
                     qPrintable(QStringLiteral("after %1 s: header \"%2\", row \"%3\", the clock says \"%4\"")
                                    .arg(5 * (step + 1))
                                    .arg(inHeader, inRow, expected())));
        }
        // 40 steps of 5 s add 200 s, which makes 453 s or 7.55 minutes, shown as 8. The figure is
        // rounded to the nearest minute, so it turns at 270, 330, 390 and 450 s, and the steps
        // pass over all four.
        QCOMPARE(header->property("text").toString(), QStringLiteral("Live now · 8 min"));
        scene.noComplaint();
    }

    // No row holds a menu until it is opened; a second opening shows the same menu.
    void aRowsMenuIsMadeWhenItFirstOpens()
    {
        Scene scene({older, newer});
        QVERIFY(scene.view);
        // Counts menus of both kinds over the rows in the window. Reading the properties must not
        // create one, or the first count of 0 would fail.
        const auto menus = [&] {
            int count = 0;
            for (QQuickItem *row : itemsNamed(scene.window, QStringLiteral("meetingRow"))) {
                for (const char *menu : {"liveMenu", "earlierMenu"})
                    count += row->property(menu).value<QObject *>() ? 1 : 0;
            }
            return count;
        };
        QCOMPARE(menus(), 0);
        QQuickItem *row = scene.row(QStringLiteral("Standup"));
        QVERIFY(row);
        scene.click(row, Qt::RightButton);
        QObject *menu = row->property("earlierMenu").value<QObject *>();
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(menus(), 1);
        QTest::keyClick(&scene.window, Qt::Key_Escape);
        // Waits for visible, not opened, to turn false: a popup stays visible until its closing
        // transition is over, and only then is the next right click a fresh opening.
        QTRY_VERIFY(!menu->property("visible").toBool());
        scene.click(row, Qt::RightButton);
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(row->property("earlierMenu").value<QObject *>(), menu);
        // Still one in all: the second opening made no new menu, and the other row never got one.
        QCOMPARE(menus(), 1);
        scene.noComplaint();
    }

    void theDeleteDialog_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("deleted");
        QTest::addRow("cancel") << QStringLiteral("deleteCancel") << false << false;
        QTest::addRow("delete") << QStringLiteral("deleteConfirmButton") << false << true;
        // Deleting has to stop the sharing first. When that fails the meeting is kept, so its
        // notes are not left shared with nothing here to stop them from.
        QTest::addRow("delete, sharing can't stop") << QStringLiteral("deleteConfirmButton") << true << false;
    }

    void theDeleteDialog()
    {
        QFETCH(QString, button);
        QFETCH(bool, shared);
        QFETCH(bool, deleted);
        Meeting meeting = older;
        if (shared)
            meeting.shareURL = QStringLiteral("https://share.example/abc");
        Scene scene({meeting, newer});
        QVERIFY(scene.view);
        // Only the shared case should come to a failure from this; the other rows have no share
        // link to take back.
        scene.owner.unpublishNotes = [](QUuid) -> QCoro::Task<> {
            // The co_return behind the throw is never reached, but it makes the lambda a
            // coroutine. The exception is then kept in the task and raised where the task is
            // awaited, not where the function is called.
            throw std::runtime_error("offline");
            co_return;
        };
        // Asks through the model, as the menus have tests of their own.
        scene.sidebarModel()->askDelete(idText(older.id));
        QTRY_VERIFY(scene.item(QStringLiteral("deleteTitle")) && scene.item(QStringLiteral("deleteTitle"))->isVisible());
        QCOMPARE(scene.item(QStringLiteral("deleteTitle"))->property("text").toString(),
                 QStringLiteral("Delete “Budget review”?"));
        // Only the cancel row saves the picture, so the same file is not written three times.
        if (button == QLatin1String("deleteCancel"))
            scene.render(QStringLiteral("delete-confirm.png"));
        scene.click(scene.item(button));
        // The question is closed whatever the outcome, also when the delete fails.
        QTRY_VERIFY(!scene.sidebarModel()->isDeleting());
        // Looks at the controller, not at the rows: the meeting must remain after Cancel and after
        // a failed delete, and be gone after a successful one.
        QTRY_COMPARE(scene.fixture.meetings->meeting(older.id).has_value(), !deleted);
        if (shared) {
            QTRY_VERIFY(scene.item(QStringLiteral("deleteFailureText")) &&
                        scene.item(QStringLiteral("deleteFailureText"))->isVisible());
            QVERIFY(scene.item(QStringLiteral("deleteFailureText"))
                        ->property("text")
                        .toString()
                        .startsWith(QStringLiteral("Couldn’t stop sharing “Budget review”.")));
        }
        scene.noComplaint();
    }

    void theSetupAlert()
    {
        Scene scene({older});
        QVERIFY(scene.view);
        // Refuses the start, so the button leads to the alert and not to a live meeting.
        scene.fixture.meetings->mayGoLive = [] { return false; };
        scene.click(scene.item(QStringLiteral("newMeetingButton")));
        QTRY_VERIFY(scene.item(QStringLiteral("setupAlertText")) &&
                    scene.item(QStringLiteral("setupAlertText"))->isVisible());
        QCOMPARE(scene.item(QStringLiteral("setupAlertText"))->property("text").toString(),
                 QStringLiteral("Sign in with your invite code, then start the meeting again."));
        scene.render(QStringLiteral("setup-alert.png"));
        // Escape is Cancel.
        QTest::keyClick(&scene.window, Qt::Key_Escape);
        // Cancelling has to clear the refusal in the console itself, not just hide the dialog.
        QTRY_VERIFY(!scene.console()->refused());
        scene.noComplaint();
    }

    // Return answers a dialog with its primary button as it comes.
    void returnAnswersThePrimaryButton_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addRow("setup alert: Finish Setup") << QStringLiteral("setupAlert");
        QTest::addRow("delete failure: OK") << QStringLiteral("deleteFailure");
    }
    void returnAnswersThePrimaryButton()
    {
        QFETCH(QString, dialog);
        Meeting meeting = older;
        // Only the delete case needs the link: without it the delete would go through and there
        // would be no failure to show.
        meeting.shareURL = QStringLiteral("https://share.example/abc");
        Scene scene({meeting});
        QVERIFY(scene.view);
        int reopened = 0;
        scene.owner.reopenOnboarding = [&reopened] { ++reopened; };
        scene.owner.unpublishNotes = [](QUuid) -> QCoro::Task<> {
            throw std::runtime_error("offline");
            co_return;
        };
        if (dialog == QLatin1String("setupAlert")) {
            scene.fixture.meetings->mayGoLive = [] { return false; };
            scene.click(scene.item(QStringLiteral("newMeetingButton")));
            QTRY_VERIFY(scene.item(QStringLiteral("setupAlertText")) &&
                        scene.item(QStringLiteral("setupAlertText"))->isVisible());
        } else {
            scene.sidebarModel()->askDelete(idText(older.id));
            QTRY_VERIFY(scene.item(QStringLiteral("deleteConfirmButton")) &&
                        scene.item(QStringLiteral("deleteConfirmButton"))->isVisible());
            // The failure dialog can only be reached through the confirming one, so that is
            // answered with the mouse first.
            scene.click(scene.item(QStringLiteral("deleteConfirmButton")));
            QTRY_VERIFY(scene.item(QStringLiteral("deleteFailureText")) &&
                        scene.item(QStringLiteral("deleteFailureText"))->isVisible());
        }
        // Return goes to the focused item, so the dialog must have finished opening and taken the
        // focus. The test never sets the focus itself.
        scene.settle();
        QTest::keyClick(&scene.window, Qt::Key_Return);
        if (dialog == QLatin1String("setupAlert")) {
            QTRY_VERIFY(!scene.console()->refused());
            // Exactly once: Return must neither miss the button nor press it twice.
            QCOMPARE(reopened, 1);
        } else {
            QTRY_VERIFY(!scene.item(QStringLiteral("deleteFailureText"))->isVisible());
            // The model's failure text has to be cleared along with the dialog, or the same
            // failure would still be pending.
            QVERIFY(scene.sidebarModel()->deleteFailure().isEmpty());
        }
        scene.noComplaint();
    }

    // The dialogs are made the first time each is wanted, then kept: each opens
    // with the keyboard on its button the first time as every time after.
    void theDialogsAreMadeWhenFirstWanted_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("focused");
        // The confirm dialog starts on Cancel, so Return pressed out of habit deletes nothing. The
        // other two start on their primary button.
        QTest::addRow("delete confirm") << QStringLiteral("deleteConfirm") << QStringLiteral("deleteCancel");
        QTest::addRow("delete failure") << QStringLiteral("deleteFailure") << QStringLiteral("deleteFailureOK");
        QTest::addRow("setup alert") << QStringLiteral("setupAlert") << QStringLiteral("setupAlertFinish");
    }
    void theDialogsAreMadeWhenFirstWanted()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, focused);
        Meeting meeting = older;
        meeting.shareURL = QStringLiteral("https://share.example/abc");
        Scene scene({meeting});
        QVERIFY(scene.view);
        scene.owner.unpublishNotes = [](QUuid) -> QCoro::Task<> {
            throw std::runtime_error("offline");
            co_return;
        };
        // Set up for every row, together with the failing unpublish above, so one scene can bring
        // up any of the three dialogs.
        scene.fixture.meetings->mayGoLive = [] { return false; };
        // Null until the dialog has been created. Looking it up anew each time also shows whether
        // a second one has taken its place.
        const auto made = [&] { return scene.view->findChild<QObject *>(dialog); };
        // Gives anything created a little after the window time to appear, so that the check below
        // really means "not made yet".
        scene.settle();
        QVERIFY2(!made(), "made with the window");

        // A failed check inside this lambda returns from the lambda only; the test then fails
        // again at its wait for the dialog.
        const auto open = [&] {
            if (dialog == QLatin1String("setupAlert")) {
                scene.click(scene.item(QStringLiteral("newMeetingButton")));
                return;
            }
            scene.sidebarModel()->askDelete(idText(meeting.id));
            // The failure dialog is reached by confirming a delete that cannot stop the sharing.
            if (dialog == QLatin1String("deleteFailure")) {
                QTRY_VERIFY(scene.item(QStringLiteral("deleteConfirmButton")) &&
                            scene.item(QStringLiteral("deleteConfirmButton"))->isVisible());
                scene.click(scene.item(QStringLiteral("deleteConfirmButton")));
            }
        };
        QObject *first = nullptr;
        // The first pass sees the dialog being made, the second sees it reused: the same object
        // must open again with the same button focused.
        for (int time = 0; time < 2; ++time) {
            open();
            QTRY_VERIFY(made() && made()->property("opened").toBool());
            if (!first)
                first = made();
            QCOMPARE(made(), first);
            // The next line reads the focused item's name, so there has to be one first.
            QTRY_VERIFY(scene.window.activeFocusItem());
            QTRY_COMPARE(scene.window.activeFocusItem()->objectName(), focused);
            QTest::keyClick(&scene.window, Qt::Key_Escape);
            QTRY_VERIFY(!made()->property("visible").toBool());
        }
        // After two rounds of Escape no question, failure or refusal is left over, and the meeting
        // still exists.
        QVERIFY(!scene.sidebarModel()->isDeleting());
        QVERIFY(scene.sidebarModel()->deleteFailure().isEmpty());
        QVERIFY(!scene.console()->refused());
        QVERIFY(scene.fixture.meetings->meeting(meeting.id).has_value());
        scene.noComplaint();
    }

    // Tab goes round the sidebar and the page beside it in reading order, each stop
    // with its ring: every control a mouse works on that page.
    void tabReachesEveryControl_data()
    {
        // The stops common to the pages that have meetings, given as object name and, where there
        // is one, the control's text. Standup comes first because it was updated later.
        const QStringList sidebar{
            QStringLiteral("newMeetingButton"),         QStringLiteral("searchField Search meetings"),
            QStringLiteral("meetingRow Standup"),       QStringLiteral("meetingRow Budget review"),
            QStringLiteral("connectorsRow Connectors"), QStringLiteral("settingsRow Settings")};
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("expected");
        // Without the root object the permissions ask to be allowed and the camera to be
        // turned on, and with no store there are no meetings to delete.
        QTest::addRow("settings") << QStringLiteral("settings")
                                  << sidebar + QStringList{QStringLiteral("cardsSwitch Cards on camera"),
                                                           QStringLiteral("keepLeftSwitch Keep me on the left"),
                                                           QStringLiteral("microphonePicker System default"),
                                                           QStringLiteral("systemAudioSwitch System audio"),
                                                           QStringLiteral("openPreview Open preview"),
                                                           QStringLiteral("statusButton Allow"),
                                                           QStringLiteral("statusButton Allow"),
                                                           QStringLiteral("statusButton Turn On Camera")};
        // Without a connector store the page has its search, its kinds and the custom card.
        QTest::addRow("connectors") << QStringLiteral("connectors")
                                    << sidebar + QStringList{QStringLiteral("search Search connectors"),
                                                             QStringLiteral("chip-All"),
                                                             QStringLiteral("chip-Calendar & mail"),
                                                             QStringLiteral("chip-Files & docs"),
                                                             QStringLiteral("chip-Design"),
                                                             QStringLiteral("chip-Analytics"),
                                                             QStringLiteral("chip-Chat"),
                                                             QStringLiteral("addButton Add")};
        QTest::addRow("a meeting") << QStringLiteral("meeting")
                                   << sidebar +
                                          QStringList{
                                              QStringLiteral("titlePencil"),      QStringLiteral("tab-0 Summary"),
                                              QStringLiteral("tab-1 Transcript"), QStringLiteral("tab-2 Notes"),
                                              QStringLiteral("shareButton"),      QStringLiteral("questionInput")};
        QTest::addRow("no meetings") << QString()
                                     << QStringList{QStringLiteral("newMeetingButton"),
                                                    QStringLiteral("searchField Search meetings"),
                                                    QStringLiteral("connectorsRow Connectors"),
                                                    QStringLiteral("settingsRow Settings"),
                                                    QStringLiteral("connectCalendar Connect your calendar"),
                                                    QStringLiteral("startMeeting Start a meeting")};
    }

    void tabReachesEveryControl()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, expected);
        // Has the name and time of the older meeting, so the shared sidebar list still fits, plus
        // a summary and a transcript for the page's tabs.
        const Meeting summary = summarised(QStringLiteral("Budget review"), 1749990000, {QStringLiteral("Hello.")});
        Scene scene(page.isEmpty() ? QList<Meeting>{} : QList<Meeting>{summary, newer});
        QVERIFY(scene.view);
        // Keyboard focus works only in an active window, and being exposed is not enough for that.
        scene.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        if (page == QLatin1String("meeting"))
            scene.click(scene.row(QStringLiteral("Budget review")));
        else if (!page.isEmpty())
            scene.console()->openPage(page);
        // With no meetings there is no page id to wait for, so the empty page's own item is the
        // sign that it is ready.
        QTRY_VERIFY(page.isEmpty() ? scene.item(QStringLiteral("noMeetings")) != nullptr
                                   : scene.console()->shownPageText() ==
                                         (page == QLatin1String("meeting") ? idText(summary.id) : page));
        scene.settle();
        // Puts the starting point in a known place, wherever the click or the opened page left the
        // focus.
        scene.view->forceActiveFocus();
        // Tab goes round in a ring, so the stops are taken from the first expected one on before
        // the lists are compared.
        const QStringList walked = TabWalk::from(TabWalk::walk(&scene.window), expected.value(0));
        if (walked != expected)
            qInfo().noquote() << "Tab reached:" << walked.join(QStringLiteral(" | "));
        // Compared as one text, so order and number count too: the two equal "Allow" stops have to
        // be met twice.
        QCOMPARE(walked.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
        scene.noComplaint();
    }

    // The sidebar from the keyboard: the search takes what is typed, Return on a row
    // opens its meeting, Shift+F10 its menu, and Space or Return on the rows at the
    // foot their pages.
    void theSidebarWorksFromTheKeyboard()
    {
        Scene scene({older, newer});
        QVERIFY(scene.view);
        scene.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        scene.view->forceActiveFocus();
        // Presses Tab before it looks, so a stop that already has the focus is found only after a
        // full round. Thirty presses cover more than two rounds of the longest list above, 14
        // stops, and an unreachable stop ends in false instead of an endless loop.
        const auto tabTo = [&](const QString &stop) {
            for (int i = 0; i < 30; ++i) {
                QTest::keyClick(&scene.window, Qt::Key_Tab);
                if (TabWalk::label(scene.window.activeFocusItem()).startsWith(stop))
                    return true;
            }
            return false;
        };
        QVERIFY(tabTo(QStringLiteral("searchField")));
        type(scene.window, QStringLiteral("budget"));
        QTRY_COMPARE(shownRows(scene.window), QStringList{QStringLiteral("Budget review")});
        QTest::keyClick(&scene.window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&scene.window, Qt::Key_Backspace);
        // The cleared search must bring both rows back before Tab can reach them.
        QTRY_COMPARE(shownRows(scene.window).size(), 2);

        QVERIFY(tabTo(QStringLiteral("meetingRow Budget review")));
        QTest::keyClick(&scene.window, Qt::Key_Return);
        QTRY_COMPARE(scene.console()->shownPageText(), idText(older.id));
        // Opening a page may move the focus into it, so the next walk starts from the view again.
        scene.view->forceActiveFocus();
        QVERIFY(tabTo(QStringLiteral("meetingRow Standup")));
        QTest::keyClick(&scene.window, Qt::Key_F10, Qt::ShiftModifier);
        // Read at once, as after a right click: the key must have made the menu by the time it has
        // been handled.
        QObject *menu = scene.row(QStringLiteral("Standup"))->property("earlierMenu").value<QObject *>();
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QTest::keyClick(&scene.window, Qt::Key_Escape);
        // While the menu is still visible it would take the keys meant for the sidebar.
        QTRY_VERIFY(!menu->property("visible").toBool());

        scene.view->forceActiveFocus();
        QVERIFY(tabTo(QStringLiteral("settingsRow")));
        QTest::keyClick(&scene.window, Qt::Key_Return);
        QTRY_COMPARE(scene.console()->shownPageText(), QStringLiteral("settings"));
        scene.view->forceActiveFocus();
        QVERIFY(tabTo(QStringLiteral("connectorsRow")));
        QTest::keyClick(&scene.window, Qt::Key_Space);
        QTRY_COMPARE(scene.console()->shownPageText(), QStringLiteral("connectors"));
        scene.noComplaint();
    }

    void anOutsideClickDismisses_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("dismissed");
        // The guarded area runs from (100, 100) to (200, 150) in a window of 300 by 300, so (10,
        // 10) lies outside it.
        QTest::addRow("outside") << QPoint(10, 10) << Qt::LeftButton << true;
        QTest::addRow("outside, right button") << QPoint(10, 10) << Qt::RightButton << true;
        QTest::addRow("inside") << QPoint(150, 120) << Qt::LeftButton << false;
        // One pixel inside the corner: the whole rectangle counts as inside, not just what it
        // contains.
        QTest::addRow("in the padding") << QPoint(101, 101) << Qt::LeftButton << false;
        // A middle press outside does not dismiss, though the area behind it still receives the
        // press.
        QTest::addRow("middle button") << QPoint(10, 10) << Qt::MiddleButton << false;
    }

    void anOutsideClickDismisses()
    {
        QFETCH(QPoint, at);
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, dismissed);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The MouseArea behind counts the presses that get through. pressesAtDismissal notes how
        // many had arrived when the dismissal came, and stays at -1 if none does.
        component.setData(
            "import QtQuick\n"
            "import Kestro.Pages.Layout\n"
            "Item {\n"
            "  width: 300; height: 300\n"
            "  property int presses: 0\n"
            "  property int dismissals: 0\n"
            "  property int pressesAtDismissal: -1\n"
            "  MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onPressed: parent.presses++ }\n"
            "  Item { x: 100; y: 100; width: 100; height: 50\n"
            "    OutsideClickDismiss { objectName: 'dismiss'; anchors.fill: parent\n"
            "      onDismiss: { parent.parent.dismissals++; parent.parent.pressesAtDismissal = parent.parent.presses } "
            "} }\n"
            "}\n",
            QUrl());
        // Declared after the engine and the component, so it is destroyed before them.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *item = qobject_cast<QQuickItem *>(root.get());
        QQuickWindow window;
        // The same size as the first window, so the point clicked in it would count as outside if
        // the item watched presses in the whole application.
        QQuickWindow other;
        item->setParentItem(window.contentItem());
        window.resize(300, 300);
        other.resize(300, 300);
        window.show();
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::mousePress(&window, button, {}, at);
        QTest::mouseRelease(&window, button, {}, at);
        // Another window's presses never count.
        QTest::mouseClick(&other, Qt::LeftButton, {}, QPoint(10, 10));
        // A dismissal may follow the press a little later. The wait also gives a wrong one time to
        // show in the rows that expect none.
        QTest::qWait(20);
        // Compared with exactly 1, so neither the release nor the click in the other window may
        // add a second dismissal.
        QCOMPARE(item->property("dismissals").toInt(), dismissed ? 1 : 0);
        // The press reached its own target first.
        QCOMPARE(item->property("presses").toInt(), 1);
        // A value of 1 shows the order: the press had already been counted when the dismissal ran.
        // Had the dismissal come first, this would be 0.
        if (dismissed)
            QCOMPARE(item->property("pressesAtDismissal").toInt(), 1);
    }
};

// Supplies main() with the application object and runs the private slots. The include after it is
// needed because the Q_OBJECT class is defined in a source file, so its generated code has to be
// compiled here.
QTEST_MAIN(TestMainView)
#include "tst_mainview.moc"
