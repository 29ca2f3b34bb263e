// The preview window offscreen, through its controller: open and closed as the
// window comes and goes, one window kept at its geometry, the height following
// the width and the notice.
#include "PreviewStandIns.h"

#include "camera/PreviewWindow.h"
#include "camera/PreviewWindowLayout.h"
#include "design/Design.h"
#include "platform/base/Preferences.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CameraPlugin)

class TestPreviewWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(Design::loadFonts());
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        m_prefs = Preferences::inMemory();
        m_compositor = std::make_unique<StandInCompositor>();
        m_overlay = std::make_unique<StandInOverlay>();
        m_preview = std::make_unique<PreviewWindow>(*m_prefs);
        m_preview->setSources(m_compositor.get(), m_overlay.get());
        m_opens.clear();
        m_preview->onOpenChanged = [this](bool open) { m_opens.append(open); };
    }

    void cleanup() { m_preview.reset(); }

    void openAndClosed()
    {
        QCOMPARE(PreviewWindow::shared(), m_preview.get());
        QVERIFY(!m_preview->window());
        m_preview->show();
        QQuickWindow *window = m_preview->window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(), QStringLiteral("Preview"));
        QTRY_COMPARE(m_opens, QList<bool>{true});
        const QRect placed = window->geometry();

        window->close();
        QTRY_COMPARE(m_opens, (QList<bool>{true, false}));
        QVERIFY(!window->isVisible());

        m_preview->show();
        QCOMPARE(m_preview->window(), window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(m_opens, (QList<bool>{true, false, true}));
        QCOMPARE(window->size(), placed.size());
        QVERIFY(near(window->position(), placed.topLeft()));

        window->showMinimized();
        QTRY_COMPARE(m_opens, (QList<bool>{true, false, true, false}));
        window->showNormal();
        QTRY_COMPARE(m_opens, (QList<bool>{true, false, true, false, true}));
    }

    void defaultPlaceIsCentred()
    {
        m_preview->show();
        QQuickWindow *window = m_preview->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect available = window->screen()->availableGeometry();
        const double width = PreviewWindowLayout::defaultWidth(QSizeF(available.size()));
        QCOMPARE(window->width(), int(width));
        QTRY_COMPARE(window->height(), int(PreviewWindowLayout::standardHeight(width)));
        QVERIFY(near(window->geometry().center(), available.center()));
        // Remembered from now on.
        QCOMPARE(m_prefs->value(QLatin1String(PreviewWindow::frameKey)).toRect(), window->geometry());
    }

    void savedFrameIsUsedAsItStands()
    {
        const QRect saved(30, 40, 896, 535);
        m_prefs->setValue(QLatin1String(PreviewWindow::frameKey), saved);
        m_preview->show();
        QQuickWindow *window = m_preview->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->geometry(), saved);
        window->setPosition(60, 70);
        QTRY_COMPARE(m_prefs->value(QLatin1String(PreviewWindow::frameKey)).toRect(), QRect(60, 70, 896, 535));
    }

    void heightFollowsTheWidth()
    {
        m_preview->show();
        QQuickWindow *window = m_preview->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Never narrower than the minimum.
        window->resize(400, 700);
        QTRY_COMPARE(window->size(), QSize(572, 353));
        window->resize(1000, 300);
        QTRY_COMPARE(window->size(), QSize(1000, int(PreviewWindowLayout::standardHeight(1000))));
        // The end of the live resize fits the height to the content: the same.
        QTRY_VERIFY(!m_preview->inLiveResize());
        QCOMPARE(window->height(), int(PreviewWindowLayout::standardHeight(1000)));
    }

    // Opening lays the window out once: it never passes through the height of
    // content not yet laid out (a window system without a window manager shows
    // such a passing height as a black window).
    void opensAtItsHeightAtOnce()
    {
        const QRect saved(30, 40, 1010, int(PreviewWindowLayout::standardHeight(1010)));
        m_prefs->setValue(QLatin1String(PreviewWindow::frameKey), saved);
        QStringList heights;
        m_preview->show();
        QQuickWindow *window = m_preview->window();
        connect(window, &QWindow::heightChanged, this, [&](int height) { heights.append(QString::number(height)); });
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(300);
        QVERIFY2(heights.isEmpty(), qPrintable(heights.join(QLatin1Char(' '))));
        QCOMPARE(window->height(), saved.height());
    }

    void noticeMakesItTaller()
    {
        m_preview->show();
        QQuickWindow *window = m_preview->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(!m_preview->inLiveResize());
        const QRect before = window->geometry();
        auto *notice = window->findChild<QQuickItem *>(QStringLiteral("notice"));
        QVERIFY(notice);
        QVERIFY(!notice->isVisible());

        m_overlay->stage.setStatus(OverlayStage::Status::failed(QStringLiteral("Cards failed to load")));
        QVERIFY(notice->isVisible());
        // Taller by the notice and the spacing above it (within the rounding to whole points).
        const double extra = PreviewWindowLayout::contentSpacing() + notice->height();
        QTRY_VERIFY(std::abs(window->height() - before.height() - extra) <= 1);
        QCOMPARE(window->y(), before.y());
        QVERIFY(std::abs(m_preview->below() - extra) <= 1);
        auto *detail = window->findChild<QQuickItem *>(QStringLiteral("noticeDetail"));
        QCOMPARE(detail->property("text").toString(), QStringLiteral("Check for Card Updates in the Camera menu."));

        m_overlay->stage.setStatus(OverlayStage::Status::live(QStringLiteral("1")));
        QTRY_COMPARE(window->height(), before.height());
        QCOMPARE(window->y(), before.y());
    }

    // A live meeting whose camera no call app can list yet: the notice says what
    // the camera waits for, as a title and a wrapped detail, and the window
    // holds it whole; once the module is loaded it asks for the camera to be
    // chosen again.
    void noticeWithoutTheCameraModule()
    {
        m_preview->setMeetingOpen(true);
        m_compositor->inUse = false;
        emit m_compositor->changed();
        m_preview->setCameraModule(PreviewNotice::Module::load);
        m_preview->show();
        QQuickWindow *window = m_preview->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *notice = window->findChild<QQuickItem *>(QStringLiteral("notice"));
        auto *title = window->findChild<QQuickItem *>(QStringLiteral("noticeTitle"));
        auto *detail = window->findChild<QQuickItem *>(QStringLiteral("noticeDetail"));
        QVERIFY(notice && title && detail);
        QVERIFY(notice->isVisible());
        QCOMPARE(title->property("text").toString(), QStringLiteral("Call apps can't see Quillo"));
        QCOMPARE(detail->property("text").toString(),
                 QStringLiteral("They will once an administrator loads the camera module: Settings shows how, under "
                                "Quillo camera. Until then, nobody in the call sees your cards."));
        const double extra = PreviewWindowLayout::contentSpacing() + notice->height();
        QTRY_VERIFY(std::abs(window->height() - PreviewWindowLayout::standardHeight(window->width()) - extra) <= 1);
        QVERIFY(detail->mapToItem(notice, QPointF(0, detail->height())).y() <= notice->height());

        m_preview->setCameraModule(PreviewNotice::Module::noNeed);
        QCOMPARE(title->property("text").toString(), QStringLiteral("Your call can't see Quillo"));
    }

private:
    // The offscreen platform shifts a shown window by its emulated frame.
    static bool near(QPoint a, QPoint b) { return (a - b).manhattanLength() <= 4; }

    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<StandInCompositor> m_compositor;
    std::unique_ptr<StandInOverlay> m_overlay;
    std::unique_ptr<PreviewWindow> m_preview;
    QList<bool> m_opens;
};

QTEST_MAIN(TestPreviewWindow)
#include "tst_preview_window.moc"
#include "moc_PreviewStandIns.cpp"
