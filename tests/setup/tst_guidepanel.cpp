// The guide panel offscreen: one panel with the first actions, its buttons
// reaching those actions, the window's flags and its place.
#include "design/Design.h"
#include "setup/GuidePanelController.h"

#include <QClipboard>
#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Drives a GuidePanelController with its QML panel and checks what a user can reach: the two
// actions handed to show(), copying, the keyboard, dragging, and the place computed for the
// window. init() gives each test its own engine and controller. A test calls show(), waits until
// the window is exposed and then sends input, since events sent earlier could miss it. The actions
// are lambdas that count into locals or close the controller. The plugin imports pull the
// statically linked QML modules into the test.
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SetupPlugin)

class TestGuidePanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(Design::loadFonts());
        // Closing the last window makes a QGuiApplication quit by default, and these tests close
        // the only window they have.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        // A QML warning, such as a failing binding, fails the test that provoked it even when its
        // own checks pass.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_controller = std::make_unique<GuidePanelController>();
        // The controller gets a bare pointer; m_engine stays the owner and has to outlive it.
        m_controller->setEngine(m_engine.get());
    }

    // Takes down in the reverse order of init(), so the controller goes while its engine still
    // exists.
    void cleanup()
    {
        m_controller.reset();
        m_engine.reset();
    }

    void secondShowKeepsTheFirstPanelAndActions()
    {
        int firstReopens = 0, firstCloses = 0, secondReopens = 0;
        m_controller->show([&] { ++firstReopens; }, [&] { ++firstCloses; });
        QQuickWindow *panel = m_controller->panel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // The second call brings its own counter, so the counts below tell which set of actions is
        // wired up.
        m_controller->show([&] { ++secondReopens; }, [] {});
        QCOMPARE(m_controller->panel(), panel);

        QMetaObject::invokeMethod(panel, "reopenClicked");
        QCOMPARE(firstReopens, 1);
        QCOMPARE(secondReopens, 0);
        QMetaObject::invokeMethod(panel, "hideClicked");
        QCOMPARE(firstCloses, 1);
    }

    // The close action runs while the panel is still emitting its signal, so the controller must
    // not destroy the window on the spot.
    void hideClosesFromInsideTheSignal()
    {
        m_controller->show([] {}, [this] { m_controller->close(); });
        // A QPointer turns null when the window is destroyed. shown() has to be false at once,
        // while the destruction may wait for the event loop.
        QPointer<QQuickWindow> panel = m_controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QMetaObject::invokeMethod(panel, "hideClicked");
        QVERIFY(!m_controller->shown());
        QTRY_VERIFY(!panel);
    }

    void closeWithoutPanelDoesNothing()
    {
        QSignalSpy changes(m_controller.get(), &GuidePanelController::shownChanged);
        m_controller->close();
        QVERIFY(!m_controller->shown());
        QCOMPARE(changes.count(), 0);
    }

    void flagsAndCopy()
    {
        m_controller->show([] {}, [] {});
        QQuickWindow *panel = m_controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        const Qt::WindowFlags flags = panel->flags();
        for (Qt::WindowType flag : {Qt::Tool, Qt::WindowStaysOnTopHint, Qt::FramelessWindowHint})
            QVERIFY(flags.testFlag(flag));
        // It takes the keyboard when clicked, not as it appears.
        QVERIFY(!flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        // Qt's platform code reads this dynamic property when it shows a window. It only holds
        // back activation on showing; WindowDoesNotAcceptFocus would also refuse the keyboard
        // after a click.
        QVERIFY(panel->property("_q_showWithoutActivating").toBool());

        auto *copy = panel->findChild<QQuickItem *>(QStringLiteral("copy2"));
        QVERIFY(copy);
        QMetaObject::invokeMethod(copy, "clicked");
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("sudo modprobe v4l2loopback card_label=Quillo exclusive_caps=1"));

        const QDir renders(QStringLiteral(KESTRO_PAGE_RENDERS));
        QVERIFY(QDir().mkpath(renders.path()));
        QVERIFY(panel->grabWindow().save(renders.filePath(QStringLiteral("guide-panel.png"))));
    }

    void hideButtonSaysWhatItDoes()
    {
        m_controller->show([] {}, [] {});
        QQuickWindow *panel = m_controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        auto *hide = panel->findChild<QQuickItem *>(QStringLiteral("hideGuide"));
        QVERIFY(hide);
        // Mouse events take window coordinates, so the button's centre is mapped to the scene
        // first.
        QTest::mouseMove(panel, hide->mapToScene(QPointF(hide->width() / 2, hide->height() / 2)).toPoint());
        QQuickItem *tooltip = nullptr;
        for (QQuickItem *child : hide->childItems()) {
            // The tooltip is recognised by having a `bubble` property, not by an object name.
            if (child->property("bubble").isValid())
                tooltip = child;
        }
        QVERIFY(tooltip);
        QTRY_VERIFY(tooltip->property("shown").toBool());
        auto *bubble = qvariant_cast<QQuickItem *>(tooltip->property("bubble"));
        QCOMPARE(bubble->property("text").toString(), QStringLiteral("Hide this guide"));
        QTest::mouseMove(panel, QPoint(2, 2));
        QTRY_VERIFY(!tooltip->property("shown").toBool());
    }

    // With the panel's keyboard, Tab reaches the close control first, shows where the
    // focus is, and Space or Return hides the guide.
    void theCloseControlIsReachedByKeyboard_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addRow("Space") << Qt::Key_Space;
        QTest::addRow("Return") << Qt::Key_Return;
        // Return and the keypad's Enter are different key codes, so each needs its own row.
        QTest::addRow("Enter") << Qt::Key_Enter;
    }
    void theCloseControlIsReachedByKeyboard()
    {
        QFETCH(Qt::Key, key);
        int closes = 0, reopens = 0;
        m_controller->show([&] { ++reopens; }, [&] { ++closes; });
        QQuickWindow *panel = m_controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        panel->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        auto *hide = panel->findChild<QQuickItem *>(QStringLiteral("hideGuide"));
        QVERIFY(hide);
        auto *ring = hide->findChild<QQuickItem *>(QStringLiteral("focusRing"));
        QVERIFY(ring);
        QVERIFY(!ring->isVisible());

        QTest::keyClick(panel, Qt::Key_Tab);
        QTRY_VERIFY(hide->hasActiveFocus());
        QVERIFY(ring->isVisible());
        // Taking the focus alone must not trigger the button.
        QCOMPARE(closes, 0);
        QTest::keyClick(panel, key);
        QCOMPARE(closes, 1);
        QCOMPARE(reopens, 0);

        // Tab goes on to the Copy buttons, and the close control's ring goes.
        QTest::keyClick(panel, Qt::Key_Tab);
        QTRY_VERIFY(!hide->hasActiveFocus());
        QVERIFY(!ring->isVisible());
        QCOMPARE(panel->activeFocusItem(), panel->findChild<QQuickItem *>(QStringLiteral("copy1")));
    }

    // Pressed where nothing else takes the press, the frameless panel follows the pointer.
    void dragByTheBackground_data()
    {
        // `under` is the object name of the item pressed; empty means the bare margin.
        QTest::addColumn<QString>("under");
        QTest::addColumn<bool>("moves");
        QTest::addRow("the margin") << QString() << true;
        QTest::addRow("the note") << QStringLiteral("guideNote") << true;
        QTest::addRow("a button") << QStringLiteral("checkAgain") << false;
    }
    void dragByTheBackground()
    {
        QFETCH(QString, under);
        QFETCH(bool, moves);
        int reopens = 0;
        m_controller->show([&] { ++reopens; }, [] {});
        QQuickWindow *panel = m_controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        panel->setPosition(400, 300);
        QTRY_COMPARE(panel->position(), QPoint(400, 300));
        // Three pixels in from the left edge, halfway down.
        QPoint from(3, panel->height() / 2);
        if (!under.isEmpty()) {
            auto *item = panel->findChild<QQuickItem *>(under);
            QVERIFY(item);
            from = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        }
        const QPoint by(60, -30);
        QTest::mousePress(panel, Qt::LeftButton, {}, from);
        QTest::mouseMove(panel, from + by);
        // The window has moved under the pointer: the release lands where the press did.
        QTest::mouseRelease(panel, Qt::LeftButton, {}, moves ? from : from + by);
        if (moves) {
            // With the offset (60, -30), the window goes from (400, 300) to (460, 270).
            QTRY_COMPARE(panel->position(), QPoint(400, 300) + by);
        } else {
            // There is no event to wait for when nothing should happen, so a late move gets 50 ms
            // to show itself.
            QTest::qWait(50);
            QCOMPARE(panel->position(), QPoint(400, 300));
        }
        QCOMPARE(reopens, 0);
    }

    // The panel sits at the top right of the available area, 4 pixels in from the right edge: 1920
    // - 348 - 4 = 1568. On the second screen the area's own offset counts: 1920 + 1280 - 348 - 4 =
    // 2848. The top is the area's top, so a bar of 32 gives y = 32.
    void placement_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("place");
        QTest::addRow("screen at origin") << QRect(0, 0, 1920, 1050) << QSize(348, 400) << QPoint(1568, 0);
        QTest::addRow("below a top bar") << QRect(0, 32, 1440, 868) << QSize(300, 200) << QPoint(1136, 32);
        QTest::addRow("second screen") << QRect(1920, 0, 1280, 1024) << QSize(348, 400) << QPoint(2848, 0);
    }

    void placement()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QTEST(GuidePanelController::placement(available, size), "place");
    }

private:
    // Declared before the controller, so that it is also destroyed after it.
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<GuidePanelController> m_controller;
};

QTEST_MAIN(TestGuidePanel)
#include "tst_guidepanel.moc"
