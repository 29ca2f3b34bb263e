#include "camera/Framing.h"

#include <QPainter>
#include <QScopeGuard>
#include <QTest>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

bool near(const QRectF &a, const QRectF &b, double tolerance = 1e-9)
{
    return std::abs(a.x() - b.x()) < tolerance && std::abs(a.y() - b.y()) < tolerance &&
           std::abs(a.width() - b.width()) < tolerance && std::abs(a.height() - b.height()) < tolerance;
}

// Noise in every byte, alpha included, so that any lane mixed up shows.
void fillWithNoise(QImage &image)
{
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525 + 1013904223;
            line[x] = seed;
        }
    }
}

// Where output pixel i of an axis samples a picture `length` pixels long:
// its two neighbours, and the second's weight, rounded to 256ths as the
// scaler's weights were before they went to 255ths (or exact, with `exact`).
struct Tap
{
    int first;
    int second;
    double weight;
};

Tap tapAt(double scale, double offset, int i, int length, bool exact)
{
    double at = scale * i + offset;
    if (!(at > 0))
        at = 0;
    at = std::min(at, double(length - 1));
    int first = int(at);
    double weight = exact ? (at - first) * 256 : double(std::lround((at - first) * 256));
    if (weight == 256) {
        ++first;
        weight = 0;
    }
    return {first, std::min(first + 1, length - 1), weight};
}

// The scaler's output as its arithmetic was before its weights across went
// to 255ths: weights in 256ths both ways, the sums exact, and one rounding of
// the weighing down from 65536ths, through the high halves of 16-bit
// products. Plain and slow.
QImage scaledIn256ths(const QImage &source, QSize size, const QRect &area, Bilinear::Axis x, Bilinear::Axis y)
{
    const auto high = [](unsigned a, unsigned b) { return (a * b) >> 16; };
    QImage output(size, QImage::Format_ARGB32_Premultiplied);
    output.fill(0x12345678);
    for (int j = area.top(); j <= area.bottom(); ++j) {
        const Tap row = tapAt(y.scale, y.offset, j, source.height(), false);
        const uchar *upper = source.constScanLine(row.first);
        const uchar *lower = source.constScanLine(row.second);
        const unsigned lowerWeight = unsigned(row.weight) << 8;
        const unsigned upperWeight = 65535 - lowerWeight;
        uchar *out = output.scanLine(j);
        for (int i = area.left(); i <= area.right(); ++i) {
            const Tap column = tapAt(x.scale, x.offset, i, source.width(), false);
            const auto weight = unsigned(column.weight);
            for (int c = 0; c < 4; ++c) {
                const auto across = [&](const uchar *line) {
                    return line[4 * column.first + c] * (256 - weight) + line[4 * column.second + c] * weight;
                };
                const unsigned sum = high(across(upper), upperWeight) + high(across(lower), lowerWeight);
                out[4 * i + c] = uchar((sum + 128) >> 8);
            }
        }
    }
    return output;
}

// The same sample without rounding anything: byte `c` of output pixel (i, j).
double exactSample(const QImage &source, int i, int j, int c, Bilinear::Axis x, Bilinear::Axis y)
{
    const Tap row = tapAt(y.scale, y.offset, j, source.height(), true);
    const Tap column = tapAt(x.scale, x.offset, i, source.width(), true);
    const auto across = [&](int line) {
        const uchar *bytes = source.constScanLine(line);
        return (bytes[4 * column.first + c] * (256 - column.weight) + bytes[4 * column.second + c] * column.weight) / 256;
    };
    return (across(row.first) * (256 - row.weight) + across(row.second) * row.weight) / 256;
}

QImage picture(QSize size)
{
    // Every pixel different, so a shift of one pixel shows.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x % 256, y % 256, (x / 256) * 16 + (y / 256));
    }
    return image;
}

} // namespace

