/*
 * Checks what the virtual camera device reports about itself and how its watched flag moves,
 * without any real camera client. Two data-driven tests ask for properties by name, one on a
 * device and one on a stream, and compare whole answers, so order and value types count as well as
 * contents. Another pins the identity and stream layout. The last drives one device through
 * starts, stops and loopback reader counts, collecting each notice it emits; its calls build on
 * one another, so their order matters.
 */
#include "camera-extension/DeviceSource.h"
#include "camera-extension/Relay.h"
#include "core/KestroIDs.h"
#include "support/ManualClock.h"

#include <QSignalSpy>
#include <QTest>

using namespace VirtualCamProtocol;

// addColumn and QFETCH carry values through QVariant, so this type must be known to the meta-type
// system before the tests use it as a column.
Q_DECLARE_METATYPE(VirtualCamProtocol::Properties)

class TestDevice : public QObject
{
    Q_OBJECT

private slots:
    void deviceProperties_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<Properties>("answer");

        QTest::addRow("nothing asked") << QStringList{} << Properties{};
        // The flag is text, "0", while the suspended property below is a qint64 0. The value is a
        // variant, so an answer holding the right number in the wrong type fails the comparison.
        QTest::addRow("watched flag before any start")
            << QStringList{Names::watching} << Properties{{Names::watching, QStringLiteral("0")}};
        QTest::addRow("all four, in the order asked")
            << QStringList{Names::suspended, Names::watching, Names::transport, Names::model}
            << Properties{{Names::suspended, qint64(0)},
                          {Names::watching, QStringLiteral("0")},
                          {Names::transport, qint64(0x76697274)},
                          {Names::model, QStringLiteral("Quillo")}};
        // A name the device doesn't answer is dropped without leaving an empty entry: three names
        // go in and one property comes out. The queue size is such a name here, though the sink
        // stream answers it.
        QTest::addRow("unknown ones left out") << QStringList{QStringLiteral("name"), Names::model, Names::queueSize}
                                               << Properties{{Names::model, QStringLiteral("Quillo")}};
    }

    void deviceProperties()
    {
        QFETCH(QStringList, names);
        QFETCH(Properties, answer);
        ManualClock clock;
        // Each row gets a new relay and device, so no start from an earlier row can change the
        // flag. Locals are destroyed in reverse order: the device goes before the relay, and the
        // relay before the clock.
        Relay relay(clock, [] { return quint64(0); });
        DeviceSource device(relay);
        QCOMPARE(device.deviceProperties(names), answer);
    }

    void streamProperties_data()
    {
        QTest::addColumn<quint32>("stream");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<Properties>("answer");

        const QStringList all{Names::formatIndex,     Names::frameDuration, Names::queueSize,
                              Names::buffersRequired, Names::underrunCount, Names::endOfData};
        // Both streams are asked the same six names. The source answers two and leaves out the
        // queue and buffer ones; the sink answers all six.
        QTest::addRow("source") << quint32(0) << all
                                << Properties{{Names::formatIndex, qint64(0)}, {Names::frameDuration, Duration{1, 30}}};
        QTest::addRow("sink") << quint32(1) << all
                              << Properties{{Names::formatIndex, qint64(0)},   {Names::frameDuration, Duration{1, 30}},
                                            {Names::queueSize, qint64(2)},     {Names::buffersRequired, qint64(1)},
                                            {Names::underrunCount, qint64(0)}, {Names::endOfData, qint64(0)}};
        QTest::addRow("empty") << quint32(1) << QStringList{} << Properties{};
        // Streams 0 and 1 exist, so 2 is the first number past the end, and it yields an empty
        // list.
        QTest::addRow("no such stream") << quint32(2) << all << Properties{};
    }

    void streamProperties()
    {
        QFETCH(quint32, stream);
        QFETCH(QStringList, names);
        QFETCH(Properties, answer);
        QCOMPARE(DeviceSource::streamProperties(stream, names), answer);
    }

    void deviceList()
    {
        const DeviceInfo info = DeviceSource::deviceInfo();
        QCOMPARE(info.id, QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D21"));
        QCOMPARE(info.legacyID, KestroIDs::cameraDevice().toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(info.name, QStringLiteral("Quillo"));
        // The order matters: source then sink matches stream numbers 0 and 1 in the stream
        // property rows.
        QCOMPARE(info.streams, (QList<StreamInfo>{
                                   {QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D22"), QStringLiteral("Quillo"),
                                    Direction::Source, StreamFormat{fourccBGRA, 1280, 720, Duration{1, 30}}},
                                   {QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D23"), QStringLiteral("Quillo input"),
                                    Direction::Sink, StreamFormat{fourccBGRA, 1280, 720, Duration{1, 30}}},
                               }));
        QCOMPARE(info.provider, QStringLiteral("Quillo"));
        // The first letter sits in the lowest byte: 0x42 is B, then 0x47 G, 0x52 R and 0x41 A.
        QCOMPARE(info.streams[0].format.fourcc, quint32(0x41524742)); // 'BGRA'
    }

    // Each start and stop posts the current value; the flag is "1" while any viewer
    // (socket or loopback) watches, and a written "1" changes nothing.
    void watchedFlagFollowsViewers()
    {
        ManualClock clock;
        Relay relay(clock, [] { return quint64(0); });
        DeviceSource device(relay);
        QStringList notices;
        // A failed QCOMPARE in here returns from the lambda only, so that notice is missing from
        // the list and the final comparison fails too.
        connect(&device, &DeviceSource::propertyChanged, this, [&](const Property &p) {
            QCOMPARE(p.name, Names::watching);
            notices.append(std::get<QString>(p.value));
        });

        device.startSource(1);
        device.startSource(1);
        device.startSource(2);
        device.stopSource(1);
        QVERIFY(device.watching());
        device.setLoopbackReaders(1);
        device.stopSource(2);
        QCOMPARE(device.deviceProperties({Names::watching}), (Properties{{Names::watching, QStringLiteral("1")}}));
        device.setLoopbackReaders(0);
        device.stopSource(3); // a stop without a start
        // One notice per call, eight in all. The sixth, from stopping 2, is still "1" because a
        // loopback reader remains; the seventh turns "0" when that reader goes. Client 1 started
        // twice but stopped once, so repeated starts don't add up.
        QCOMPARE(notices, (QStringList{"1", "1", "1", "1", "1", "1", "0", "0"}));
        QCOMPARE(device.deviceProperties({Names::watching}), (Properties{{Names::watching, QStringLiteral("0")}}));
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc output has to be included after its
// definition.
QTEST_MAIN(TestDevice)
#include "tst_device.moc"
