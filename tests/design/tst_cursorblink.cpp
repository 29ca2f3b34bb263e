// The text cursor blinks after input and holds still once nobody types: a still
// window must not redraw for a blinking cursor.
#include "design/CursorBlink.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// The flash time lives in the application-wide style hints, so the tests share it as well as the
// QML engine; each test builds its own window and its own CursorBlink.
class TestCursorBlink : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test and every data row, which undoes a flash time of 0 left
    // by the test before.
    void init() { QGuiApplication::styleHints()->setCursorFlashTime(1000); }

    void settlesAndWakesOnInput_data()
    {
        QTest::addColumn<int>("input");
        QTest::newRow("key press") << int(QEvent::KeyPress);
        QTest::newRow("mouse press") << int(QEvent::MouseButtonPress);
        // No event type is -1, so this row falls to the last branch, which moves the focus without
        // a key or a click.
        QTest::newRow("focus moves") << -1;
    }
    void settlesAndWakesOnInput()
    {
        QFETCH(int, input);
        auto window = fieldWindow();
        CursorBlink blink(150ms);
        QVERIFY(blink.isBlinking());
        QTRY_VERIFY(!blink.isBlinking());
        // Settling shows outside the object as a flash time of 0, which Qt's text items read as a
        // steady cursor.
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);

        // The click at (5, 5) lands in the field that already has the focus, so the press alone
        // must wake the cursor.
        if (input == int(QEvent::KeyPress))
            QTest::keyClick(window.get(), Qt::Key_A);
        else if (input == int(QEvent::MouseButtonPress))
            QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(5, 5));
        else
            window->contentItem()->childItems().last()->forceActiveFocus();
        // Checked without waiting: the input must restart the blinking while it is being
        // delivered.
        QVERIFY(blink.isBlinking());
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 1000);
        QTRY_VERIFY(!blink.isBlinking());
    }

    void aStillFieldDrawsNothing()
    {
        auto window = fieldWindow();
        int frames = 0;
        connect(window.get(), &QQuickWindow::frameSwapped, this, [&frames] { ++frames; });
        CursorBlink blink(100ms);
        QTRY_VERIFY(!blink.isBlinking());
        QTest::qWait(600); // the frame that shows the cursor steadily, on a busy machine too
        // Frames drawn while settling do not count. The 1200 ms that follow exceed a full flash
        // cycle of 1000 ms, so a cursor still blinking would show up as a frame.
        frames = 0;
        QTest::qWait(1200);
        QCOMPARE(frames, 0);

        // Typing draws, and the cursor blinks again.
        QTest::keyClick(window.get(), Qt::Key_B);
        QTRY_VERIFY(frames > 0);
    }

    void restoresTheFlashTimeWhenDestroyed()
    {
        {
            CursorBlink blink(50ms);
            // Waiting until the flash time is 0 makes sure that the 1000 read below was put back
            // by the destructor.
            QTRY_VERIFY(!blink.isBlinking());
        }
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 1000);
    }

    void leavesAPlatformThatDoesNotBlinkAlone()
    {
        // Must come before the CursorBlink is built, so that it finds a platform without blinking.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        auto window = fieldWindow();
        CursorBlink blink(50ms);
        QTest::keyClick(window.get(), Qt::Key_A);
        QTest::qWait(100);
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    }

private:
    // The caller owns the window. Its first item has the focus on return, so focusing the last one
    // is a real change.
    std::unique_ptr<QQuickWindow> fieldWindow()
    {
        QQmlComponent component(&m_engine);
        component.setData(R"(
            import QtQuick
            Window {
                width: 200; height: 80; visible: true
                TextInput { width: 200; height: 30; text: "code"; focus: true }
                TextEdit { y: 40; width: 200; height: 30; text: "notes" }
            })",
                          QUrl());
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
        if (!window) {
            qWarning() << component.errors();
            return window;
        }
        window->requestActivate();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(window.get());
        window->contentItem()->childItems().first()->forceActiveFocus();
        return window;
    }

    QQmlEngine m_engine;
};

QTEST_MAIN(TestCursorBlink)
#include "tst_cursorblink.moc"
