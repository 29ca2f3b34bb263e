// The preview pane offscreen, over stand-ins for the compositor and the overlay
// host: its placeholder, its chips, and the panel editor's commits and resets.
// Any QML warning fails the test.
#include "PreviewStandIns.h"

#include "design/Design.h"
#include "support/TabWalk.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The plugins are linked statically, so nothing else refers to them by name; without these two
// lines the linker may drop them and the import in init() would not resolve.
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CameraPlugin)

namespace {
// Half of 1280 by 720 each way, so a length on the page is twice its length in the pane. The
// positions the tests expect all rest on this factor of 2.
const QSize paneSize(640, 360);
const QRectF pagePanel(800, 100, 400, 300); // shown at (400, 50, 200, 150)
} // namespace

class TestPreviewPane : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests; if the fonts fail to load, none of the tests run.
    void initTestCase() { QVERIFY(Design::loadFonts()); }

    void init()
    {
        m_compositor = std::make_unique<StandInCompositor>();
        m_overlay = std::make_unique<StandInOverlay>();
        m_warnings.clear();
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Warnings are gathered in m_warnings rather than printed, and cleanup() turns them into a
        // failure that quotes them. The connection has to come before the component is loaded, or
        // warnings from loading would be missed.
        m_engine->setOutputWarningsToStandardError(false);
        connect(m_engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &warnings) {
            for (const QQmlError &warning : warnings)
                m_warnings.append(warning.toString());
        });
        QQmlComponent component(m_engine.get());
        component.setData("import Kestro.Camera\nPreviewPane {}", QUrl());
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // Both objects are handed over as initial properties, so they are set before creation
        // completes rather than after the bindings have first run without them. The pane gets
        // plain pointers; the fixture keeps ownership.
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("compositor"), QVariant::fromValue<QObject *>(m_compositor.get())},
             {QStringLiteral("overlay"), QVariant::fromValue<QObject *>(m_overlay.get())}});
        QVERIFY2(object, qPrintable(component.errorString()));
        m_window = std::make_unique<QQuickWindow>();
        m_pane = qobject_cast<QQuickItem *>(object);
        // This sets only the visual parent. The window does not own the pane, which is why
        // cleanup() deletes it itself.
        m_pane->setParentItem(m_window->contentItem());
        m_pane->setSize(paneSize);
        m_window->resize(paneSize);
        m_window->show();
        // Grabbed pictures and mouse events need a window that is really exposed, so no test
        // starts before that.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // The order matters: the pane goes first, while its window and engine still exist, then
        // the window, then the engine that the pane's bindings ran in.
        delete m_pane;
        m_pane = nullptr;
        m_window.reset();
        m_engine.reset();
        // Checked last, so that warnings raised during teardown count too, and so that a failure,
        // which returns from here at once, leaves nothing undeleted.
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join(QLatin1Char('\n'))));
    }

    void placeholder_data()
    {
        // The first three columns are what the compositor reports; the last four are what the pane
        // must show for it. The row names tell the states apart: 0 starting, 1 live, 2 denied, 3
        // unavailable.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("withPicture");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<bool>("pictureShown");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        const QString noPicture = QStringLiteral("No camera picture");
        const QString noCamera = QStringLiteral("No camera found");
        QTest::addRow("starting") << 0 << false << QString() << false << QStringLiteral("video")
                                  << QStringLiteral("Your camera appears here") << QString();
        // A picture is there but must stay hidden: in the denied state the placeholder stands
        // alone, with the struck-out symbol.
        QTest::addRow("denied, with a picture")
            << 2 << true << QString() << false << QStringLiteral("video.slash") << noPicture << QString();
        // The camera has a name here, yet the detail line stays empty; a live state without a
        // picture does not bring the name up.
        QTest::addRow("live, without one") << 1 << false << QStringLiteral("Desk Camera") << false
                                           << QStringLiteral("video") << noPicture << QString();
        QTest::addRow("unavailable, without one")
            << 3 << false << QString() << false << QStringLiteral("video") << noCamera << QString();
        // No camera: the picture is the plain backdrop with the cards, and the words
        // stand over it, with the camera the settings chose when there is one.
        QTest::addRow("unavailable, over the backdrop")
            << 3 << true << QString() << true << QStringLiteral("video") << noCamera << QString();
        // Differs from the row above only in the camera's name, which must then appear as the
        // detail line.
        QTest::addRow("unavailable, a camera chosen")
            << 3 << true << QStringLiteral("Desk Camera") << true << QStringLiteral("video") << noCamera
            << QStringLiteral("Desk Camera");
    }

    void placeholder()
    {
        QFETCH(int, state);
        QFETCH(bool, withPicture);
        QFETCH(QString, camera);
        QFETCH(bool, pictureShown);
        QFETCH(QString, symbol);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        m_compositor->cameraState = state;
        m_compositor->selectedCameraName = camera;
        if (withPicture) {
            // A new QImage has undefined pixels, so it is filled before use. Its 16:9 shape
            // matches the pane's.
            m_compositor->preview = QImage(1280, 720, QImage::Format_ARGB32_Premultiplied);
            m_compositor->preview.fill(Qt::red);
        }
        // The fields above are assigned directly, which notifies nobody. One signal after all of
        // them makes the pane read the new values together.
        emit m_compositor->changed();
        QVERIFY(item("placeholder")->isVisible());
        QCOMPARE(item("picture")->isVisible(), pictureShown);
        QCOMPARE(item("placeholderSymbol")->property("name").toString(), symbol);
        QCOMPARE(item("placeholderText")->property("text").toString(), text);
        QQuickItem *detailText = item("placeholderDetail");
        QVERIFY(detailText);
        // The detail line must be hidden, not merely blank, when there is nothing to say.
        QCOMPARE(detailText->isVisible(), !detail.isEmpty());
        QCOMPARE(detailText->property("text").toString(), detail);
    }

    void pictureWhenLive()
    {
        m_compositor->cameraState = 1;
        m_compositor->preview = QImage(1280, 720, QImage::Format_ARGB32_Premultiplied);
        m_compositor->preview.fill(Qt::red);
        emit m_compositor->changed();
        QVERIFY(item("picture")->isVisible());
        QVERIFY(!item("placeholder")->isVisible());
        // Stretched over the pane; the corners are cut away.
        const QImage shot = m_window->grabWindow();
        // The middle of the 640 by 360 pane, far from the rounded corners, so the picture's own
        // colour must come through.
        QCOMPARE(shot.pixelColor(320, 180), QColor(Qt::red));
    }

    void chips_data()
    {
        // The first three columns are inputs and the last lists the chips that must show; chips()
        // also checks that those left out are hidden.
        QTest::addColumn<bool>("meeting");
        QTest::addColumn<bool>("practice");
        QTest::addColumn<bool>("cards");
        QTest::addColumn<QStringList>("shown");
        const QString practice = QStringLiteral("practiceChip");
        const QString hidden = QStringLiteral("cardsHiddenChip");
        const QString onlyYou = QStringLiteral("onlyYouChip");
        QTest::addRow("nothing, cards shown") << false << false << true << QStringList{onlyYou};
        // With neither a meeting nor practice, hiding the cards adds no chip: the only-you chip
        // stands alone.
        QTest::addRow("nothing, cards hidden") << false << false << false << QStringList{onlyYou};
        QTest::addRow("practice, cards hidden") << false << true << false << QStringList{practice, hidden};
        QTest::addRow("practice, cards shown") << false << true << true << QStringList{practice};
        QTest::addRow("meeting, cards hidden") << true << false << false << QStringList{hidden};
        QTest::addRow("meeting, cards shown") << true << false << true << QStringList{};
        // An open meeting outranks practice: the practice chip goes away even though practice is
        // on.
        QTest::addRow("meeting with practice") << true << true << true << QStringList{};
    }

    void chips()
    {
        QFETCH(bool, meeting);
        QFETCH(bool, practice);
        QFETCH(bool, cards);
        QFETCH(QStringList, shown);
        // Meeting and practice are properties of the pane itself, while the cards setting comes
        // from the compositor and needs its signal.
        m_pane->setProperty("meetingOpen", meeting);
        m_pane->setProperty("practice", practice);
        m_compositor->showsCards = cards;
        emit m_compositor->changed();
        QVERIFY(item("othersSeeChip")->isVisible());
        QCOMPARE(item("othersSeeChip")->property("text").toString(), QStringLiteral("What others see"));
        for (const char *name : {"practiceChip", "cardsHiddenChip", "onlyYouChip"}) {
            const bool expected = shown.contains(QLatin1String(name));
            // Retried, because a chip's visibility may settle a little after the change.
            QTRY_COMPARE(item(name)->isVisible(), expected);
        }
    }

    void editorNeedsCardsAndAPanel()
    {
        // Without a panel the editor does not exist at all, rather than being hidden; editor()
        // returns null then.
        QVERIFY(!editor());
        m_overlay->setPanel(pagePanel);
        QVERIFY(editor());
        m_compositor->showsCards = false;
        emit m_compositor->changed();
        // Removal is waited for, as the item may be deleted only once the event loop runs.
        // Creation, in the checks without a retry, must have happened by the time the signal
        // returns.
        QTRY_VERIFY(!editor());
        m_compositor->showsCards = true;
        emit m_compositor->changed();
        QVERIFY(editor());
        m_overlay->setPanel(std::nullopt);
        QTRY_VERIFY(!editor());
    }

    void dragCommitsOnce()
    {
        // The scale of 1.25 is not 1, so the commit below shows that a plain move hands back the
        // scale the page reported.
        m_overlay->setPanel(pagePanel, 1.25);
        QQuickItem *box = panelBox();
        QCOMPARE(QRectF(box->x(), box->y(), box->width(), box->height()), QRectF(400, 50, 200, 150));

        drag(QPoint(500, 125), QPoint(-40, 0));
        QCOMPARE(m_overlay->places.size(), 1);
        // A place is the panel's centre as a fraction of the pane: the centre moves from 500 to
        // 460, and 460 / 640 = 0.71875.
        QCOMPARE(m_overlay->places[0].cx, 0.71875);
        QCOMPARE(m_overlay->places[0].cy, 125.0 / 360);
        QCOMPARE(m_overlay->places[0].scale, 1.25);
        QCOMPARE(m_overlay->resets, 0);
        // Dropped there until the page answers or 1.5 s pass.
        QCOMPARE(box->x(), 360.0);
        // Well short of the 1.5 s, so a box that sprang back too early would be caught here. With
        // no answer from the page it then returns to 400, and that return must not commit again.
        QTest::qWait(300);
        QCOMPARE(box->x(), 360.0);
        QTRY_COMPARE(box->x(), 400.0);
        QCOMPARE(m_overlay->places.size(), 1);
    }

    void pageAnswerEndsTheDrop()
    {
        m_overlay->setPanel(pagePanel);
        QQuickItem *box = panelBox();
        drag(QPoint(500, 125), QPoint(-40, 0));
        QCOMPARE(box->x(), 360.0);
        // 720 on the page is 360 in the pane, just where the box was dropped, so the answer causes
        // no jump.
        m_overlay->setPanel(QRectF(720, 100, 400, 300));
        QCOMPARE(box->x(), 360.0); // the page's new place, at once
        // A second, different place shows that the drop has let go: the box follows to 600 / 2 =
        // 300 at once, without waiting out the 1.5 s.
        m_overlay->setPanel(QRectF(600, 100, 400, 300));
        QCOMPARE(box->x(), 300.0);
    }

    void knobResizes()
    {
        m_overlay->setPanel(pagePanel);
        QQuickItem *box = panelBox();
        // The pointer on the box shows the knob at its bottom-right corner.
        QTest::mouseMove(m_window.get(), QPoint(500, 125));
        QTRY_VERIFY(item("knobCircle")->isVisible());
        // The press lands one point inside the box's corner at (600, 200). The width grows by the
        // 30 points across, 200 to 230, which is a scale of 1.15; the height follows in
        // proportion, 150 * 1.15 = 172.5, not by the 10 points down.
        drag(QPoint(599, 199), QPoint(30, 10));
        QCOMPARE(m_overlay->places.size(), 1);
        QCOMPARE(m_overlay->places[0].scale, 1.15);
        QCOMPARE(box->width(), 230.0);
        QCOMPARE(box->height(), 172.5);
    }

    void doubleClickOnlyResets()
    {
        m_overlay->setPanel(pagePanel);
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 125));
        QTRY_COMPARE(m_overlay->resets, 1);
        // The presses that make up a double click must not count as a drag that ended where it
        // began.
        QCOMPARE(m_overlay->places.size(), 0);
        QCOMPARE(panelBox()->x(), 400.0);
    }

    void menuOnlyResets()
    {
        m_overlay->setPanel(pagePanel);
        QTest::mouseClick(m_window.get(), Qt::RightButton, Qt::NoModifier, QPoint(500, 125));
        // Found through the object tree, which holds the item even while the menu is closed and
        // not on screen.
        QObject *menuItem = m_pane->findChild<QObject *>(QStringLiteral("resetMenuItem"));
        QVERIFY(menuItem);
        QCOMPARE(menuItem->property("text").toString(), QStringLiteral("Put it back in the default spot"));
        auto *menuItemView = qobject_cast<QQuickItem *>(menuItem);
        QVERIFY(menuItemView);
        QTRY_VERIFY(menuItemView->isVisible());
        // The menu sits where it was opened, so the click point is worked out in window
        // coordinates, and only after the item is visible and has its place.
        const QPointF at = menuItemView->mapToScene(QPointF(menuItemView->width() / 2, menuItemView->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QTRY_COMPARE(m_overlay->resets, 1);
        QCOMPARE(m_overlay->places.size(), 0);
    }

    // Tab reaches the panel, with its ring; each arrow moves it a step (8 pane points,
    // 16 of the page's), Shift with an arrow resizes it from its top-left corner, and
    // each press commits as a finished drag does.
    void keysMoveAndResize_data()
    {
        // The box is expected in pane points. A resize changes the scale by the same ratio as the
        // width: 208 / 200 * 1.25 = 1.3.
        QTest::addColumn<QList<QKeyCombination>>("keys");
        QTest::addColumn<QRectF>("shown");
        QTest::addColumn<double>("scale");
        const Qt::KeyboardModifier shift = Qt::ShiftModifier;
        QTest::addRow("Right") << QList{QKeyCombination(Qt::Key_Right)} << QRectF(408, 50, 200, 150) << 1.25;
        QTest::addRow("Left") << QList{QKeyCombination(Qt::Key_Left)} << QRectF(392, 50, 200, 150) << 1.25;
        QTest::addRow("Up") << QList{QKeyCombination(Qt::Key_Up)} << QRectF(400, 42, 200, 150) << 1.25;
        QTest::addRow("Down") << QList{QKeyCombination(Qt::Key_Down)} << QRectF(400, 58, 200, 150) << 1.25;
        QTest::addRow("Shift+Right") << QList{shift | Qt::Key_Right} << QRectF(400, 50, 208, 156) << 1.3;
        QTest::addRow("Shift+Down") << QList{shift | Qt::Key_Down} << QRectF(400, 50, 208, 156) << 1.3;
        QTest::addRow("Shift+Left") << QList{shift | Qt::Key_Left} << QRectF(400, 50, 192, 144) << 1.2;
        QTest::addRow("Shift+Up") << QList{shift | Qt::Key_Up} << QRectF(400, 50, 192, 144) << 1.2;
        // A press before the page has answered the last goes on from where the box shows.
        QTest::addRow("Right, Down, Shift+Right")
            << QList{QKeyCombination(Qt::Key_Right), QKeyCombination(Qt::Key_Down), shift | Qt::Key_Right}
            << QRectF(408, 58, 208, 156) << 1.3;
        // The drag's own floor: never below 0.35 of the panel the page reported, and
        // the next step up starts from there.
        QTest::addRow("Shift+Left to the floor")
            << QList<QKeyCombination>(20, shift | Qt::Key_Left) << QRectF(400, 50, 70, 52.5) << 0.4375;
        // Twenty steps of 8 would take the width from 200 to 40, but it stops at 0.35 * 200 = 70.
        // One step up gives 78, not 48, so presses past the floor leave no debt; the scale is 78 /
        // 200 * 1.25 = 0.4875.
        QTest::addRow("the floor, then Shift+Right")
            << QList<QKeyCombination>(20, shift | Qt::Key_Left) + QList{shift | Qt::Key_Right}
            << QRectF(400, 50, 78, 58.5) << 0.4875;
    }

    void keysMoveAndResize()
    {
        QFETCH(QList<QKeyCombination>, keys);
        QFETCH(QRectF, shown);
        QFETCH(double, scale);
        m_overlay->setPanel(pagePanel, 1.25);
        QQuickItem *box = tabToPanel();
        // A failed check inside the helper returns only from the helper, so the test has to stop
        // itself here.
        if (QTest::currentTestFailed())
            return;
        for (const QKeyCombination key : keys)
            QTest::keyClick(m_window.get(), key.key(), key.keyboardModifiers());
        QCOMPARE(QRectF(box->x(), box->y(), box->width(), box->height()), shown);
        // One commit for each press, including those that no longer change the box because it is
        // at the floor.
        QCOMPARE(m_overlay->places.size(), keys.size());
        // The centre moves on a resize too, since the top-left corner is what stays put:
        // Shift+Right makes it 400 + 208 / 2 = 504, so cx is 504 / 640.
        QCOMPARE(m_overlay->places.last().cx, shown.center().x() / paneSize.width());
        QCOMPARE(m_overlay->places.last().cy, shown.center().y() / paneSize.height());
        QCOMPARE(m_overlay->places.last().scale, scale);
        QCOMPARE(m_overlay->resets, 0);
        QVERIFY(box->hasActiveFocus());
        // The page's answer takes over, as after a drag.
        m_overlay->setPanel(QRectF(shown.x() * 2, shown.y() * 2, shown.width() * 2, shown.height() * 2));
        QCOMPARE(QRectF(box->x(), box->y(), box->width(), box->height()), shown);
    }

    // A held arrow moves the box with each repeat and places the panel once, as it
    // comes up, as a drag places it once it ends.
    void aHeldKeyPlacesOnce()
    {
        m_overlay->setPanel(pagePanel);
        QQuickItem *box = tabToPanel();
        if (QTest::currentTestFailed())
            return;
        // The last argument marks an auto-repeat. A held key arrives as one real press, then pairs
        // of repeated release and press, then one real release.
        QTest::simulateEvent(m_window.get(), true, Qt::Key_Left, Qt::NoModifier, QString(), false);
        for (int repeat = 0; repeat < 3; ++repeat) {
            QTest::simulateEvent(m_window.get(), false, Qt::Key_Left, Qt::NoModifier, QString(), true);
            QTest::simulateEvent(m_window.get(), true, Qt::Key_Left, Qt::NoModifier, QString(), true);
        }
        // One real press and three repeats make four steps of 8, so 400 - 32 = 368. The repeated
        // releases must not have placed anything yet.
        QCOMPARE(box->x(), 368.0);
        QCOMPARE(m_overlay->places.size(), 0);
        QTest::simulateEvent(m_window.get(), false, Qt::Key_Left, Qt::NoModifier, QString(), false);
        QCOMPARE(m_overlay->places.size(), 1);
        // The centre of the box at its final position: 368 + 100 = 468.
        QCOMPARE(m_overlay->places[0].cx, 468.0 / 640);
    }

    // The Menu key or Shift+F10 opens the panel's menu with its item ready for Return,
    // which only resets; the focus comes back to the panel.
    void keysOpenTheMenu_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::addRow("Menu") << QKeyCombination(Qt::Key_Menu);
        QTest::addRow("Shift+F10") << (Qt::ShiftModifier | Qt::Key_F10);
    }

    void keysOpenTheMenu()
    {
        QFETCH(QKeyCombination, key);
        m_overlay->setPanel(pagePanel);
        QQuickItem *box = tabToPanel();
        if (QTest::currentTestFailed())
            return;
        QObject *menu = m_pane->findChild<QObject *>(QStringLiteral("panelMenu"));
        QVERIFY(menu);
        QTest::keyClick(m_window.get(), key.key(), key.keyboardModifiers());
        // Return is sent only once the menu is fully open, so that it reaches the menu's item and
        // not the panel.
        QTRY_VERIFY(menu->property("opened").toBool());
        // Its words whole, not cut short by the menu's width.
        auto *item = m_pane->findChild<QQuickItem *>(QStringLiteral("resetMenuItem"));
        QVERIFY(item);
        QVERIFY2(item->width() >= item->implicitWidth(),
                 qPrintable(QStringLiteral("%1 < %2").arg(item->width()).arg(item->implicitWidth())));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_COMPARE(m_overlay->resets, 1);
        // The menu has to be gone before the focus check below, as the panel gets the focus back
        // when it closes.
        QTRY_VERIFY(!menu->property("visible").toBool());
        QCOMPARE(m_overlay->places.size(), 0);
        QTRY_VERIFY(box->hasActiveFocus());
        QVERIFY(TabWalk::ringShown(box));
    }

private:
    // Tab from the window's start to the panel's box, which shows its ring.
    QQuickItem *tabToPanel()
    {
        // Key events and active focus need an active window, which being exposed does not
        // guarantee.
        m_window->requestActivate();
        if (!QTest::qWaitForWindowActive(m_window.get()))
            qFatal("the window never became active");
        QQuickItem *box = panelBox();
        // QVERIFY returns without a value, which a function returning a pointer cannot do, so the
        // checks sit in a lambda. On failure only the lambda ends, and callers must ask
        // currentTestFailed().
        [&] {
            // No ring before Tab, so that the ring seen afterwards is known to come from the
            // keyboard focus.
            QVERIFY(!TabWalk::ringShown(box));
            QTest::keyClick(m_window.get(), Qt::Key_Tab);
            QVERIFY2(box->hasActiveFocus(), qPrintable(TabWalk::label(m_window->activeFocusItem())));
            QVERIFY(TabWalk::ringShown(box));
        }();
        return box;
    }

    // Finds an item by its object name at any depth below the pane. It aborts the run when there
    // is none, so callers may use the result without a check.
    QQuickItem *item(const char *name)
    {
        auto *found = m_pane->findChild<QQuickItem *>(QLatin1String(name));
        if (!found)
            qFatal("no item %s", name);
        return found;
    }
    // May return null, which the tests use to tell that the editor is absent; panelBox() aborts
    // instead, so the panel must be set before it is called.
    QQuickItem *editor() { return m_pane->findChild<QQuickItem *>(QStringLiteral("panelEditor")); }
    QQuickItem *panelBox()
    {
        QQuickItem *found = editor() ? editor()->findChild<QQuickItem *>(QStringLiteral("panelBox")) : nullptr;
        if (!found)
            qFatal("no panel box");
        return found;
    }

    // A left-button drag in small steps, as a hand would make it.
    void drag(QPoint from, QPoint by)
    {
        QTest::mouseMove(m_window.get(), from);
        QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, from);
        // Ten moves, each a tenth of the way: for (-40, 0) the pointer goes 4 points at a time.
        // The last one lands on the release point, so the release itself adds no movement.
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(m_window.get(), from + by * step / 10, 5);
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, from + by, 5);
    }

    std::unique_ptr<StandInCompositor> m_compositor;
    std::unique_ptr<StandInOverlay> m_overlay;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Owned by the fixture despite being a plain pointer; deleted and set to null in cleanup().
    QQuickItem *m_pane = nullptr;
    QStringList m_warnings;
};

// The class is declared in a source file with Q_OBJECT, so the moc output for it has to be
// included below, after the class is complete.
QTEST_MAIN(TestPreviewPane)
#include "tst_preview_pane.moc"
#include "moc_PreviewStandIns.cpp"
