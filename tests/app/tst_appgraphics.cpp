// The choice of the windows' renderer: a software rasteriser behind OpenGL
// means Qt Quick's software renderer, and the answer is kept per environment so
// a later start neither waits for nor loads the GL driver to decide.
#include "app/AppGraphics.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

class TestAppGraphics : public QObject
{
    Q_OBJECT

private slots:
    void softwareRasterizers_data()
    {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("software");
        QTest::addRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::addRow("softpipe") << QByteArray("softpipe") << true;
        QTest::addRow("swrast") << QByteArray("swrast") << true;
        QTest::addRow("classic") << QByteArray("Mesa X11 Software Rasterizer") << true;
        QTest::addRow("intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        QTest::addRow("amd") << QByteArray("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)") << false;
        QTest::addRow("nvidia") << QByteArray("NVIDIA GeForce RTX 3060/PCIe/SSE2") << false;
        QTest::addRow("virgl") << QByteArray("virgl (llvmpipe wrapped)") << false;
        QTest::addRow("none") << QByteArray() << false;
    }

    void softwareRasterizers()
    {
        QFETCH(QByteArray, renderer);
        QFETCH(bool, software);
        QCOMPARE(AppGraphics::isSoftwareRasterizer(renderer), software);
    }

    // What the first start finds, later starts in the same environment take
    // without asking the driver; another environment asks again.
    void answerIsKeptPerEnvironment_data()
    {
        QTest::addColumn<QByteArray>("found");
        QTest::addColumn<AppGraphics::Renderer>("renderer");
        QTest::addColumn<bool>("laterProbes"); // whether a later start still loads the driver
        QTest::addRow("software rasteriser")
            << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << AppGraphics::Renderer::software << false;
        QTest::addRow("GPU") << QByteArray("Mesa Intel(R) UHD Graphics 620") << AppGraphics::Renderer::openGL << true;
        QTest::addRow("no OpenGL") << QByteArray() << AppGraphics::Renderer::openGL << true;
    }

    void answerIsKeptPerEnvironment()
    {
        QFETCH(QByteArray, found);
        QFETCH(AppGraphics::Renderer, renderer);
        QFETCH(bool, laterProbes);
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/cache/gl-renderer");
        std::atomic<int> probes = 0;
        const auto probe = [&] {
            ++probes;
            return found;
        };
        {
            AppGraphics first(file, QStringLiteral("xcb DISPLAY=:0"), probe);
            QCOMPARE(first.renderer(), renderer);
        }
        QCOMPARE(probes.load(), 1);
        {
            AppGraphics later(file, QStringLiteral("xcb DISPLAY=:0"), probe);
            QCOMPARE(later.probing(), laterProbes);
            QCOMPARE(later.renderer(), renderer);
        }
        QCOMPARE(probes.load(), laterProbes ? 2 : 1);
        {
            AppGraphics elsewhere(file, QStringLiteral("xcb DISPLAY=:1"), [&] {
                ++probes;
                return QByteArray("NVIDIA GeForce RTX 3060/PCIe/SSE2");
            });
            QVERIFY(elsewhere.probing());
            QCOMPARE(elsewhere.renderer(), AppGraphics::Renderer::openGL);
        }
        // The new environment's answer replaced the old one.
        AppGraphics back(file, QStringLiteral("xcb DISPLAY=:0"), probe);
        QVERIFY(back.probing());
    }

    // A start that took a kept OpenGL answer learns from its own probe that the
    // driver now draws in software, for the next start.
    void probeOfAKeptOpenGLStartUpdatesTheAnswer()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/gl-renderer");
        {
            AppGraphics first(file, QStringLiteral("env"), [] { return QByteArray("AMD Radeon RX 6600"); });
            QCOMPARE(first.renderer(), AppGraphics::Renderer::openGL);
        }
        {
            AppGraphics second(file, QStringLiteral("env"), [] { return QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)"); });
            // Decided from the kept answer, without waiting for the driver.
            QCOMPARE(second.renderer(), AppGraphics::Renderer::openGL);
        }
        AppGraphics third(file, QStringLiteral("env"), [] { return QByteArray("unused"); });
        QVERIFY(!third.probing());
        QCOMPARE(third.renderer(), AppGraphics::Renderer::software);
    }

    void fingerprintNamesTheDisplay()
    {
        qputenv("DISPLAY", ":7");
        const QString seven = AppGraphics::fingerprint(QStringLiteral("xcb"));
        qputenv("DISPLAY", ":8");
        QVERIFY(AppGraphics::fingerprint(QStringLiteral("xcb")) != seven);
        QVERIFY(AppGraphics::fingerprint(QStringLiteral("wayland")) != AppGraphics::fingerprint(QStringLiteral("xcb")));
    }
};

QTEST_GUILESS_MAIN(TestAppGraphics)
#include "tst_appgraphics.moc"
