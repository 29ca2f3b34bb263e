// The card page's view is never on screen: under X11 (a private Xvfb) no window
// of this process is ever mapped, offscreen no window is shown, and in both the
// page keeps painting frames, into its drawing widget only.
#include "overlay/BundleFixture.h"
#include "overlay/BundleStore.h"
#include "overlay/OverlayHost.h"
#include "core/SessionLog.h"
#include "platform/base/Preferences.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QQuickWidget>
#include <QSet>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

class QOpenGLContext;
// Qt's own, exported without a public header.
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();

using Status = OverlayHost::Status;
using Files = BundleFixture::Files;

namespace {

// The private X server of an X11 run, started before the application object.
QProcess *xServer = nullptr;

// Starts "Xvfb" on a display of its own choosing; false when there is none.
bool startXServer()
{
    const QString binary = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (binary.isEmpty())
        return false;
    xServer = new QProcess;
    // -displayfd 1: the server writes the display number it took to its output.
    xServer->start(binary, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1920x1080x24")});
    if (!xServer->waitForStarted(TestSupport::hangMs))
        return false;
    QByteArray number;
    while (!number.contains('\n') && xServer->waitForReadyRead(TestSupport::hangMs))
        number += xServer->readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty())
        return false;
    qputenv("DISPLAY", ":" + number);
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

// The top-level windows of the X server with their map state; all of them are
// this process's, as nothing else talks to the private server.
QStringList mappedXWindows()
{
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    tree.waitForFinished(TestSupport::hangMs);
    const QString text = QString::fromLocal8Bit(tree.readAllStandardOutput());
    QStringList mapped;
    static const QRegularExpression id(QStringLiteral("^\\s+(0x[0-9a-f]+) "), QRegularExpression::MultilineOption);
    for (auto match = id.globalMatch(text); match.hasNext();) {
        const QString window = match.next().captured(1);
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        info.waitForFinished(TestSupport::hangMs);
        const QString details = QString::fromLocal8Bit(info.readAllStandardOutput());
        if (!details.contains(QLatin1String("Map State: IsUnMapped")))
            mapped.append(details.simplified());
    }
    return mapped;
}

QByteArray fixturePage()
{
    QFile file(QStringLiteral(KESTRO_OVERLAY_FIXTURES "/page.html"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fixture page installed as bundle 1.0 in a store of its own.
struct InstalledPage
{
    BundleFixture fx;
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<Preferences> prefs = Preferences::inMemory();
    SessionLog sessionLog{dir.filePath(QStringLiteral("sessions")), &clock};
    BundleStore store{options()};

    InstalledPage()
    {
        const Files files{{QStringLiteral("index.html"), fixturePage()}};
        fx.writeInstalled(store.bundlesDir(), QStringLiteral("1.0"),
                          BundleFixture::manifest(QStringLiteral("1.0"), 1, files), files);
    }

    BundleStore::Options options()
    {
        BundleStore::Options options;
        options.dataRoot = dir.filePath(QStringLiteral("data"));
        options.starterDir = QString();
        options.trust = fx.trust();
        return options;
    }
};

// Counts the paint events that reach a widget.
struct PaintCounter : QObject
{
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The page's drawing widget: the one quick widget shown.
QQuickWidget *pageWidget()
{
    QQuickWidget *quick = nullptr;
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *found = qobject_cast<QQuickWidget *>(widget); found && found->isVisible())
            quick = found;
    }
    return quick;
}

// The fixture page live in a host drawn in software, with its latest read.
struct SoftwarePage
{
    // Renders of the page's drawing widget once countRenders() has found it;
    // first, so it outlives the page that draws.
    int renders = 0;
    InstalledPage page;
    OverlayHost host{page.store, page.sessionLog, *page.prefs, &page.clock};
    std::optional<QImage> latest;

    // True once the page is live.
    bool start()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        host.setFrameConsumer([this](const std::optional<QImage> &frame) { latest = frame; });
        host.start(QUrl(QStringLiteral("https://api.example/")), QStringLiteral("t"));
        return TestSupport::waitUntil([&] { return host.stage().status() == Status::live(QStringLiteral("1.0")); });
    }

    // The page's drawing widget, its renders counted from now on.
    QQuickWidget *countRenders()
    {
        QQuickWidget *quick = pageWidget();
        if (quick) {
            QObject::connect(
                quick->quickWindow(), &QQuickWindow::afterRendering, quick, [this] { ++renders; }, Qt::DirectConnection);
        }
        return quick;
    }

    // Live, a translucent green page read once, its renders counted and settled
    // (none for half a second): its drawing widget; none if any step didn't come.
    QQuickWidget *settledGreen();

    // The page painted `colour`, read on the tap's ticks until its middle pixel
    // passes `seen`.
    bool paintAndRead(const char *colour, const std::function<bool(QRgb)> &seen)
    {
        host.control(QStringLiteral("paint"), QString::fromLatin1(colour));
        return TestSupport::waitUntil([&] {
            page.clock.advance(0.125);
            return latest && seen(latest->pixel(640, 360));
        });
    }
};

// Waits until the page has rendered nothing for half a second; `renders`
// counts its renders.
bool settles(const int &renders)
{
    return TestSupport::waitUntil([&] {
        const int before = renders;
        TestSupport::waitUntil([] { return false; }, 500);
        return renders == before;
    });
}

QQuickWidget *SoftwarePage::settledGreen()
{
    if (!start() || !paintAndRead("rgba(0, 128, 0, 0.5)", [](QRgb pixel) { return qGreen(pixel) > 40; }))
        return nullptr;
    latest.reset();
    QQuickWidget *quick = countRenders();
    return quick && settles(renders) ? quick : nullptr;
}

} // namespace

// Reads the page back as the frame tap's ticks do.
struct OverlayTestAccess
{
    static QImage grab(OverlayHost &host) { return host.m_frames.grabPage(); }
};

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void viewIsNeverShownAndKeepsPainting()
    {
        const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
        if (qEnvironmentVariableIsSet("KESTRO_TEST_X11") && !x11)
            QSKIP("Xvfb is not installed");
        if (x11 && QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
            QSKIP("xwininfo is not installed");

        InstalledPage page;
        ManualClock &clock = page.clock;
        // The application object made no GL context: the GL driver loads beside
        // the window, not before it. The engine's shared one comes with the page.
        QVERIFY(!qt_gl_global_share_context());
        OverlayHost host(page.store, page.sessionLog, *page.prefs, &clock);
        QList<std::optional<QImage>> frames;
        host.setFrameConsumer([&](const std::optional<QImage> &frame) { frames.append(frame); });
        host.start(QUrl(QStringLiteral("https://api.example/")), QStringLiteral("t"));
        QVERIFY(TestSupport::waitUntil([&] { return host.stage().status() == Status::live(QStringLiteral("1.0")); }));
        QVERIFY(qt_gl_global_share_context());
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));

        // The page paints: a change reaches the consumer as a frame.
        host.control(QStringLiteral("paint"), QStringLiteral("rgba(0, 128, 0, 0.5)"));
        QVERIFY(TestSupport::waitUntil([&] {
            clock.advance(0.125);
            return !frames.isEmpty() && frames.last() && qGreen(frames.last()->pixel(640, 360)) > 40;
        }));
        QCOMPARE(frames.last()->size(), QSize(1280, 720));

        const auto neverShown = [&] {
            const QWindowList windows = QGuiApplication::topLevelWindows();
            for (QWindow *window : windows)
                QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
            if (x11)
                QCOMPARE(mappedXWindows(), QStringList());
        };
        neverShown();

        // A renderer that starts again brings a new drawing widget into the view.
        const QList<pid_t> renderers = webEngineRenderers();
        QVERIFY(!renderers.isEmpty());
        for (pid_t pid : renderers)
            ::kill(pid, SIGKILL);
        QVERIFY(TestSupport::waitUntil([&] { return host.stage().status() == Status::starting(); }));
        QVERIFY(TestSupport::waitUntil([&] { return host.stage().status() == Status::live(QStringLiteral("1.0")); }));
        TestSupport::waitUntil([] { return false; }, 300);
        neverShown();
        frames.clear();
        host.control(QStringLiteral("paint"), QStringLiteral("rgba(0, 0, 128, 0.5)"));
        QVERIFY(TestSupport::waitUntil([&] {
            clock.advance(0.125);
            return !frames.isEmpty() && frames.last() && qBlue(frames.last()->pixel(640, 360)) > 40;
        }));
    }

