#include "camera-extension/DeviceSource.h"
#include "camera-extension/Relay.h"
#include "support/ManualClock.h"

#include <QTest>

#include <cmath>

namespace {

struct Sent
{
    QRgb colour;
    bool discontinuity;
    quint64 atNs;
};

QImage solid(QRgb colour)
{
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

constexpr QRgb red = 0xFFFF0000;
constexpr QRgb green = 0xFF00FF00;
const QRgb background = qRgb(10, 13, 18); // 0.04, 0.05, 0.07

// The relay on the test's thread with a clock that moves only when told; the
// nanosecond clock is the manual clock's uptime, so 1 ns steps are exact.
struct Rig
{
    ManualClock clock;
    qint64 offsetNs = 0;
    Relay relay{clock, [this] { return quint64(std::llround(clock.uptime() * 1e9) + offsetNs); }};
    QList<Sent> sent;

    Rig()
    {
        relay.setOutput([this](const QImage &frame, bool discontinuity, quint64 atNs) {
            sent.append({frame.pixel(0, 0), discontinuity, atNs});
        });
    }
    void advanceMs(double ms) { clock.advance(ms / 1000.0); }
};

} // namespace

class TestRelay : public QObject
{
    Q_OBJECT

private slots:
    // A tick exactly 150 ms after the last send sends nothing; 1 ns later it sends.
    void gapBoundary_data()
    {
        QTest::addColumn<quint64>("extraNs");
        QTest::addColumn<int>("sends");
        QTest::addRow("exactly 150 ms") << quint64(0) << 0;
        QTest::addRow("150 ms and 1 ns") << quint64(1) << 1;
    }

    void gapBoundary()
    {
        QFETCH(quint64, extraNs);
        QFETCH(int, sends);
        Rig rig;
        rig.relay.start(); // ticks at 0, 100, 200 ms ...
        rig.advanceMs(50);
        // Pushed while running: sent at once, at 50 ms less the extra nanoseconds.
        rig.offsetNs = -qint64(extraNs);
        rig.relay.push(solid(red));
        rig.offsetNs = 0;
        QCOMPARE(rig.sent.size(), 2); // the first tick's placeholder, then the frame
        const qsizetype before = rig.sent.size();
        rig.advanceMs(200); // the ticks at 100 and 200 ms
        QCOMPARE(rig.sent.size() - before, sends);
    }

    void oldFrameFirstThenPlaceholder()
    {
        Rig rig;
        rig.relay.push(solid(red)); // stored at 0 s, nobody watching
        QVERIFY(rig.sent.isEmpty());
        rig.advanceMs(1000);
        rig.relay.start();
        QCOMPARE(rig.sent.size(), 1);
        QCOMPARE(rig.sent[0].colour, red);
        QVERIFY(rig.sent[0].discontinuity);

        // Repeated about every 200 ms while it is under 2 s old, then the placeholder.
        rig.advanceMs(999);
        for (const Sent &s : std::as_const(rig.sent)) {
            QCOMPARE(s.colour, red);
        }
        QCOMPARE(rig.sent.size(), 5); // 1.0, 1.2, 1.4, 1.6, 1.8 s
        rig.advanceMs(150);
        QCOMPARE(rig.sent.size(), 6);
        QCOMPARE(rig.sent.last().colour, background);
        QVERIFY(!rig.sent.last().discontinuity);
        QCOMPARE(rig.sent.last().atNs, quint64(2'000'000'000));
    }

    void discontinuityOnlyAfterStart()
    {
        Rig rig;
        rig.relay.start();
        rig.relay.push(solid(red));
        rig.relay.push(solid(green));
        rig.relay.stop();
        rig.relay.push(solid(red)); // stored, not sent
        QCOMPARE(rig.sent.size(), 3);
        rig.advanceMs(1000);
        QCOMPARE(rig.sent.size(), 3);
        rig.relay.start();
        rig.relay.push(solid(green));
        QList<bool> flags;
        for (const Sent &s : std::as_const(rig.sent))
            flags.append(s.discontinuity);
        QCOMPARE(flags, (QList<bool>{true, false, false, true, false}));
        QCOMPARE(rig.sent[3].colour, red); // the frame stored while idle comes first
    }

    void idleFramesAreStoredNotSent()
    {
        Rig rig;
        rig.relay.push(solid(red));
        rig.advanceMs(500);
        rig.relay.push(solid(green));
        rig.advanceMs(500);
        QVERIFY(rig.sent.isEmpty());
        QCOMPARE(rig.clock.activeTimers(), 0);
    }

    void secondStartDoesNotDoubleTicks()
    {
        Rig rig;
        rig.relay.start();
        rig.relay.start();
        QCOMPARE(rig.clock.activeTimers(), 1);
        rig.sent.clear();
        rig.advanceMs(1000);
        QCOMPARE(rig.sent.size(), 5); // one send per 200 ms
        rig.relay.stop();
        QCOMPARE(rig.clock.activeTimers(), 0);
        rig.advanceMs(1000);
        QCOMPARE(rig.sent.size(), 5);
    }

    void twoViewersOneLeaves()
    {
        Rig rig;
        DeviceSource device(rig.relay);
        device.startSource(1);
        device.startSource(2);
        device.stopSource(1);
        QVERIFY(device.watching());
        rig.sent.clear();
        rig.advanceMs(450);
        QCOMPARE(rig.sent.size(), 2); // still relaying
        device.stopSource(2);
        QVERIFY(!device.watching());
        rig.advanceMs(400);
        QCOMPARE(rig.sent.size(), 2);
    }

    void placeholderPixels()
    {
        const QImage image = Relay::makePlaceholder();
        QCOMPARE(image.size(), QSize(1280, 720));
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(image.pixel(0, 0), background);
        QCOMPARE(image.pixel(1279, 719), background);
        // The text's bright pixels sit in the rows just above the baseline (374 from
        // the top), around the centre.
        int brightAbove = 0, brightFar = 0;
        int left = 1280, right = 0;
        for (int y = 0; y < 720; ++y) {
            for (int x = 0; x < 1280; ++x) {
                const QRgb p = image.pixel(x, y);
                if (qGray(p) < 150)
                    continue;
                if (y >= 374 - 40 && y < 374) {
                    ++brightAbove;
                    left = std::min(left, x);
                    right = std::max(right, x);
                } else if (y < 374 - 50 || y > 374 + 15) {
                    ++brightFar;
                }
            }
        }
        QVERIFY(brightAbove > 500);
        QCOMPARE(brightFar, 0);
        QVERIFY(std::abs((left + right) / 2 - 640) <= 6);
        // Full strokes are the grey 0.85.
        int grey = 0;
        for (int x = left; x <= right; ++x) {
            for (int y = 374 - 40; y < 374; ++y) {
                const QRgb p = image.pixel(x, y);
                grey += qRed(p) >= 216 && qRed(p) <= 217 && qGreen(p) == qRed(p) && qBlue(p) == qRed(p);
            }
        }
        QVERIFY(grey > 100);
    }
};

QTEST_MAIN(TestRelay)
#include "tst_relay.moc"
