/*
 * Checks the frosted panels drawn onto a camera picture, from geometry to finished pixels. Panels
 * given in page coordinates become a grey mask, and the mask decides where the frost may change
 * the picture. The frost as a whole is held against a slow floating-point reference, while
 * halving, softening and enlarging are each held against the matching OpenCV call. Each function
 * ending in _data supplies the rows for the test of the same name. Pictures come from formulas or
 * fixed seeds, so a failure repeats; the vector width is a shared switch, which the softening test
 * must put back.
 */
#include "camera/Bilinear.h"
#include "camera/Glass.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

// At this size one page unit is one pixel, so the numbers in the tests can be read directly as
// pixels. Smaller frames scale them: at 640 wide everything halves.
const QRectF hd(0, 0, 1280, 720);

// A busy picture: noise over stripes, so that a blur changes every pixel.
QImage busyPicture(QSize size)
{
    // qRgb sets alpha to 255, so the premultiplied colours equal the plain ones and pixel() later
    // returns exactly what was stored.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Red is 0 to 49 in one stripe and 200 to 249 in the next, so the sum stays within a byte.
        // At x = 8, 8 / 8 % 2 is 1 and the bright stripe starts.
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x / 8 % 2) * 200 + random.bounded(50), random.bounded(256), (y / 8 % 2) * 180);
    }
    return image;
}

// Every byte random, alpha too: any pixel taken from the wrong place, or any
// channel mixed into another, is off by tens of levels.
QImage noisePicture(QSize size)
{
    // Random bytes can give a colour larger than its alpha, which is no valid premultiplied pixel.
    // The format serves only as four bytes per pixel, so compare such pictures through their scan
    // lines, not through pixel(), which would convert them.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator noise(11);
    for (int y = 0; y < size.height(); ++y)
        noise.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), size.width());
    return image;
}

// The largest difference of any byte of two pictures of the same size (of
// `part` of the second), and how many bytes differ.
std::pair<int, qint64> difference(const QImage &got, const cv::Mat &want, const QRect &part)
{
    int worst = 0;
    qint64 differing = 0;
    for (int y = 0; y < got.height(); ++y) {
        const uchar *a = got.constScanLine(y);
        // Only the second picture is offset, four bytes to a pixel. For a part at (9, 3), the
        // first byte of `got` meets byte 36 of row 3. The loops run over the size of `got`, so the
        // part must be that size and lie within `want`.
        const uchar *b = want.ptr<uchar>(part.y() + y) + 4 * part.x();
        for (int i = 0; i < 4 * got.width(); ++i) {
            const int d = std::abs(int(a[i]) - int(b[i]));
            worst = std::max(worst, d);
            differing += d != 0;
        }
    }
    return {worst, differing};
}

