#include "camera-extension/Yuyv.h"

#include <QImage>
#include <QTest>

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