class TestFraming : public QObject
{
    Q_OBJECT

private slots:
    void fitRect_data()
    {
        QTest::addColumn<double>("input");
        QTest::addColumn<double>("output");
        QTest::addColumn<QRectF>("expected");
        const QRectF whole(0, 0, 1, 1);
        const double wide = (16.0 / 9) / (21.0 / 9);
        QTest::addRow("16:9") << 16.0 / 9 << 16.0 / 9 << whole;
        QTest::addRow("4:3") << 4.0 / 3 << 16.0 / 9 << QRectF(0, 0.125, 1, 0.75);
        QTest::addRow("21:9") << 21.0 / 9 << 16.0 / 9 << QRectF((1 - wide) / 2, 0, wide, 1);
        QTest::addRow("zero input") << 0.0 << 16.0 / 9 << whole;
        QTest::addRow("zero output") << 16.0 / 9 << 0.0 << whole;
        QTest::addRow("negative") << -4.0 / 3 << 16.0 / 9 << whole;
        QTest::addRow("NaN input") << notANumber << 16.0 / 9 << whole;
        QTest::addRow("NaN output") << 4.0 / 3 << notANumber << whole;
    }

    void fitRect()
    {
        QFETCH(double, input);
        QFETCH(double, output);
        QFETCH(QRectF, expected);
        QVERIFY2(near(Framing::fitRect(input, output), expected), "fit");
    }

    void largestFace()
    {
        QVERIFY(!Framing::largestFace({}));
        const QRectF first(0.1, 0.1, 0.2, 0.1);
        const QRectF same(0.5, 0.5, 0.1, 0.2);
        QCOMPARE(*Framing::largestFace({first, same}), first);
        const QRectF bigger(0.6, 0.1, 0.2, 0.2);
        QCOMPARE(*Framing::largestFace({first, same, bigger}), bigger);
    }

    void targetCrop_data()
    {
        QTest::addColumn<QRectF>("face");
        QTest::addColumn<double>("input");
        QTest::addColumn<QRectF>("expected");
        const double hd = 16.0 / 9;
        const double third = 1.0 / 3;
        // Centre (0.5, 0.5), 0.1 wide.
        QTest::addRow("worked example") << QRectF(0.45, 0.45, 0.1, 0.1) << hd << QRectF(third, 0.1, 2 * third, 2 * third);
        QTest::addRow("face half as wide as the picture") << QRectF(0.25, 0.25, 0.5, 0.5) << hd << QRectF(0, 0, 1, 1);
        QTest::addRow("no width") << QRectF(0.5, 0.5, 0, 0.1) << hd << QRectF(0, 0, 1, 1);
        QTest::addRow("no height, 4:3") << QRectF(0.5, 0.5, 0.1, 0) << 4.0 / 3 << QRectF(0, 0.125, 1, 0.75);
        // Centre on the right edge: z1 is huge, z2 = 3, so maxZoom holds.
        QTest::addRow("face at x = 1") << QRectF(0.95, 0.45, 0.1, 0.1) << hd << QRectF(third, 0.1, 2 * third, 2 * third);
        // A 21:9 picture, centre at 0.1: the face can't sit a quarter of the crop
        // in, so the crop stops at the picture's left edge instead of centring.
        const double narrow = (16.0 / 9) / (21.0 / 9);
        QTest::addRow("near the left edge") << QRectF(0.05, 0.45, 0.1, 0.1) << 21.0 / 9 << QRectF(0, 0, narrow, 1);
    }

    void targetCrop()
    {
        QFETCH(QRectF, face);
        QFETCH(double, input);
        QFETCH(QRectF, expected);
        const QRectF crop = Framing().targetCrop(face, input, 16.0 / 9);
        QVERIFY2(near(crop, expected),
                 qPrintable(
                     QStringLiteral("(%1, %2, %3, %4)").arg(crop.x()).arg(crop.y()).arg(crop.width()).arg(crop.height())));
        QVERIFY(near(Framing().targetCrop(std::nullopt, input, 16.0 / 9), Framing::fitRect(input, 16.0 / 9)));
    }