// Smooth waves and large squares: structure at the scale of the blur, so that a
// blur of the wrong strength or in the wrong place shows.
QImage wavyPicture(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // Wave lengths and squares are given for a width of 1280 and shrink with the picture: the 160
    // pixel wave is 80 pixels long at 640. The blur's sigma shrinks alike, so both frame sizes
    // test the same look.
    const double s = size.width() / 1280.0;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // The swings of 100 and 90 around 128 keep red within 28 to 228 and green within 38 to
            // 218, so neither wave is clipped.
            const int r = int(128 + 100 * std::sin(2 * std::numbers::pi * x / (160 * s)));
            const int g = int(128 + 90 * std::cos(2 * std::numbers::pi * y / (120 * s)));
            // The two square indices are added and their parity picks the shade: (100, 0) at full
            // size gives 1 + 0, odd, so 210; (100, 100) gives 1 + 1, even, so 40.
            const int b = (int(x / (96 * s)) + int(y / (96 * s))) % 2 ? 210 : 40;
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

// The frost as it should look where the mask is full, worked out the slow way in
// floating point: a Gaussian of the full sigma over the whole picture, edges
// repeating outward, then the saturation around Rec. 709 luma. Red, green and
// blue per pixel.
std::vector<double> referenceFrost(const QImage &picture, const QImage &mask, double sigma)
{
    const int w = picture.width();
    const int h = picture.height();
    // At four sigmas a tap weighs exp(-8), about 0.0003 of the centre one, so what is cut off
    // cannot show in a byte.
    const int radius = int(std::ceil(sigma * 4));
    std::vector<double> kernel(2 * radius + 1);
    double total = 0;
    // Each weight is stored first and then added to the total. Dividing by that total makes the
    // weights sum to 1, without which the blur would brighten or darken flat areas.
    for (int i = -radius; i <= radius; ++i)
        total += kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double &k : kernel)
        k /= total;
    // The pass along the rows covers the whole picture, not just the panels, because the pass down
    // the columns reads up to `radius` rows above and below a panel.
    std::vector<double> rows(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            double sum[3] = {0, 0, 0};
            for (int i = -radius; i <= radius; ++i) {
                const QRgb p = line[std::clamp(x + i, 0, w - 1)];
                sum[0] += kernel[i + radius] * qRed(p);
                sum[1] += kernel[i + radius] * qGreen(p);
                sum[2] += kernel[i + radius] * qBlue(p);
            }
            for (int c = 0; c < 3; ++c)
                rows[(std::size_t(y) * w + x) * 3 + c] = sum[c];
        }
    }
    // Pixels where the mask is not full stay 0 here. That is no expected colour, so a caller has
    // to skip them by the same test for 255.
    std::vector<double> out(rows.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (qGray(mask.pixel(x, y)) != 255)
                continue;
            double sum[3] = {0, 0, 0};
            for (int i = -radius; i <= radius; ++i) {
                const std::size_t at = (std::size_t(std::clamp(y + i, 0, h - 1)) * w + x) * 3;
                for (int c = 0; c < 3; ++c)
                    sum[c] += kernel[i + radius] * rows[at + c];
            }
            // The three weights add up to 1, so a grey pixel has a luma equal to its own level and
            // the saturation leaves it alone. Strong colours can be pushed out of range, hence the
            // clamp below.
            const double luma = 0.2126 * sum[0] + 0.7152 * sum[1] + 0.0722 * sum[2];
            for (int c = 0; c < 3; ++c)
                out[(std::size_t(y) * w + x) * 3 + c] = std::clamp(luma + Glass::saturation * (sum[c] - luma), 0.0, 255.0);
        }
    }
    return out;
}

} // namespace

