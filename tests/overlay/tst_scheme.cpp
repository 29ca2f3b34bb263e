// The "kestro" file service as a pure function (status, headers, body), the
// preview store, and the change probe and blank test of the overlay's frames.
#include "overlay/BundleSchemeHandler.h"
#include "overlay/ChangeProbe.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Checks the answers of the URL handler by calling serve directly, and the frame functions with
// small made-up pictures. Before each test init builds a new temporary folder and a new handler,
// so neither stored previews nor the bundle root carry over. The handler starts without a root;
// bundleFiles sets it first, then asks for one URL per table row and compares status, body and
// headers. The frame tests set single pixels or blocks so that they hit or miss the sampled
// points.
class TestScheme : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<BundleSchemeHandler> handler;

    QString root() const { return dir->filePath(QStringLiteral("bundle")); }

    // A failed QVERIFY in here returns from this helper alone; the calling test goes on, though it
    // is marked as failed.
    void write(const QString &path, const QByteArray &bytes)
    {
        const QString full = root() + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static QImage filled(QColor colour)
    {
        QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        return image;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        handler = std::make_unique<BundleSchemeHandler>();
        write(QStringLiteral("index.html"), "<html>page</html>");
        write(QStringLiteral("app.MJS"), "export {}");
        write(QStringLiteral("logo.jpg"), "jpg");
        write(QStringLiteral("js/app.js"), "run()");
        write(QStringLiteral("README"), "plain");
        QDir().mkpath(root() + QStringLiteral("/folder"));
        // The link lies inside the bundle but its target does not, so a check of the path text
        // alone would let it through.
        QFile::link(QStringLiteral("/etc/hostname"), root() + QStringLiteral("/outside"));
    }

    void beforeAnyBundleEverythingIsMissing()
    {
        QCOMPARE(handler->serve(QUrl(QStringLiteral("kestro://bundle/index.html"))).status, 404);
    }

    void bundleFiles_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addRow("entry") << QStringLiteral("kestro://bundle/index.html") << 200
                               << QByteArray("text/html; charset=utf-8") << QByteArray("<html>page</html>");
        QTest::addRow("upper-case extension") << QStringLiteral("kestro://bundle/app.MJS") << 200
                                              << QByteArray("text/javascript; charset=utf-8") << QByteArray("export {}");
        QTest::addRow("unknown extension") << QStringLiteral("kestro://bundle/logo.jpg") << 200
                                           << QByteArray("application/octet-stream") << QByteArray("jpg");
        QTest::addRow("no extension") << QStringLiteral("kestro://bundle/README") << 200
                                      << QByteArray("application/octet-stream") << QByteArray("plain");
        QTest::addRow("sub folder") << QStringLiteral("kestro://bundle/js/app.js") << 200
                                    << QByteArray("text/javascript; charset=utf-8") << QByteArray("run()");
        QTest::addRow("any host") << QStringLiteral("kestro://anything/index.html") << 200
                                  << QByteArray("text/html; charset=utf-8") << QByteArray("<html>page</html>");
        QTest::addRow("query ignored") << QStringLiteral("kestro://bundle/index.html?x=1#top") << 200
                                       << QByteArray("text/html; charset=utf-8") << QByteArray("<html>page</html>");
        // %2F has to be decoded before the lookup, so js%2Fapp.js finds js/app.js.
        QTest::addRow("escaped") << QStringLiteral("kestro://bundle/js%2Fapp.js") << 200
                                 << QByteArray("text/javascript; charset=utf-8") << QByteArray("run()");
        QTest::addRow("empty path") << QStringLiteral("kestro://bundle/") << 403 << QByteArray() << QByteArray();
        // Taking one slash off //etc/hosts leaves /etc/hosts, which is still absolute and must not
        // replace the root.
        QTest::addRow("absolute after one slash")
            << QStringLiteral("kestro://bundle//etc/hosts") << 403 << QByteArray() << QByteArray();
        // Decoded, this is js/../../secret: the first step up returns to the bundle folder, the
        // second leaves it. That gives 403 and not 404, although no such file exists.
        QTest::addRow("dot dot") << QStringLiteral("kestro://bundle/js/%2E%2E/%2E%2E/secret") << 403 << QByteArray()
                                 << QByteArray();
        QTest::addRow("link out of the folder")
            << QStringLiteral("kestro://bundle/outside") << 403 << QByteArray() << QByteArray();
        QTest::addRow("missing") << QStringLiteral("kestro://bundle/nope.js") << 404 << QByteArray() << QByteArray();
        // A folder inside the bundle counts as missing, while 403 stands for paths that are empty
        // or leave the bundle.
        QTest::addRow("folder") << QStringLiteral("kestro://bundle/folder") << 404 << QByteArray() << QByteArray();
    }

    void bundleFiles()
    {
        QFETCH(QString, url);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        handler->setRoot(root());
        const auto response = handler->serve(QUrl(url));
        QCOMPARE(response.status, status);
        QCOMPARE(response.body, body);
        if (status != 200) {
            QVERIFY(response.headers.isEmpty());
            return;
        }
        // The list is compared in order, so moving a header in the handler fails here too. The
        // outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(response.headers, (Headers{{"Content-Type", type},
                                            {"Content-Length", QByteArray::number(body.size())},
                                            {"Cache-Control", "no-store"},
                                            {"Access-Control-Allow-Origin", "*"}}));
    }

    void previewIsServedWithItsPolicy()
    {
        handler->storePreview(QStringLiteral("abc"), QStringLiteral("<!DOCTYPE html><p>é</p>"));
        const auto response = handler->serve(QUrl(QStringLiteral("kestro://preview/abc")));
        QCOMPARE(response.status, 200);
        const QByteArray meta = QByteArray("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                                BundleSchemeHandler::previewPolicy + "\">";
        // The é is one character but two bytes in UTF-8, so Content-Length below has to count
        // encoded bytes. The policy goes behind the doctype, because markup in front of it would
        // put a browser into quirks mode.
        QCOMPARE(response.body, QByteArray("<!DOCTYPE html>") + meta + QString::fromUtf8("<p>é</p>").toUtf8());
        // The sandbox part is in the header alone, since browsers ignore that directive in a meta
        // element. Unlike a bundle file, a preview gets no Access-Control-Allow-Origin.
        QCOMPARE(response.headers, (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                            {"Content-Length", QByteArray::number(response.body.size())},
                                            {"Content-Security-Policy", QByteArray(BundleSchemeHandler::previewPolicy) +
                                                                            "; sandbox allow-scripts"},
                                            {"Cache-Control", "no-store"}}));
        // Pins the length of the policy text, so a change to the policy has to be repeated here.
        QCOMPARE(qstrlen(BundleSchemeHandler::previewPolicy), size_t(133));
        // Without a doctype the policy simply comes first.
        handler->storePreview(QStringLiteral("bare"), QStringLiteral("<p>x</p>"));
        QCOMPARE(handler->serve(QUrl(QStringLiteral("kestro://preview/bare"))).body, meta + "<p>x</p>");
        QCOMPARE(handler->serve(QUrl(QStringLiteral("kestro://preview/other"))).status, 404);
    }

    void previewsRollOverAtEight()
    {
        for (int i = 1; i <= 9; ++i)
            handler->storePreview(QStringLiteral("p%1").arg(i), QStringLiteral("<p>%1</p>").arg(i));
        QCOMPARE(handler->previewIds(), (QStringList{"p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"}));
        QCOMPARE(handler->serve(QUrl(QStringLiteral("kestro://preview/p1"))).status, 404);
        // Storing a known id replaces its text and moves it to the newest place. The count stays
        // at eight, so p3 is not pushed out.
        handler->storePreview(QStringLiteral("p2"), QStringLiteral("again"));
        QCOMPARE(handler->previewIds(), (QStringList{"p3", "p4", "p5", "p6", "p7", "p8", "p9", "p2"}));
        QVERIFY(handler->serve(QUrl(QStringLiteral("kestro://preview/p2"))).body.endsWith("again"));
    }

    // --- Frames ------------------------------------------------------------------------------

    void probeSeesOneByte()
    {
        ChangeProbe probe;
        QImage picture = filled(Qt::transparent);
        QVERIFY(probe.check(picture)); // nothing to compare with yet
        QVERIFY(!probe.check(picture));
        // The smallest change the 160×90 sampling must see: one sampled pixel,
        // one byte off (the block covers whichever pixel of it is sampled).
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                picture.setPixel(x, y, qRgba(0, 0, 1, 1));
        // Sampling 1280×720 at 160×90 takes one pixel from each 8×8 block, and the loops filled
        // the top left block. The check also makes this picture the new reference, so asking again
        // reports no change.
        QVERIFY(probe.check(picture));
        QVERIFY(!probe.check(picture));
        probe.reset();
        QVERIFY(probe.check(picture));
        // A null picture counts as a change and clears the reference.
        QVERIFY(probe.check(QImage()));
        QVERIFY(!probe.hasLast());
        // 160 × 90 samples of four bytes each make 57600.
        QCOMPARE(ChangeProbe::bitmap(picture).size(), 57600);
    }

    void blankTest_data()
    {
        QTest::addColumn<QImage>("snapshot");
        QTest::addColumn<bool>("blank");
        QTest::addRow("opaque black") << filled(Qt::black) << true;
        // 11 in each channel still passes as black; in the next row a single channel at 12 is
        // enough to end that.
        QTest::addRow("near black") << filled(QColor(11, 11, 11)) << true;
        QTest::addRow("dark grey") << filled(QColor(12, 0, 0)) << false;
        // Blank means opaque black: black with an alpha of 0, or of 250 as in the next row, does
        // not count.
        QTest::addRow("transparent") << filled(Qt::transparent) << false;
        QTest::addRow("alpha 250") << filled(QColor(0, 0, 0, 250)) << false;
        QImage fiveOfSix = filled(Qt::black);
        // The sixth point: x 1270, y 700 from the bottom, so row 19 from the top.
        fiveOfSix.setPixel(1270, 19, qRgba(255, 255, 255, 255));
        QTest::addRow("black but the sixth point") << fiveOfSix << false;
        QImage elsewhere = filled(Qt::black);
        elsewhere.setPixel(100, 100, qRgba(255, 255, 255, 255));
        QTest::addRow("black at the points") << elsewhere << true;
        QImage retina(2560, 1440, QImage::Format_ARGB32_Premultiplied);
        retina.fill(Qt::black);
        // The points scale with the picture: x 1270 becomes 2540, and y 700 becomes 1400 from the
        // bottom, which is row 1440 - 1 - 1400 = 39.
        retina.setPixel(2540, 39, qRgba(255, 255, 255, 255));
        QTest::addRow("twice the size") << retina << false;
    }

    void blankTest()
    {
        QFETCH(QImage, snapshot);
        QFETCH(bool, blank);
        QCOMPARE(OverlayFrames::isBlank(snapshot), blank);
        // Ties the two functions together: a blank snapshot must yield no frame, and any other row
        // must yield one.
        QCOMPARE(OverlayFrames::frame(snapshot).has_value(), !blank);
    }

    void framesAre1280Wide()
    {
        QImage wide(2560, 1440, QImage::Format_ARGB32);
        // Transparent and not black, since a blank picture would give no frame to measure.
        wide.fill(Qt::transparent);
        const auto frame = OverlayFrames::frame(wide);
        QVERIFY(frame);
        QCOMPARE(frame->size(), QSize(1280, 720));
        QCOMPARE(frame->format(), QImage::Format_ARGB32_Premultiplied);
        QVERIFY(!OverlayFrames::frame(QImage()));
    }
};

// QImage needs no window system, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestScheme)
#include "tst_scheme.moc"