    void deadZone_data()
    {
        QTest::addColumn<QRectF>("candidate");
        QTest::addColumn<bool>("moves");
        // Binary fractions, so that 0.04 is not nudged past itself by rounding.
        QTest::addRow("same") << QRectF(0.25, 0.25, 0.5, 0.5) << false;
        QTest::addRow("every edge 0.03125 off") << QRectF(0.28125, 0.21875, 0.4375, 0.5625) << false;
        QTest::addRow("left edge 0.04") << QRectF(0.29, 0.25, 0.46, 0.5) << false;
        QTest::addRow("left edge 0.05") << QRectF(0.30, 0.25, 0.45, 0.5) << true;
        QTest::addRow("right edge 0.05") << QRectF(0.25, 0.25, 0.55, 0.5) << true;
        QTest::addRow("bottom edge 0.05") << QRectF(0.25, 0.20, 0.5, 0.55) << true;
        QTest::addRow("top edge 0.05") << QRectF(0.25, 0.25, 0.5, 0.45) << true;
    }

    void deadZone()
    {
        QFETCH(QRectF, candidate);
        QFETCH(bool, moves);
        QCOMPARE(Framing().outsideDeadZone(QRectF(0.25, 0.25, 0.5, 0.5), candidate), moves);
    }

    void step()
    {
        const QRectF current(0, 0, 1, 1);
        const QRectF target(0.2, 0.1, 0.6, 0.5);
        QVERIFY(near(Framing::step(current, target, Framing::easing), QRectF(0.02, 0.01, 0.96, 0.95)));
        const QRectF close(0.0004, 0.0004, 0.9996, 1.0004);
        QCOMPARE(Framing::step(current, close, Framing::easing), close);

        // About 96% of a jump within 30 frames.
        QRectF shown = current;
        for (int i = 0; i < 30; ++i)
            shown = Framing::step(shown, target, Framing::easing);
        QVERIFY(std::abs(shown.x() - 0.2) < 0.2 * 0.05);
    }

    void applyWholeCropKeepsThePicture()
    {
        const QImage source = picture({1280, 720});
        QImage output(1280, 720, QImage::Format_ARGB32_Premultiplied);
        output.fill(Qt::black);
        Framing::apply(source, QRectF(0, 0, 1, 1), QRectF(0, 0, 1280, 720), output);
        QCOMPARE(output, source);
    }

    void applyZeroCropDrawsThePictureAsItIs()
    {
        const QImage source = picture({320, 180});
        QImage output(1280, 720, QImage::Format_ARGB32_Premultiplied);
        output.fill(Qt::black);
        Framing::apply(source, QRectF(0.5, 0.5, 0, 0.5), QRectF(0, 0, 1280, 720), output);
        // At the bottom-left corner, unscaled.
        QCOMPARE(output.copy(0, 720 - 180, 320, 180), source);
        QCOMPARE(output.pixel(400, 100), qRgb(0, 0, 0));
    }

    void applyMapsTheBottomLeftCrop()
    {
        // The bottom-right quarter of a picture of four colours fills the frame.
        QImage source(640, 360, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&source);
        painter.fillRect(0, 0, 320, 180, Qt::red);
        painter.fillRect(320, 0, 320, 180, Qt::green);
        painter.fillRect(0, 180, 320, 180, Qt::blue);
        painter.fillRect(320, 180, 320, 180, Qt::yellow);
        painter.end();
        QImage output(1280, 720, QImage::Format_ARGB32_Premultiplied);
        Framing::apply(source, QRectF(0.5, 0, 0.5, 0.5), QRectF(0, 0, 1280, 720), output);
        // Away from the outermost row and column, which blend with the
        // neighbouring quarters as any linear sampling does.
        for (const QPoint p : {QPoint(2, 2), QPoint(1277, 2), QPoint(640, 360), QPoint(2, 717), QPoint(1277, 717)})
            QCOMPARE(output.pixel(p), QColor(Qt::yellow).rgb());
    }