    // Drawn in software, the page is read back as the widget last painted
    // it, without rendering it again, the same as its framebuffer; into a
    // picture used again once nobody holds it, rather than fresh memory for
    // each read.
    void softwarePageIsReadWithoutRenderingAgain()
    {
        SoftwarePage live;
        OverlayHost &host = live.host;
        QQuickWidget *quick = live.settledGreen();
        QVERIFY(quick);
        if (quick->quickWindow()->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
            QSKIP("the page draws through OpenGL on this platform whatever the default");
        const int &renders = live.renders;
        const int settled = renders;
        QImage first = OverlayTestAccess::grab(host);
        const QImage second = OverlayTestAccess::grab(host);
        const uchar *firstMemory = first.constBits();
        QVERIFY(second.constBits() != firstMemory);
        QCOMPARE(second, first);
        first = QImage();
        const QImage third = OverlayTestAccess::grab(host);
        QCOMPARE(third.constBits(), firstMemory);
        QCOMPARE(renders, settled);
        // The page as the framebuffer has it, alpha and all.
        QCOMPARE(third, quick->grabFramebuffer().convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QVERIFY(qAlpha(third.pixel(640, 360)) < 255);
    }

    // A picture the page is read into again holds the page alone: nothing of
    // the page it held before shows under a translucent one, and it is the
    // framebuffer's picture to the byte.
    void pictureReadAgainHoldsThePageAlone()
    {
        SoftwarePage live;
        OverlayHost &host = live.host;
        QQuickWidget *quick = live.settledGreen();
        QVERIFY(quick);
        if (quick->quickWindow()->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
            QSKIP("the page draws through OpenGL on this platform whatever the default");
        const int &renders = live.renders;
        // Every picture the tap keeps holds the green page.
        QList<QImage> green;
        QSet<const uchar *> memory;
        QSet<qint64> keys;
        for (int i = 0; i < 3; ++i) {
            green.append(OverlayTestAccess::grab(host));
            memory.insert(green.last().constBits());
            keys.insert(green.last().cacheKey());
            QVERIFY(qGreen(green.last().pixel(640, 360)) > 40);
        }
        QCOMPARE(memory.size(), 3);
        green.clear();

        const int before = renders;
        host.control(QStringLiteral("paint"), QStringLiteral("rgba(0, 0, 128, 0.5)"));
        QVERIFY(TestSupport::waitUntil([&] { return renders > before; }));
        QVERIFY(settles(renders));
        const QImage blue = OverlayTestAccess::grab(host);
        QVERIFY(memory.contains(blue.constBits()));
        // Another picture to whoever kept the key of the one before.
        QVERIFY(!keys.contains(blue.cacheKey()));
        QVERIFY(qBlue(blue.pixel(640, 360)) > 40);
        QCOMPARE(qGreen(blue.pixel(640, 360)), 0);
        QVERIFY(qAbs(qAlpha(blue.pixel(640, 360)) - 128) <= 1);
        QCOMPARE(blue, quick->grabFramebuffer().convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // The engine makes the drawing widget's clear colour the background the
    // page reports, at times once only: a page whose translucent background
    // was green and is now blue is read as the blue alone, not laid over the
    // green.
    void pageIsReadWithNothingLaidUnderIt()
    {
        SoftwarePage live;
        const std::optional<QImage> &latest = live.latest;
        QVERIFY(live.start());
        QVERIFY(live.paintAndRead("rgba(0, 128, 0, 0.5)", [](QRgb pixel) { return qGreen(pixel) > 40; }));
        QQuickWidget *quick = pageWidget();
        QVERIFY(quick);
        // What the engine does on hearing of the green background.
        quick->setClearColor(QColor(0, 128, 0, 128));

        QVERIFY(live.paintAndRead("rgba(0, 0, 128, 0.5)", [](QRgb pixel) { return qBlue(pixel) > 40; }));
        QCOMPARE(qGreen(latest->pixel(640, 360)), 0);
        QVERIFY(qAbs(qAlpha(latest->pixel(640, 360)) - 128) <= 1);
    }

    // Every frame the engine draws is drawn into the page's drawing widget,
    // and read from there on the tap's ticks. The view's window is never on
    // screen: painting the widget into the window's picture as well, a whole
    // page of pixels for every frame, would be work nobody sees.
    void pageIsNotPaintedIntoItsHiddenWindow()
    {
        SoftwarePage live;
        OverlayHost &host = live.host;
        ManualClock &clock = live.page.clock;
        std::optional<QImage> &latest = live.latest;
        QVERIFY(live.start());
        QQuickWidget *quick = live.countRenders();
        QVERIFY(quick);
        const int &renders = live.renders;
        // The tap reads the page once and follows its drawing widget.
        clock.advance(0.125);
        QVERIFY(TestSupport::waitUntil([&] { return renders > 0 && latest.has_value(); }));
        latest.reset();
        PaintCounter paints;
        quick->installEventFilter(&paints);

        // The page changes and the engine draws it; no tick reads it.
        for (const char *colour : {"rgba(0, 128, 0, 0.5)", "rgba(128, 0, 0, 0.5)", "rgba(0, 0, 128, 0.5)"}) {
            const int before = renders;
            host.control(QStringLiteral("paint"), QString::fromLatin1(colour));
            QVERIFY(TestSupport::waitUntil([&] { return renders > before; }));
        }
        // The page settles (no render for half a second): the last change is
        // drawn, and whatever the window would do with the frames is done.
        QVERIFY(settles(renders));
        QCOMPARE(paints.count, 0);

        // A tick reads the page: through OpenGL from the widget's framebuffer;
        // drawn in software, the last frame, through the widget once.
        clock.advance(0.125);
        QVERIFY(TestSupport::waitUntil([&] { return latest.has_value(); }));
        if (quick->quickWindow()->rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
            QCOMPARE(paints.count, 0);
            return;
        }
        QCOMPARE(paints.count, 1);
        QVERIFY(qBlue(latest->pixel(640, 360)) > 40);
        QCOMPARE(qGreen(latest->pixel(640, 360)), 0);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("KESTRO_TEST_X11") && !startXServer())
        std::fprintf(stderr, "no X server could be started; the X11 case is skipped\n");
    OverlayHost::prepareProcess();
    int status = 0;
    {
        QApplication app(argc, argv);
        TestWindow test;
        status = QTest::qExec(&test, argc, argv);
    }
    if (xServer) {
        xServer->terminate();
        xServer->waitForFinished(TestSupport::hangMs);
        delete xServer;
    }
    return status;
}

#include "tst_window.moc"