class TestGlass : public QObject
{
    Q_OBJECT

private slots:
    void inFrame_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<QRectF>("page");
        QTest::addColumn<double>("radius");
        QTest::addColumn<QRectF>("expected");
        QTest::addColumn<double>("expectedRadius");
        // The page counts y from the top and the frame from the bottom: 720 - 50 - 200 = 470.
        QTest::addRow("flipped") << hd << QRectF(100, 50, 400, 200) << 16.0 << QRectF(100, 470, 400, 200) << 16.0;
        QTest::addRow("radius cut to half the shorter side")
            << hd << QRectF(100, 50, 400, 60) << 50.0 << QRectF(100, 610, 400, 60) << 30.0;
        QTest::addRow("square") << hd << QRectF(0, 0, 10, 10) << 0.0 << QRectF(0, 710, 10, 10) << 0.0;
        QTest::addRow("negative radius gives square corners")
            << hd << QRectF(0, 0, 10, 10) << -5.0 << QRectF(0, 710, 10, 10) << 0.0;
        // The edges move outward, not the size: x from 10.5 to 110.7 becomes 10 to 111, 101 wide,
        // and y from 20.25 to 70.75 becomes 20 to 71, 51 high. Flipped, that starts at 720 - 71 =
        // 649.
        QTest::addRow("grown to whole pixels")
            << hd << QRectF(10.5, 20.25, 100.2, 50.5) << 4.0 << QRectF(10, 649, 101, 51) << 4.0;
        // Scaling comes with the flip: y 50 and height 200 become 25 and 100, and 360 - 25 - 100 =
        // 235.
        QTest::addRow("640x360 halves") << QRectF(0, 0, 640, 360) << QRectF(100, 50, 400, 200) << 16.0
                                        << QRectF(50, 235, 200, 100) << 8.0;
    }

    void inFrame()
    {
        QFETCH(QRectF, frame);
        QFETCH(QRectF, page);
        QFETCH(double, radius);
        QFETCH(QRectF, expected);
        QFETCH(double, expectedRadius);
        const PageShape shape = Glass::inFrame({page, radius}, frame);
        QCOMPARE(shape.rect, expected);
        QCOMPARE(shape.radius, expectedRadius);
    }

    void noMask_data()
    {
        QTest::addColumn<PageShapes>("shapes");
        QTest::addRow("none") << PageShapes{};
        QTest::addRow("one pixel wide") << PageShapes{{QRectF(10, 10, 1, 100), 0}};
        QTest::addRow("half a pixel high") << PageShapes{{QRectF(10, 10, 100, 0.5), 0}};
        QTest::addRow("right of the frame") << PageShapes{{QRectF(1300, 10, 100, 100), 8}};
        QTest::addRow("above the frame") << PageShapes{{QRectF(10, -200, 100, 100), 8}};
        // Comparisons with NaN are false, so a check that only refuses values out of range would
        // let this one through.
        QTest::addRow("NaN") << PageShapes{{QRectF(std::numeric_limits<double>::quiet_NaN(), 10, 100, 100), 8}};
    }

    void noMask()
    {
        QFETCH(PageShapes, shapes);
        QVERIFY(!Glass::mask(shapes, hd));
    }

    void maskShape()
    {
        const auto mask = Glass::mask({{QRectF(100, 50, 400, 200), 16}}, hd);
        QVERIFY(mask);
        QCOMPARE(mask->image.size(), QSize(1280, 720));
        QCOMPARE(mask->image.format(), QImage::Format_Grayscale8);
        // In QImage's top-left pixels the panel is where the page put it.
        QCOMPARE(mask->bounds, QRect(100, 50, 400, 200));
        // The panel covers columns 100 to 499 and rows 50 to 249, so column 99 and row 250 are the
        // first ones outside.
        QCOMPARE(qGray(mask->image.pixel(300, 150)), 255);
        QCOMPARE(qGray(mask->image.pixel(99, 150)), 0);
        QCOMPARE(qGray(mask->image.pixel(300, 250)), 0);
        // Rounded: the very corner stays out.
        QCOMPARE(qGray(mask->image.pixel(100, 50)), 0);
        // The corner's arc has its centre at (116, 66) and radius 16. The middle of this pixel is
        // about 10.6 away and so inside; that of (100, 50) is about 21.9 away and so outside.
        QCOMPARE(qGray(mask->image.pixel(108, 58)), 255);
    }

    void overlappingPanelsMergeIntoOneArea()
    {
        const auto mask = Glass::mask({{QRectF(100, 100, 200, 100), 0}, {QRectF(200, 150, 200, 100), 0}}, hd);
        QVERIFY(mask);
        QCOMPARE(mask->bounds, QRect(100, 100, 300, 150));
        // The middle point lies in both panels and must still be full, so an overlap may neither
        // cancel out nor exceed 255. The point checked after the loop lies inside the common
        // bounds but in neither panel.
        for (const QPoint p : {QPoint(150, 120), QPoint(250, 175), QPoint(350, 230)})
            QCOMPARE(qGray(mask->image.pixel(p)), 255);
        QCOMPARE(qGray(mask->image.pixel(350, 120)), 0);
    }

    void hugePanelsAreClippedNotOverflowed()
    {
        // Such values fit no int, and converting them to one is undefined, so clipping has to
        // happen in floating point. The radius is half the side, which makes a circle around the
        // page's origin, still far larger than the frame.
        const auto mask = Glass::mask({{QRectF(-1e300, -1e300, 2e300, 2e300), 1e300}}, hd);
        QVERIFY(mask);
        QCOMPARE(mask->bounds, QRect(0, 0, 1280, 720));
        QCOMPARE(qGray(mask->image.pixel(640, 360)), 255);
    }

    void frost_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addRow("1280x720") << hd;
        QTest::addRow("640x360") << QRectF(0, 0, 640, 360);
    }

    void frost()
    {
        QFETCH(QRectF, frame);
        const double s = frame.width() / 1280;
        const auto mask = Glass::mask({{QRectF(848, 32, 400, 656), 18}, {QRectF(40, 500, 300, 120), 12}}, frame);
        QVERIFY(mask);
        const QImage original = busyPicture(frame.size().toSize());
        QImage picture = original;
        Glass::frost(picture, *mask, frame);

        int changedInside = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // Weight 0 must leave the pixel exactly as it was, and weight 255 is counted as
                // frosted. The weights between belong to the panels' soft edges and are not judged
                // here.
                const int weight = qGray(mask->image.pixel(x, y));
                if (weight == 0) {
                    if (picture.pixel(x, y) != original.pixel(x, y))
                        QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) outside the panels changed").arg(x).arg(y)));
                } else if (weight == 255 && picture.pixel(x, y) != original.pixel(x, y)) {
                    ++changedInside;
                }
            }
        }
        // The noise is gone inside: neighbours differ little.
        const QPoint inside(int(1000 * s), int(300 * s));
        // Both pixels lie in the same stripe at either frame size, so before the frost their reds
        // differ by noise alone, by up to 49.
        const int step = qRed(picture.pixel(inside)) - qRed(picture.pixel(inside + QPoint(1, 0)));
        QVERIFY2(std::abs(step) < 8, "blurred");
        // The panels hold 298400 pixels at full size, so more than 268560 must change, or 67140 at
        // half size. The tenth left over allows for rounded corners and for pixels that happen to
        // keep their colour.
        QVERIFY(changedInside > 0.9 * (400 * 656 + 300 * 120) * s * s);
    }

    // However the frost is worked out, under the panels it looks like the full
    // Gaussian and saturation: within a level on average, a few at most.
    void frostLooksLikeTheFullBlur_data() { frost_data(); }

    void frostLooksLikeTheFullBlur()
    {
        QFETCH(QRectF, frame);
        const auto mask = Glass::mask({{QRectF(848, 32, 400, 656), 18}, {QRectF(40, 500, 300, 120), 12}}, frame);
        QVERIFY(mask);
        const QImage original = wavyPicture(frame.size().toSize());
        QImage picture = original;
        Glass::frost(picture, *mask, frame);
        const std::vector<double> expected = referenceFrost(original, mask->image, Glass::blurSigma * frame.width() / 1280);

        double worst = 0;
        double total = 0;
        qint64 count = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // This must match the reference's own test, as its zeros elsewhere would count as
                // large errors.
                if (qGray(mask->image.pixel(x, y)) != 255)
                    continue;
                const QRgb p = picture.pixel(x, y);
                const std::size_t at = (std::size_t(y) * picture.width() + x) * 3;
                for (const double error :
                     {qRed(p) - expected[at], qGreen(p) - expected[at + 1], qBlue(p) - expected[at + 2]}) {
                    worst = std::max(worst, std::abs(error));
                    total += std::abs(error);
                    ++count;
                }
            }
        }
        const double mean = total / double(count);
        qInfo("frost against the full blur: mean %.2f, worst %.1f levels", mean, worst);
        // The mean catches a slight error over the whole panel, such as a wrong strength, and the
        // worst catches one confined to a few pixels, which a mean would hide.
        QVERIFY2(mean < 1, qPrintable(QString::number(mean)));
        QVERIFY2(worst < 6, qPrintable(QString::number(worst)));
    }

    // The frost's reduction halves as OpenCV's area resize by 2 did, to the bit.
    void halveAveragesAsTheAreaResize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addRow("a frame") << QSize(1280, 720);
        QTest::addRow("the panels' area at half size") << QSize(278, 360);
        // This gives seven pixels a row, a multiple of neither 4 nor 8, so some are left for the
        // code that follows the vectors.
        QTest::addRow("a row left after the vectors") << QSize(14, 6);
        QTest::addRow("one box") << QSize(2, 2);
        QTest::addRow("odd, the last column and row left out") << QSize(9, 7);
    }

    void halveAveragesAsTheAreaResize()
    {
        QFETCH(QSize, size);
        QImage picture = noisePicture(size);
        QImage half;
        Glass::halve(picture, half);
        QCOMPARE(half.size(), QSize(size.width() / 2, size.height() / 2));

        // The matrix borrows the picture's memory, so the picture must outlive it. Its size is
        // rounded down to even: 9x7 is seen as 8x6, while the full row stride steps over the odd
        // column. The factor is then exactly 2, and each result is the mean of a 2x2 box.
        const cv::Mat from(size.height() / 2 * 2, size.width() / 2 * 2, CV_8UC4, picture.bits(),
                           size_t(picture.bytesPerLine()));
        cv::Mat expected;
        cv::resize(from, expected, cv::Size(size.width() / 2, size.height() / 2), 0, 0, cv::INTER_AREA);
        const auto [worst, differing] = difference(half, expected, half.rect());
        QCOMPARE(worst, 0);
        QCOMPARE(differing, 0);
    }

    // The frost's blur and saturation agree with OpenCV's separable filter of
    // the same Gaussian, edges repeated, and its transform by the saturation's
    // matrix, to within a level on the odd byte (their sums of floats run in
    // another order), whatever part is worked out, in either vector width. A
    // part taken a pixel off, or the wrong taps, is off by tens of levels on
    // this noise.
    void softenBlursAndSaturatesAsTheFilter_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("part");
        QTest::addColumn<double>("sigma");
        QTest::addColumn<bool>("wideVectors");
        for (const bool wide : {true, false}) {
            const char *width = wide ? "wide" : "basic";
            QTest::addRow("%s: the whole of a frame's reduction", width)
                << QSize(160, 90) << QRect(0, 0, 160, 90) << 3.2 << wide;
            QTest::addRow("%s: a panel's part, away from the edges", width)
                << QSize(70, 90) << QRect(9, 3, 52, 84) << 3.2 << wide;
            QTest::addRow("%s: a part at the corner, edges repeated", width)
                << QSize(70, 90) << QRect(0, 0, 13, 7) << 3.2 << wide;
            QTest::addRow("%s: narrower than the taps", width) << QSize(5, 3) << QRect(0, 0, 5, 3) << 3.2 << wide;
            QTest::addRow("%s: one pixel", width) << QSize(1, 1) << QRect(0, 0, 1, 1) << 3.2 << wide;
            QTest::addRow("%s: a small sigma", width) << QSize(40, 30) << QRect(3, 2, 33, 21) << 0.5 << wide;
        }
    }

    void softenBlursAndSaturatesAsTheFilter()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, part);
        QFETCH(double, sigma);
        QFETCH(bool, wideVectors);
        // The switch returns the width now in force, so an answer other than the one asked for
        // means the processor lacks it.
        if (Bilinear::useWideVectors(wideVectors) != wideVectors)
            QSKIP("this processor has no AVX2");
        // A failing check returns from the test early, and the switch would otherwise stay changed
        // for the rows and tests that follow.
        const auto restore = qScopeGuard([] { Bilinear::useWideVectors(true); });
        QImage picture = noisePicture(size);
        QImage softened;
        Glass::soften(picture, sigma, part, softened);
        QCOMPARE(softened.size(), part.size());

        const cv::Mat from(size.height(), size.width(), CV_8UC4, picture.bits(), size_t(picture.bytesPerLine()));
        // Setting the lowest bit makes the count odd, so that the kernel has a centre: sigma 3.2
        // gives 20 and then 21 taps, sigma 0.5 gives 4 and then 5.
        const cv::Mat kernel = cv::getGaussianKernel(int(std::lround(sigma * 6 + 1)) | 1, sigma, CV_32F);
        cv::Mat expected;
        cv::sepFilter2D(from, expected, -1, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        const double k = 1 - Glass::saturation;
        const double s = Glass::saturation;
        // Rows and columns run blue, green, red, alpha, the byte order in memory. With k = 1 - s,
        // each colour row works out s * colour + k * luma, the same as luma + s * (colour - luma).
        // The last row passes alpha through.
        const cv::Matx44f saturate(float(s + k * 0.0722), float(k * 0.7152), float(k * 0.2126), 0, float(k * 0.0722),
                                   float(s + k * 0.7152), float(k * 0.2126), 0, float(k * 0.0722), float(k * 0.7152),
                                   float(s + k * 0.2126), 0, 0, 0, 0, 1);
        cv::transform(expected, expected, saturate);
        const auto [worst, differing] = difference(softened, expected, part);
        qInfo("against the filter: worst %d, %lld of %lld bytes differ", worst, differing,
              4 * qint64(part.width()) * part.height());
        QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
        // At most one byte in a hundred may differ. For the 13x7 part that is 3 of 364 bytes; for
        // a single pixel it is none.
        QVERIFY2(differing * 100 <= 4 * qint64(part.width()) * part.height(), qPrintable(QString::number(differing)));

        // The same bits in the other vector width.
        if (Bilinear::useWideVectors(!wideVectors) == !wideVectors) {
            QImage other;
            Glass::soften(picture, sigma, part, other);
            QCOMPARE(other, softened);
        }
    }

    // The frost is scaled back up as OpenCV's linear resize did it, within a
    // level: pixel centres onto pixel centres (a shift of half a small pixel
    // would be tens of levels on this noise), the edges held, every byte.
    void enlargeSamplesAsTheLinearResize_data()
    {
        QTest::addColumn<QSize>("small");
        QTest::addColumn<QSize>("large");
        QTest::addRow("by 8") << QSize(160, 90) << QSize(1280, 720);
        QTest::addRow("by 4, a box's part") << QSize(37, 61) << QSize(148, 244);
        // The factors are about 7.83 across and 7.78 down, so positions differ from box to box and
        // nothing can rest on a repeating pattern of eight.
        QTest::addRow("not whole boxes") << QSize(41, 23) << QSize(321, 179);
        QTest::addRow("one pixel") << QSize(1, 1) << QSize(8, 8);
    }

    void enlargeSamplesAsTheLinearResize()
    {
        QFETCH(QSize, small);
        QFETCH(QSize, large);
        QImage picture(small, QImage::Format_ARGB32_Premultiplied);
        QRandomGenerator noise(7);
        for (int y = 0; y < small.height(); ++y)
            noise.fillRange(reinterpret_cast<quint32 *>(picture.scanLine(y)), small.width());
        // The target's size tells how far to enlarge, so it must be allocated first, unlike the
        // empty images given to halve and soften. Its pixels start uninitialised.
        QImage enlarged(large, QImage::Format_ARGB32_Premultiplied);
        Glass::enlarge(picture, enlarged);

        const cv::Mat from(small.height(), small.width(), CV_8UC4, picture.bits(), size_t(picture.bytesPerLine()));
        cv::Mat expected;
        // By 8, large pixel x samples the small picture at (x + 0.5) / 8 - 0.5. Pixel 4 falls at
        // 0.0625, just past the first centre; pixel 0 falls at -0.4375, before it, and takes the
        // edge pixel's value.
        cv::resize(from, expected, cv::Size(large.width(), large.height()), 0, 0, cv::INTER_LINEAR);
        int worst = 0;
        for (int y = 0; y < large.height(); ++y) {
            const uchar *got = enlarged.constScanLine(y);
            const uchar *want = expected.ptr<uchar>(y);
            for (int i = 0; i < 4 * large.width(); ++i)
                worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
        }
        QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
    }
};

// The pictures exist in memory only, so no GUI application, and no display, is needed.
QTEST_GUILESS_MAIN(TestGlass)
#include "tst_glass.moc"