    // The scaler's row work in AVX2 and in the 128-bit vectors every x86-64
    // processor has gives the same frames to the bit: up and down, out past
    // the picture's edges, areas of odd widths (the wide path's four pixels
    // at a time and what is left over), and rows with columns left out.
    void wideAndBasicVectorsScaleAlike_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<double>("xScale");
        QTest::addColumn<double>("xOffset");
        QTest::addColumn<double>("yScale");
        QTest::addColumn<double>("yOffset");
        QTest::addColumn<bool>("leaveOut");
        QTest::addRow("zoomed on a face")
            << QSize(1280, 720) << QRect(0, 0, 1280, 720) << 0.6667 << 213.7 << 0.6667 << 101.3 << false;
        QTest::addRow("zoomed, a panel's columns left out")
            << QSize(1280, 720) << QRect(0, 0, 1280, 720) << 0.6667 << 213.7 << 0.6667 << 101.3 << true;
        QTest::addRow("reduced, odd area")
            << QSize(1280, 720) << QRect(3, 5, 637, 357) << 2.003 << 0.49 << 1.997 << 0.5 << false;
        QTest::addRow("past the edges") << QSize(640, 480) << QRect(0, 0, 1279, 719) << 0.6 << -40.2 << 0.75 << -30.7
                                        << true;
        QTest::addRow("a few columns") << QSize(64, 48) << QRect(10, 10, 7, 9) << 0.33 << 5.1 << 0.41 << 3.3 << false;
        QTest::addRow("one column") << QSize(64, 48) << QRect(10, 10, 1, 9) << 0.33 << 5.1 << 0.41 << 3.3 << false;
        QTest::addRow("the picture's last column")
            << QSize(64, 48) << QRect(0, 0, 64, 48) << 1.0 << 63.0 << 1.0 << 0.25 << false;
        // The wide path picks four output pixels' neighbours out of eight
        // pixels loaded at once where every four have such eight: enlarged,
        // reduced a little (the frost's half-size read), mirrored, near the
        // row's end (the eight moved back from it), in a picture just eight
        // wide, and reduced by nearly two (four's neighbours then span seven
        // pixels); reduced by two or more, as above, they are read one by one.
        QTest::addRow("the frost's half-size read")
            << QSize(1280, 720) << QRect(0, 0, 300, 400) << 1.3334 << 700.2 << 1.3334 << 20.9 << false;
        QTest::addRow("enlarged by 8") << QSize(160, 90) << QRect(0, 0, 1280, 720) << 0.125 << -0.4375 << 0.125
                                       << -0.4375 << true;
        QTest::addRow("mirrored") << QSize(61, 47) << QRect(0, 0, 128, 96) << -0.4726 << 60.0 << -0.4842 << 46.0 << false;
        QTest::addRow("mirrored, reduced")
            << QSize(640, 480) << QRect(5, 0, 411, 300) << -1.45 << 639.0 << 1.2 << 0.0 << true;
        QTest::addRow("eight wide") << QSize(8, 8) << QRect(0, 0, 37, 29) << 0.2 << -0.3 << 0.25 << 0.1 << false;
        QTest::addRow("reduced by 1.5") << QSize(1280, 720) << QRect(1, 2, 853, 480) << 1.5 << 0.25 << 1.5 << 0.25 << true;
        QTest::addRow("reduced by 1.95") << QSize(1280, 720) << QRect(1, 2, 656, 369) << 1.95 << 0.25 << 1.95 << 0.25
                                         << true;
    }

    void wideAndBasicVectorsScaleAlike()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, area);
        QFETCH(double, xScale);
        QFETCH(double, xOffset);
        QFETCH(double, yScale);
        QFETCH(double, yOffset);
        QFETCH(bool, leaveOut);
        const bool wide = Bilinear::useWideVectors(true);
        if (!wide)
            QSKIP("this processor has no AVX2");
        // Noise in every byte, alpha included, so that any lane mixed up shows.
        QImage source(size, QImage::Format_ARGB32_Premultiplied);
        quint32 seed = 12345;
        for (int y = 0; y < size.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(source.scanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                seed = seed * 1664525 + 1013904223;
                line[x] = seed;
            }
        }
        const auto unused = [&](int y) {
            return std::pair(area.x() + y % 5 * 37 + 3, area.x() + y % 5 * 37 + 3 + y % 301);
        };
        const auto scaled = [&](bool wideVectors) {
            Bilinear::useWideVectors(wideVectors);
            QImage output(1280, 720, QImage::Format_ARGB32_Premultiplied);
            output.fill(0x12345678);
            Bilinear::scale(source, output, area, {xScale, xOffset}, {yScale, yOffset}, {},
                            leaveOut ? std::function<std::pair<int, int>(int)>(unused)
                                     : std::function<std::pair<int, int>(int)>());
            return output;
        };
        const QImage basic = scaled(false);
        const QImage wideOutput = scaled(true);
        Bilinear::useWideVectors(true);
        for (int y = 0; y < 720; ++y) {
            if (std::memcmp(basic.constScanLine(y), wideOutput.constScanLine(y), size_t(basic.bytesPerLine())) != 0) {
                int x = 0;
                while (basic.pixel(x, y) == wideOutput.pixel(x, y))
                    ++x;
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 with AVX2, %4 without")
                                     .arg(x)
                                     .arg(y)
                                     .arg(wideOutput.pixel(x, y), 8, 16)
                                     .arg(basic.pixel(x, y), 8, 16)));
            }
        }
        // Not left as the fill: the area was drawn.
        QVERIFY(basic.pixel(area.topLeft()) != 0x12345678u);
    }

    // The scaler keeps what it works out for a mapping from frame to frame:
    // mappings used in turn, more of them than it keeps, and some differing
    // from another only in one of what makes a mapping (scale, offset, the
    // area's place and width, the picture's width and height), each come out
    // as the same mapping does on a thread that has scaled nothing else.
    void mappingsInTurnScaleAsEachAlone()
    {
        struct Mapping
        {
            QSize size;
            QRect area;
            Bilinear::Axis x;
            Bilinear::Axis y;
        };
        const Mapping mappings[] = {
            {{1280, 720}, {0, 0, 1280, 720}, {0.6667, 213.7}, {0.6667, 101.3}},
            {{1280, 720}, {0, 0, 1280, 720}, {0.6668, 213.7}, {0.6667, 101.3}},
            {{1280, 720}, {0, 0, 1280, 720}, {0.6667, 213.9}, {0.6667, 101.3}},
            {{1280, 720}, {0, 0, 1280, 720}, {0.6667, 213.7}, {0.6667, 101.8}},
            {{1280, 720}, {4, 0, 1276, 720}, {0.6667, 213.7}, {0.6667, 101.3}},
            {{1280, 720}, {0, 0, 1200, 700}, {0.6667, 213.7}, {0.6667, 101.3}},
            {{640, 720}, {0, 0, 1280, 720}, {0.6667, 213.7}, {0.6667, 101.3}},
            {{1280, 360}, {0, 0, 1280, 720}, {0.6667, 213.7}, {0.6667, 101.3}},
        };
        QImage source(1280, 720, QImage::Format_ARGB32_Premultiplied);
        fillWithNoise(source);
        const auto scaled = [&](const Mapping &m) {
            QImage output(1280, 720, QImage::Format_ARGB32_Premultiplied);
            output.fill(0);
            Bilinear::scale(source.copy(QRect(QPoint(0, 0), m.size)), output, m.area, m.x, m.y);
            return output;
        };
        std::vector<QImage> alone;
        for (const Mapping &m : mappings) {
            std::thread fresh([&] { alone.push_back(scaled(m)); });
            fresh.join();
        }
        for (int round = 0; round < 3; ++round) {
            for (size_t i = 0; i < std::size(mappings); ++i) {
                if (scaled(mappings[i]) != alone[i])
                    QFAIL(qPrintable(QStringLiteral("mapping %1 in round %2").arg(i).arg(round)));
                // Twice in a row too.
                if (round == 1 && scaled(mappings[i]) != alone[i])
                    QFAIL(qPrintable(QStringLiteral("mapping %1 again").arg(i)));
            }
        }
    }

    // The scaler's weights across are in 255ths, for the multiply-and-add of
    // bytes: its frames are those of the 256ths it had before within a level
    // in every byte, with either vector width, and under a fifth of the
    // bytes move at all. Against the exact samples, the rounding is as often
    // up as down (a rounding gone astray moves half of them, all one way). On
    // noise, a neighbour taken from the wrong place or a weight given to the
    // wrong side is tens of levels off.
    void scalingKeepsToTheFormerWeightsWithinALevel_data()
    {
        QTest::addColumn<bool>("wideVectors");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<double>("xScale");
        QTest::addColumn<double>("xOffset");
        QTest::addColumn<double>("yScale");
        QTest::addColumn<double>("yOffset");
        for (const bool wide : {true, false}) {
            const char *name = wide ? "AVX2" : "128-bit";
            QTest::addRow("%s, zoomed on a face", name)
                << wide << QSize(1280, 720) << QRect(0, 0, 1280, 720) << 0.6667 << 213.7 << 0.6667 << 101.3;
            QTest::addRow("%s, the frost's half-size read", name)
                << wide << QSize(1280, 720) << QRect(0, 0, 300, 400) << 1.3334 << 700.2 << 1.3334 << 20.9;
            QTest::addRow("%s, enlarged by 8", name)
                << wide << QSize(160, 90) << QRect(0, 0, 1280, 720) << 0.125 << -0.4375 << 0.125 << -0.4375;
            QTest::addRow("%s, past the edges", name)
                << wide << QSize(640, 480) << QRect(0, 0, 1279, 719) << 0.6 << -40.2 << 0.75 << -30.7;
            QTest::addRow("%s, mirrored", name)
                << wide << QSize(61, 47) << QRect(0, 0, 128, 96) << -0.4726 << 60.0 << -0.4842 << 46.0;
            QTest::addRow("%s, one pixel wide", name)
                << wide << QSize(1, 5) << QRect(0, 0, 8, 9) << 0.1 << 0.3 << 0.55 << -0.2;
        }
    }

    void scalingKeepsToTheFormerWeightsWithinALevel()
    {
        QFETCH(bool, wideVectors);
        QFETCH(QSize, size);
        QFETCH(QRect, area);
        QFETCH(double, xScale);
        QFETCH(double, xOffset);
        QFETCH(double, yScale);
        QFETCH(double, yOffset);
        if (wideVectors && !Bilinear::useWideVectors(true))
            QSKIP("this processor has no AVX2");
        const auto restore = qScopeGuard([] { Bilinear::useWideVectors(true); });
        Bilinear::useWideVectors(wideVectors);
        const Bilinear::Axis x{xScale, xOffset};
        const Bilinear::Axis y{yScale, yOffset};
        QImage source(size, QImage::Format_ARGB32_Premultiplied);
        fillWithNoise(source);
        const QSize outputSize(area.right() + 1, area.bottom() + 1);
        QImage output(outputSize, QImage::Format_ARGB32_Premultiplied);
        output.fill(0x12345678);
        Bilinear::scale(source, output, area, x, y);
        const QImage former = scaledIn256ths(source, outputSize, area, x, y);
        qint64 moved = 0;
        double error = 0;
        for (int j = 0; j < outputSize.height(); ++j) {
            const uchar *got = output.constScanLine(j);
            const uchar *want = former.constScanLine(j);
            for (int i = 0; i < 4 * outputSize.width(); ++i) {
                const int d = std::abs(int(got[i]) - int(want[i]));
                if (d > 1)
                    QFAIL(qPrintable(
                        QStringLiteral("byte %1 of (%2, %3): %4, was %5").arg(i % 4).arg(i / 4).arg(j).arg(got[i]).arg(want[i])));
                moved += d;
                error += got[i] - exactSample(source, i / 4, j, i % 4, x, y);
            }
        }
        const qint64 bytes = 4 * qint64(outputSize.width()) * outputSize.height();
        qInfo("%lld of %lld bytes a level off; %.4f levels off the exact samples on average", moved, bytes,
              error / double(bytes));
        QVERIFY2(moved * 5 < bytes, qPrintable(QString::number(moved)));
        QVERIFY2(std::abs(error) < 0.05 * double(bytes), qPrintable(QString::number(error / double(bytes))));
    }

    // The scaler reads nothing beyond the picture's pixels, with either
    // vector width: the picture here ends where memory that cannot be read
    // begins, and the output pixels that take its last column, on its last
    // row too, come out as from an ordinary copy of it.
    void scalingReadsNothingBeyondThePicture_data()
    {
        QTest::addColumn<bool>("wideVectors");
        QTest::addColumn<double>("xScale");
        QTest::addColumn<double>("xOffset");
        QTest::addColumn<double>("yScale");
        QTest::addColumn<double>("yOffset");
        for (const bool wide : {true, false}) {
            const char *name = wide ? "AVX2" : "128-bit";
            QTest::addRow("%s, the last column all along", name) << wide << 0.0 << 60.0 << 0.0 << 46.0;
            QTest::addRow("%s, enlarged up to the last column", name) << wide << 0.4726 << 0.0 << 0.4895 << 0.0;
            QTest::addRow("%s, mirrored from the last column", name) << wide << -0.4726 << 60.0 << -0.4842 << 46.0;
            QTest::addRow("%s, past the bottom-right corner", name) << wide << 0.6 << 10.3 << 0.6 << 8.7;
        }
    }

    void scalingReadsNothingBeyondThePicture()
    {
        QFETCH(bool, wideVectors);
        QFETCH(double, xScale);
        QFETCH(double, xOffset);
        QFETCH(double, yScale);
        QFETCH(double, yOffset);
        if (wideVectors && !Bilinear::useWideVectors(true))
            QSKIP("this processor has no AVX2");
        const auto restore = qScopeGuard([] { Bilinear::useWideVectors(true); });
        // 61 × 47 pixels: their bytes end inside a page, which the page that
        // cannot be read follows.
        const QSize size(61, 47);
        const auto bytes = size_t(4 * size.width() * size.height());
        const auto page = size_t(sysconf(_SC_PAGESIZE));
        const size_t readable = (bytes + page - 1) / page * page;
        void *block = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(block != MAP_FAILED);
        const auto unmap = qScopeGuard([&] { munmap(block, readable + page); });
        auto *start = static_cast<uchar *>(block);
        QCOMPARE(mprotect(start + readable, page, PROT_NONE), 0);
        QImage guarded(start + readable - bytes, size.width(), size.height(), 4 * size.width(),
                       QImage::Format_ARGB32_Premultiplied);
        fillWithNoise(guarded);
        const QImage copy = guarded.copy();
        QVERIFY(copy.constBits() != guarded.constBits());

        const QRect area(0, 0, 128, 96);
        const auto scaled = [&](const QImage &source, bool wide) {
            Bilinear::useWideVectors(wide);
            QImage output(128, 96, QImage::Format_ARGB32_Premultiplied);
            output.fill(0x12345678);
            Bilinear::scale(source, output, area, {xScale, xOffset}, {yScale, yOffset});
            return output;
        };
        const QImage expected = scaled(copy, false);
        QCOMPARE(scaled(guarded, wideVectors), expected);
        // The last pixel was taken.
        const QImage edge = guarded.copy(60, 46, 1, 1);
        bool found = false;
        for (int y = 0; y < 96 && !found; ++y)
            for (int x = 0; x < 128 && !found; ++x)
                found = expected.pixel(x, y) == edge.pixel(0, 0);
        QVERIFY(found);
    }

    void applyBetweenPixels_data()
    {
        QTest::addColumn<QRectF>("crop");
        QTest::addRow("worked example") << QRectF(1.0 / 3, 0.1, 2.0 / 3, 2.0 / 3);
        QTest::addRow("easing halfway") << QRectF(0.16, 0.05, 0.83, 0.83);
        QTest::addRow("whole pixels") << QRectF(0.25, 0.25, 0.5, 0.5);
    }

    void applyBetweenPixels()
    {
        // Red counts columns and green rows, so each output pixel tells where
        // in the picture it was taken from.
        QImage source(1280, 720, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 720; ++y) {
            auto *line = reinterpret_cast<QRgb *>(source.scanLine(y));
            for (int x = 0; x < 1280; ++x)
                line[x] = qRgb(x / 5, y / 3, 0);
        }
        QFETCH(QRectF, crop);
        QImage output(1280, 720, QImage::Format_ARGB32_Premultiplied);
        Framing::apply(source, crop, QRectF(0, 0, 1280, 720), output);
        for (const QPointF at : {QPointF(0.1, 0.1), QPointF(0.5, 0.5), QPointF(0.9, 0.8)}) {
            const QPoint out(int(at.x() * 1280), int(at.y() * 720));
            // Top-left fractions of the crop, back to the picture's pixels.
            const double x = 1280 * (crop.x() + at.x() * crop.width());
            const double y = 720 * (1 - crop.y() - crop.height() + at.y() * crop.height());
            const QRgb p = output.pixel(out);
            QVERIFY2(std::abs(qRed(p) - x / 5) <= 1.5 && std::abs(qGreen(p) - y / 3) <= 1.5,
                     qPrintable(QStringLiteral("(%1, %2) from %3, %4").arg(qRed(p)).arg(qGreen(p)).arg(x).arg(y)));
        }
    }

    // Between pixels the crop lands where the exact mapping puts it, over the
    // whole frame and up to the picture's edges: within a pixel, give or take
    // the rounding of the interpolated value that tells the position here.
    void applyMapsBetweenPixelsWithinAPixel_data()
    {
        QTest::addColumn<QRectF>("crop");
        QTest::addRow("worked example") << QRectF(1.0 / 3, 0.1, 2.0 / 3, 2.0 / 3);
        QTest::addRow("easing halfway") << QRectF(0.16, 0.05, 0.83, 0.83);
        QTest::addRow("zoomed on a face") << QRectF(0.2371, 0.3129, 2.0 / 3, 2.0 / 3);
        QTest::addRow("at the top-right corner") << QRectF(1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3);
        QTest::addRow("at the bottom-left corner") << QRectF(0, 0, 0.7013, 0.7013);
        QTest::addRow("slightly zoomed") << QRectF(0.0123, 0.0456, 0.9611, 0.9611);
        QTest::addRow("running past the bottom-left corner") << QRectF(-0.1, -0.05, 0.6, 0.6);
        QTest::addRow("larger than the picture") << QRectF(-0.1, -0.1, 1.2, 1.2);
    }

    void applyMapsBetweenPixelsWithinAPixel()
    {
        // Red and green count columns (red the low byte), blue and alpha rows:
        // every pixel says exactly where it was taken from.
        QImage source(1280, 720, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 720; ++y) {
            auto *line = reinterpret_cast<QRgb *>(source.scanLine(y));
            for (int x = 0; x < 1280; ++x)
                line[x] = qRgba(x % 256, x / 256, y % 256, 255);
        }
        QFETCH(QRectF, crop);
        QImage output(1280, 720, QImage::Format_ARGB32_Premultiplied);
        Framing::apply(source, crop, QRectF(0, 0, 1280, 720), output);
        const QRectF pixels = *Framing::sourcePixels(source.size(), crop);
        const double sx = 1280 / pixels.width();
        const double sy = 720 / pixels.height();
        for (int y = 0; y < 720; y += 7) {
            for (int x = 0; x < 1280; x += 5) {
                // Where the centre of the output pixel falls, in the picture's pixels.
                const double u = std::clamp(pixels.x() + (x + 0.5) / sx - 0.5, 0.0, 1279.0);
                const double v = std::clamp(pixels.y() + (y + 0.5) / sy - 0.5, 0.0, 719.0);
                // Away from where the low bytes wrap and a blend of neighbours
                // reads as neither.
                if (std::fmod(u, 256) < 2 || std::fmod(u, 256) > 253 || std::fmod(v, 256) < 2 || std::fmod(v, 256) > 253)
                    continue;
                const QRgb p = output.pixel(x, y);
                const double column = std::floor(u / 256) * 256 + qRed(p);
                QVERIFY2(std::abs(column - u) <= 1.25 && std::abs(qBlue(p) - std::fmod(v, 256)) <= 1.25,
                         qPrintable(QStringLiteral("(%1, %2) shows column %3, row %4 instead of %5, %6")
                                        .arg(x)
                                        .arg(y)
                                        .arg(column)
                                        .arg(qBlue(p))
                                        .arg(u)
                                        .arg(v)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
