/*
 * Checks Yuyv::convert, which packs 32-bit pixels as Y U Y V bytes, so two pixels take four bytes
 * and share one U and one V. Fixed colours are compared with known values, random pictures with a
 * second, slower implementation kept here, and a black and white pair with its four expected
 * bytes. In the first two tests the source rows are wider than the width passed in, so the output
 * matches only if rows are found by their stride.
 */
#include "camera-extension/Yuyv.h"

#include <QImage>
#include <QRandomGenerator>
#include <QTest>

namespace {

// The conversion written out pixel pair by pixel pair, as plainly as it reads.
QByteArray reference(const QImage &image)
{
    // The weights are scaled by 65536, and adding half of that rounds to nearest before the shift.
    // White gives 56284 * 255 + 32768 = 14385188, which shifts down to 219, so 235.
    const auto luma = [](int r, int g, int b) { return 16 + ((16829 * r + 33039 * g + 6416 * b + 32768) >> 16); };
    QByteArray out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb left = image.pixel(x, y);
            const QRgb right = image.pixel(x + 1, y);
            // The sums stay undivided: the chroma shift is 17, not 16, so averaging and unscaling
            // happen in one step with one rounding. For a red pair r is 510 and U is 128 +
            // (-4888604 >> 17) = 128 - 38 = 90, as the shift rounds downwards.
            const int r = qRed(left) + qRed(right), g = qGreen(left) + qGreen(right), b = qBlue(left) + qBlue(right);
            out.append(char(luma(qRed(left), qGreen(left), qBlue(left))));
            out.append(char(128 + ((-9714 * r - 19070 * g + 28784 * b + 65536) >> 17)));
            out.append(char(luma(qRed(right), qGreen(right), qBlue(right))));
            out.append(char(128 + ((28784 * r - 24103 * g - 4681 * b + 65536) >> 17)));
        }
    return out;
}

} // namespace

class TestYuyv : public QObject
{
    Q_OBJECT

private slots:
    // BT.601 limited range: luma 16…235, chroma 16…240 around 128.
    void colours_data()
    {
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("u");
        QTest::addColumn<int>("v");

        QTest::addRow("black") << qRgb(0, 0, 0) << 16 << 128 << 128;
        QTest::addRow("white") << qRgb(255, 255, 255) << 235 << 128 << 128;
        QTest::addRow("grey") << qRgb(128, 128, 128) << 126 << 128 << 128;
        QTest::addRow("red") << qRgb(255, 0, 0) << 81 << 90 << 240;
        QTest::addRow("green") << qRgb(0, 255, 0) << 145 << 54 << 34;
        QTest::addRow("blue") << qRgb(0, 0, 255) << 41 << 240 << 110;
    }

    void colours()
    {
        QFETCH(QRgb, colour);
        QFETCH(int, y);
        QFETCH(int, u);
        QFETCH(int, v);

        // Padded rows, to show the stride is honoured.
        QImage image(6, 3, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        QImage padded(image.width() + 3, image.height(), QImage::Format_ARGB32_Premultiplied);
        padded.fill(Qt::magenta);
        // Only the first 24 bytes of each 36-byte row are picture; the three pixels after them
        // stay magenta and would show up in the output if rows were read as packed.
        for (int row = 0; row < image.height(); ++row)
            std::memcpy(padded.scanLine(row), image.constScanLine(row), size_t(image.width() * 4));

        QByteArray out(image.width() * image.height() * 2, '\0');
        Yuyv::convert(padded.constBits(), image.width(), image.height(), padded.bytesPerLine(),
                      reinterpret_cast<uchar *>(out.data()));
        for (qsizetype i = 0; i < out.size(); i += 4) {
            QCOMPARE(int(uchar(out[i])), y);
            QCOMPARE(int(uchar(out[i + 1])), u);
            QCOMPARE(int(uchar(out[i + 2])), y);
            QCOMPARE(int(uchar(out[i + 3])), v);
        }
    }

    // Every pixel of pictures of many widths, each row padded, as the plain
    // conversion gives it: a camera frame's size, and widths that end in
    // every way a row can end after the pixels done eight at a time.
    void sameAsPlainConversion_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addRow("a frame") << QSize(1280, 720);
        for (int width = 2; width <= 18; width += 2)
            QTest::addRow("%d wide", width) << QSize(width, 5);
    }

    void sameAsPlainConversion()
    {
        QFETCH(QSize, size);
        QImage image(size.width() + 3, size.height(), QImage::Format_ARGB32_Premultiplied);
        // Seeding with the width gives the same pixels on each run, so a failure can be repeated.
        QRandomGenerator random(size.width());
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            // Alpha is forced to 255 so that, in this premultiplied format, pixel() hands the
            // reference the stored colour unchanged.
            for (int x = 0; x < image.width(); ++x)
                line[x] = random.generate() | 0xff000000u;
        }
        // Extremes, wherever they land in a row.
        reinterpret_cast<quint32 *>(image.scanLine(0))[0] = 0xffffffffu;
        reinterpret_cast<quint32 *>(image.scanLine(0))[1] = 0xff000000u;
        // reference() walks the full image width, so it gets a copy without the three padding
        // pixels.
        const QImage picture = image.copy(0, 0, size.width(), size.height());
        QByteArray out(size.width() * size.height() * 2, '\0');
        Yuyv::convert(image.constBits(), size.width(), size.height(), image.bytesPerLine(),
                      reinterpret_cast<uchar *>(out.data()));
        const QByteArray expected = reference(picture);
        QCOMPARE(out.size(), expected.size());
        for (qsizetype i = 0; i < out.size(); ++i)
            if (out[i] != expected[i])
                QFAIL(qPrintable(QStringLiteral("byte %1 of row %2: %3, not %4")
                                     .arg(i % (size.width() * 2))
                                     .arg(i / (size.width() * 2))
                                     .arg(uchar(out[i]))
                                     .arg(uchar(expected[i]))));
    }

    // The two lumas stay apart at 16 and 235. The summed r, g and b are all 255, and each set of
    // chroma weights adds up to zero, so U and V are both 128.
    void pairSharesAveragedChroma()
    {
        QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
        image.setPixel(0, 0, qRgb(0, 0, 0));
        image.setPixel(1, 0, qRgb(255, 255, 255));
        QByteArray out(4, '\0');
        Yuyv::convert(image.constBits(), 2, 1, image.bytesPerLine(), reinterpret_cast<uchar *>(out.data()));
        QCOMPARE(QList<int>({uchar(out[0]), uchar(out[1]), uchar(out[2]), uchar(out[3])}), QList<int>({16, 128, 235, 128}));
    }
};

QTEST_GUILESS_MAIN(TestYuyv)
#include "tst_yuyv.moc"
