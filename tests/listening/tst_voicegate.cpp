#include "listening/VoiceGate.h"

#include <QTest>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// A gate whose floor already sits at `floor`.
VoiceGate gateAt(float floor)
{
    VoiceGate gate;
    gate.floor = floor;
    return gate;
}

} // namespace

class TestVoiceGate : public QObject
{
    Q_OBJECT

private slots:
    void firstChunkSetsFloor_data()
    {
        QTest::addColumn<float>("level");
        QTest::addRow("silence") << -120.0f;
        QTest::addRow("room") << -70.0f;
        QTest::addRow("shouting") << -3.0f;
    }

    void firstChunkSetsFloor()
    {
        QFETCH(float, level);
        VoiceGate gate;
        QVERIFY(!gate.update(level, 100ms, 5.0));
        QCOMPARE(gate.floor, std::optional<float>(level));
        QVERIFY(std::isinf(gate.lastLoud) && gate.lastLoud < 0);
        QVERIFY(gate.recentLoud.empty());
    }

    // The threshold is the floor plus 8 dB, but never below -62 dB.
    void loudThreshold_data()
    {
        QTest::addColumn<float>("floor");
        QTest::addColumn<float>("level");
        QTest::addColumn<bool>("loud");

        QTest::addRow("floor -100, -63") << -100.0f << -63.0f << false;
        QTest::addRow("floor -100, -62") << -100.0f << -62.0f << true;
        QTest::addRow("floor -50, -42") << -50.0f << -42.0f << true;
        QTest::addRow("floor -50, -42.5") << -50.0f << -42.5f << false;
        QTest::addRow("floor -70, -62") << -70.0f << -62.0f << true;
        QTest::addRow("below the floor") << -50.0f << -60.0f << false;
    }

    void loudThreshold()
    {
        QFETCH(float, floor);
        QFETCH(float, level);
        QFETCH(bool, loud);

        VoiceGate gate = gateAt(floor);
        QVERIFY(!gate.update(level, 100ms, 10.0)); // one loud chunk alone is no voice
        QCOMPARE(gate.lastLoud == 10.0, loud);
        QCOMPARE(gate.recentLoud.size(), std::size_t(loud ? 1 : 0));
    }

    // How far one chunk moves the floor: down fast, up slowly, and hardly at all
    // while someone talks.
    void floorMoves_data()
    {
        QTest::addColumn<float>("floor");
        QTest::addColumn<float>("level");
        QTest::addColumn<double>("duration");
        QTest::addColumn<float>("expected");

        QTest::addRow("quieter, 0.1 s: a third") << -60.0f << -90.0f << 0.1 << -70.0f;
        QTest::addRow("quieter, 0.3 s: all the way") << -60.0f << -90.0f << 0.3 << -90.0f;
        QTest::addRow("quieter, 1 s: all the way") << -60.0f << -90.0f << 1.0 << -90.0f;
        QTest::addRow("quiet above floor, 0.1 s: 1/50") << -60.0f << -55.0f << 0.1 << -59.9f;
        QTest::addRow("quiet above floor, 10 s: all the way") << -60.0f << -55.0f << 10.0 << -55.0f;
        QTest::addRow("loud, 0.1 s: 1/600") << -60.0f << -30.0f << 0.1 << -59.95f;
        QTest::addRow("loud, 60 s: all the way") << -60.0f << -30.0f << 60.0 << -30.0f;
        QTest::addRow("equal to the floor") << -60.0f << -60.0f << 0.1 << -60.0f;
    }

    void floorMoves()
    {
        QFETCH(float, floor);
        QFETCH(float, level);
        QFETCH(double, duration);
        QFETCH(float, expected);

        VoiceGate gate = gateAt(floor);
        gate.update(level, VoiceGate::Seconds(duration), 1.0);
        QVERIFY(gate.floor);
        QVERIFY2(std::abs(*gate.floor - expected) < 1e-4f,
                 qPrintable(QStringLiteral("%1 vs %2").arg(*gate.floor).arg(expected)));
    }

    // Two loud chunks closer than 0.35 s are voice; 0.35 s or more apart are not.
    void voiceWindow_data()
    {
        QTest::addColumn<double>("gap");
        QTest::addColumn<bool>("voice");

        QTest::addRow("0.1 s") << 0.1 << true;
        QTest::addRow("0.34 s") << 0.34 << true;
        QTest::addRow("0.35 s") << 0.35 << false;
        QTest::addRow("1 s") << 1.0 << false;
        QTest::addRow("same instant") << 0.0 << true;
    }

    void voiceWindow()
    {
        QFETCH(double, gap);
        QFETCH(bool, voice);

        VoiceGate gate = gateAt(-80);
        QVERIFY(!gate.update(-20, 100ms, 2.0));
        QCOMPARE(gate.update(-20, 100ms, 2.0 + gap), voice);
        // Loud times older than the window are forgotten.
        QCOMPARE(gate.recentLoud.size(), std::size_t(voice ? 2 : 1));
    }

    // A quiet chunk between two loud ones does not break the voice window, and a
    // quiet chunk is never voice on its own.
    void quietChunkInBetween()
    {
        VoiceGate gate = gateAt(-80);
        QVERIFY(!gate.update(-20, 100ms, 1.0));
        QVERIFY(!gate.update(-79, 100ms, 1.1));
        QCOMPARE(gate.lastLoud, 1.0);
        QVERIFY(gate.update(-20, 100ms, 1.2));
        QVERIFY(!gate.update(-79, 100ms, 1.3));
    }
};

QTEST_GUILESS_MAIN(TestVoiceGate)
#include "tst_voicegate.moc"
