/*
 * Checks the camera protocol from the bytes up to the socket: encoding and parsing of messages,
 * the limits on frames and shared memory rings, and how a link behaves on a local socket pair.
 * Most tests come as a pair, where the `_data` method fills a table and the method of the same
 * name runs once per row. The payload tests call the readers directly. The link tests put one
 * link, or a bare descriptor, at each end of a socket pair and let the Qt event loop deliver, so
 * they wait with QTRY macros for callbacks that write into local variables.
 */
#include "platform/virtualcam/FrameRing.h"
#include "platform/virtualcam/VirtualCamLink.h"
#include "platform/virtualcam/VirtualCamProtocol.h"

#include <QtEndian>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QSet>
#include <QTimer>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

using namespace VirtualCamProtocol;

// A table column needs a type known to Qt's metatype system, or addColumn() does not compile. The
// macro specializes a global template, so this and the declarations further down stand outside any
// namespace.
Q_DECLARE_METATYPE(VirtualCamProtocol::Type)

namespace {

// Writes a message, reads it back through the header, and compares.
using RoundTrip = std::function<bool(const QByteArray &)>;

// Pairs the encoded value with a closure that decodes bytes and compares the result with that
// value. This lets one table hold rows of many message types, since the row itself no longer names
// the type. A reader that refuses the bytes makes the closure return false, as does one that
// yields a different value.
template <typename T, typename Read>
QPair<QByteArray, RoundTrip> message(const T &value, Read read)
{
    // The closure holds its own copy of the value, because the test method runs it after the
    // `_data` method that made the value has returned.
    return {payload(value), [value, read](const QByteArray &data) {
                const auto back = read(data);
                return back && *back == value;
            }};
}

// A frame that passes checkFrame() against `sinkRing` with nothing to spare: slot 1 is the last of
// two, and 5120 bytes a row times 720 rows is 3686400, exactly one slot. The rows in
// frameChecks_data() each change a little of it, so a small step too far is enough to be refused.
Frame soundFrame()
{
    return Frame{1, 1280, 720, 1280 * 4, fourccBGRA, 7, 123456789, flagDiscontinuity, Duration{1, 30}};
}

// Two slots of 3686400 bytes, 7372800 in all, and as many slots as the sink queue allows:
// ringChecks_data() has three refused.
const RingInfo sinkRing{2, 1280ull * 720 * 4};

// Makes an anonymous memory file of the given size and seals, or returns an invalid descriptor if
// a step fails. A failed memfd_create() is caught by ftruncate(), which fails on a descriptor of
// -1. Callers that need the file check valid() first.
UniqueFd memfd(quint64 size, int seals)
{
    UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (::ftruncate(fd.get(), off_t(size)) != 0)
        return {};
    // The seals come after the size, since a file sealed against growing could no longer be
    // brought from 0 to `size`. Adding them works only because the file was created with
    // MFD_ALLOW_SEALING.
    if (seals && ::fcntl(fd.get(), F_ADD_SEALS, seals) != 0)
        return {};
    return fd;
}

// F_GETFD changes nothing and fails on a number that is not open. It tells only that the number is
// in use, not by which file, so a number given out again counts as open.
bool fdIsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

Q_DECLARE_METATYPE(RoundTrip)
Q_DECLARE_METATYPE(VirtualCamProtocol::Frame)
Q_DECLARE_METATYPE(VirtualCamProtocol::RingInfo)

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<Type>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<RoundTrip>("check");

        auto row = [](const char *name, Type type, QPair<QByteArray, RoundTrip> m) {
            QTest::addRow("%s", name) << type << m.first << m.second;
        };
        // Two streams, one in each direction and each with a format, so that the nested list and
        // its entries are read back too, not just the texts around them.
        DeviceInfo device{QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D21"),
                          QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D21"),
                          QStringLiteral("Quillo"),
                          {{QStringLiteral("S"), QStringLiteral("Quillo"), Direction::Source,
                            StreamFormat{fourccBGRA, 1280, 720, Duration{1, 30}}},
                           {QStringLiteral("K"), QStringLiteral("Quillo input"), Direction::Sink,
                            StreamFormat{fourccBGRA, 1280, 720, Duration{1, 30}}}},
                          QStringLiteral("Quillo")};
        row("device list", Type::DeviceList, message(device, readDeviceInfo));
        // The second name has 7 characters but 10 bytes in UTF-8, so a length counted in
        // characters would read back wrong.
        row("query", Type::GetDeviceProperties, message(Query{1, {Names::watching, QStringLiteral("naïve ✓")}}, readQuery));
        row("empty query", Type::GetDeviceProperties, message(Query{}, readQuery));
        row("write", Type::SetDeviceProperties, message(Write{0, {{Names::watching, QStringLiteral("1")}}}, readWrite));
        // One list with a text, whole numbers and a duration, so each kind must be told apart on
        // reading; the -1 shows that a number keeps its sign.
        row("properties", Type::DeviceProperties,
            message(Properties{{Names::model, QStringLiteral("Quillo")},
                               {Names::transport, qint64(0x76697274)},
                               {Names::frameDuration, Duration{1, 30}},
                               {Names::suspended, qint64(-1)}},
                    readProperties));
        row("done", Type::Done,
            message(Done{21, 1, QStringLiteral("ai.brightloom.kestro"), QStringLiteral("No authorized client")}, readDone));
        row("ring", Type::SinkRing, message(sinkRing, readRingInfo));
        row("frame", Type::SinkFrame, message(soundFrame(), readFrame));
        // All 64 bits set: a field narrowed on the way would not compare equal.
        row("released", Type::SinkReleased, message(Released{1, ~0ull, 42}, readReleased));
        row("slot", Type::ReleaseSourceSlot, message(Slot{2}, readSlot));
        row("notice", Type::PropertyChanged, message(Property{Names::watching, QStringLiteral("0")}, readProperty));
    }

    void roundTrip()
    {
        QFETCH(Type, type);
        QFETCH(QByteArray, data);
        QFETCH(RoundTrip, check);

        // encode() returns an empty optional for a payload over the limit. The rows here are all
        // far below it, so the result can be taken without a check.
        const QByteArray wire = *encode(type, data);
        const HeaderResult header = parseHeader(wire.constData(), wire.size());
        QVERIFY2(header.header, qPrintable(header.error));
        QCOMPARE(header.header->type, type);
        QCOMPARE(qsizetype(header.header->length), data.size());
        QVERIFY(check(wire.mid(headerSize)));
        // Cut short or with a byte too many, the same payload is refused.
        if (!data.isEmpty())
            QVERIFY(!check(data.chopped(1)));
        // The reader has to use up the whole payload, not just find enough in it. Otherwise a peer
        // with a different idea of the layout would go unnoticed.
        QVERIFY(!check(data + '\0'));
    }

    void badHeader_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QString>("error");

        // A message without payload, so these are the 12 bytes of the header alone: magic at 0,
        // version at 4, type at 6 and length at 8. The rows patch one field each, and the first
        // row leaves out the last byte.
        const QByteArray good = *encode(Type::ListDevice);
        // Works on a copy, so the rows do not build on each other. Patches with a zero byte in
        // them are passed with their size, because a QByteArray made from a bare literal ends at
        // the first zero and would replace one byte instead of two.
        auto patched = [&](int at, QByteArray bytes) { return QByteArray(good).replace(at, bytes.size(), bytes); };
        auto le32 = [](quint32 v) {
            QByteArray b(4, '\0');
            qToLittleEndian(v, b.data());
            return b;
        };
        QTest::addRow("short") << good.left(11) << QStringLiteral("short header");
        QTest::addRow("magic") << patched(0, "XXXX") << QStringLiteral("bad magic");
        QTest::addRow("version") << patched(4, QByteArray("\x02\x00", 2)) << QStringLiteral("unknown version 2");
        QTest::addRow("type") << patched(6, QByteArray("\x63\x00", 2)) << QStringLiteral("unknown message type 99");
        // One more than 65536. Only the header is there, so the length is refused from what it
        // claims, before any payload has come.
        QTest::addRow("length") << patched(8, le32(64 * 1024 + 1)) << QStringLiteral("message of 65537 bytes is too long");
    }

    void badHeader()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QString, error);
        const HeaderResult header = parseHeader(wire.constData(), wire.size());
        QVERIFY(!header.header);
        QCOMPARE(header.error, error);
    }

    // The other side of the "length" row above: 65536 bytes is still allowed, so the limit itself
    // is included.
    void longestPayloadAccepted()
    {
        const QByteArray wire = *encode(Type::SetDeviceProperties, QByteArray(64 * 1024, 'x'));
        QVERIFY(parseHeader(wire.constData(), wire.size()).header);
    }

    // A text longer than its 16-bit length can say is cut at the last whole
    // character that fits: it reads back as a start of what was written.
    void textsAreCutAtACharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("readBack");

        QTest::addRow("one byte each") << QString(70000, QLatin1Char('a')) << QString(65535, QLatin1Char('a'));
        // 65535 / 2 leaves one byte over, which cannot hold half a character, so 32767 characters
        // remain.
        QTest::addRow("two bytes each") << QString(40000, QChar(0xE9)) << QString(32767, QChar(0xE9));
        // 65535 / 3 is 21845 exactly: here the cut falls between two characters and no byte is
        // given up.
        QTest::addRow("three bytes each, filling it") << QString(30000, QChar(0x20AC)) << QString(21845, QChar(0x20AC));
        const QString face = QString::fromUcs4(U"\U0001F600");
        // 65535 / 4 gives 16383 characters with three bytes left unused. Each of them is two
        // UTF-16 units in a QString, so the cut must not part such a pair either.
        QTest::addRow("four bytes each") << face.repeated(20000) << face.repeated(16383);
        // 65534 + 2 is 65536, one byte too many, so the last character goes as a whole. In the
        // next row 65533 + 2 is 65535 and everything stays.
        QTest::addRow("last one straddles")
            << QString(65534, QLatin1Char('a')) + QChar(0xE9) << QString(65534, QLatin1Char('a'));
        QTest::addRow("at the limit") << QString(65533, QLatin1Char('a')) + QChar(0xE9)
                                      << QString(65533, QLatin1Char('a')) + QChar(0xE9);
    }

    void textsAreCutAtACharacter()
    {
        QFETCH(QString, text);
        QFETCH(QString, readBack);
        // Payload and reader are joined directly, without encode(): a text of 65535 bytes with its
        // name, kind and lengths is already over what one message may carry.
        const auto property = readProperty(payload(Property{Names::model, text}));
        QVERIFY(property);
        const QString back = std::get<QString>(property->value);
        // Decoding a character cut in the middle would leave a replacement character at the end.
        QVERIFY(!back.contains(QChar::ReplacementCharacter));
        // The sizes are compared first, so that a wrong cut fails with two numbers and not with
        // two very long texts.
        QCOMPARE(back.size(), readBack.size());
        QCOMPARE(back, readBack);
    }

    // A message carries at most `maxPayload` bytes, which the reading side
    // takes whole; what is longer is not written at all, so the reader never
    // hangs up on it, and the link goes on.
    void messagesAtTheLimit_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("goes");

        // Name, kind and length take 6 bytes: the text fills the rest.
        const QString name = QStringLiteral("k");
        // The 6 bytes are two for the length of the name, one for "k", one for the kind and two
        // for the length of the text. With a limit of 65536 that leaves 65530 bytes of text.
        const auto property = [&](const QString &text) { return payload(Property{name, text}); };
        QTest::addRow("filled with one-byte characters")
            << property(QString(int(maxPayload) - 6, QLatin1Char('a'))) << true;
        QTest::addRow("filled with two-byte characters")
            << property(QString((int(maxPayload) - 6) / 2, QChar(0xE9))) << true;
        // 65531 + 6 is 65537. The text still fits its own 16-bit length, so it is the message
        // limit that stops it.
        QTest::addRow("a byte over") << property(QString(int(maxPayload) - 5, QLatin1Char('a'))) << false;
        // Each text fits its own length field, the second after being cut to 65534 bytes, but
        // together they are over 100000 bytes.
        QTest::addRow("two texts over") << payload(Done{1, 1, QString(40000, QLatin1Char('d')), QString(40000, QChar(0xE9))})
                                        << false;
        // More entries than a 16-bit count can say.
        QTest::addRow("list too long to count") << payload(Query{0, QStringList(0x10000, QString())}) << false;
        // 32768 fits a 16-bit count, but the empty names take two bytes each for their lengths:
        // 65536, and 6 more for what precedes the list.
        QTest::addRow("list too long to carry") << payload(Query{0, QStringList(0x8000, QString())}) << false;
        // (65536 - 6) / 2 is 32765 names, which with the 6 bytes in front fill the message to the
        // last byte.
        QTest::addRow("longest list that fits")
            << payload(Query{0, QStringList((int(maxPayload) - 6) / 2, QString())}) << true;
    }

    void messagesAtTheLimit()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, goes);

        // All rows go out under one type, whatever their payload was made for. That works because
        // encode() and the link look at the size and leave the content to the readers.
        QCOMPARE(encode(Type::PropertyChanged, data).has_value(), goes);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
        VirtualCamLink sender{UniqueFd(pair[0])};
        VirtualCamLink receiver{UniqueFd(pair[1])};
        QList<QPair<Type, QByteArray>> received;
        QString brokenBy;
        receiver.onMessage = [&](VirtualCamLink::Message &m) { received.append({m.type, m.payload}); };
        receiver.onBroken = [&](const QString &reason) { brokenBy = reason; };

        QCOMPARE(sender.send(Type::PropertyChanged, data), goes);
        // Serves as a marker. The socket keeps the order, so once this message is there, an
        // earlier one that was sent has come too, and one that was refused has left no stray bytes
        // in front of it.
        QVERIFY(sender.send(Type::ListDevice));
        // Ends on a broken link as well, so that a failure shows the link's reason and not just a
        // timeout.
        QTRY_VERIFY(received.size() == (goes ? 2 : 1) || !brokenBy.isEmpty());
        QVERIFY2(brokenBy.isEmpty(), qPrintable(brokenBy));
        QVERIFY(!sender.broken());
        QCOMPARE(received.last().first, Type::ListDevice);
        if (goes) {
            QCOMPARE(received.first().first, Type::PropertyChanged);
            QCOMPARE(received.first().second, data);
        }
    }

    // One peer that sends without pause does not hold the thread: each link
    // hands on a bounded number of messages per wake-up, and the others, and
    // the timers, get their turns in between.
    void floodYieldsToOthers()
    {
        // Sent by each of the two peers. It has to be well above `messagesPerWake`, or a link
        // could empty its socket in one turn and show nothing.
        constexpr int each = 400;
        std::vector<UniqueFd> peers;
        std::vector<std::unique_ptr<VirtualCamLink>> links;
        QList<int> order;
        QSet<int> ticksSeen; // the turns of a zero timer in which messages came
        int ticks = 0;
        for (int i = 0; i < 2; ++i) {
            int pair[2];
            QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
            peers.emplace_back(pair[0]);
            links.push_back(std::make_unique<VirtualCamLink>(UniqueFd(pair[1])));
            // `i` is captured by value, since the loop variable is gone by the time the event loop
            // calls this. The rest are locals of the test that gather what all links deliver.
            links.back()->onMessage = [&, i](VirtualCamLink::Message &) {
                order.append(i);
                ticksSeen.insert(ticks);
            };
        }
        QByteArray burst;
        for (int i = 0; i < each; ++i)
            burst += *encode(Type::ListDevice);
        // Both bursts are written before the event loop runs, so both links have a full backlog
        // from their first turn on. The sockets do not block, so a burst must fit into the
        // socket's buffer in one write, which the comparison checks.
        for (const UniqueFd &peer : peers)
            QCOMPARE(::write(peer.get(), burst.constData(), size_t(burst.size())), ssize_t(burst.size()));

        // A timer of 0 ms fires whenever the event loop comes round, so `ticks` numbers the
        // rounds, and `ticksSeen` keeps those in which messages arrived.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(0);
        QTRY_COMPARE(order.size(), 2 * each);
        ticker.stop();

        // Looks for the longest row of messages from one link while the other still had some to
        // come. With the order 0 0 1 0 1 1 1 the result is 2: the three at the end do not count,
        // since no 0 follows them.
        int longestRun = 0;
        int run = 0;
        for (qsizetype i = 0; i < order.size(); ++i) {
            run = i > 0 && order[i] == order[i - 1] ? run + 1 : 1;
            // Once one side is done the other runs alone.
            if (order.mid(i).contains(1 - order[i]))
                longestRun = std::max(longestRun, run);
        }
        QVERIFY2(longestRun <= VirtualCamLink::messagesPerWake, qPrintable(QString::number(longestRun)));
        // With 800 messages in total, 400 from link 0 leave 400 for link 1, so neither lost any.
        // The two links together hand on at most 2 x `messagesPerWake` between two ticks, so 800
        // messages need at least `each / messagesPerWake` different ticks.
        QCOMPARE(order.count(0), each);
        // At most one turn of each link between two turns of the timer.
        QVERIFY2(ticksSeen.size() >= each / VirtualCamLink::messagesPerWake, qPrintable(QString::number(ticksSeen.size())));
    }

    void badPayload_data()
    {
        QTest::addColumn<QByteArray>("data");
        QByteArray badTag = payload(Properties{{Names::model, qint64(1)}});
        // The count and the length of the name take two bytes each, so this index is the byte that
        // says which kind of value follows.
        badTag[2 + 2 + Names::model.size()] = 9; // after count and name
        QTest::addRow("unknown value kind") << badTag;
        QByteArray badDirection = payload(DeviceInfo{{}, {}, {}, {{{}, {}, Direction::Sink}}});
        badDirection[badDirection.size() - 1] = 2;
        QTest::addRow("unknown direction") << badDirection;
        QByteArray longText = payload(Query{0, {QStringLiteral("abc")}});
        // Byte 6 begins the length of the first name, after four bytes for the leading number and
        // two for the count. Only 3 bytes of text follow, so a reader that trusted the length
        // would run past the end.
        longText[6] = 99; // the name claims more bytes than there are
        QTest::addRow("text past the end") << longText;
    }

    // Every row goes through all three readers. Two of them get a payload of another message type,
    // and they too must refuse it and not read out of bounds.
    void badPayload()
    {
        QFETCH(QByteArray, data);
        QVERIFY(!readProperties(data));
        QVERIFY(!readDeviceInfo(data));
        QVERIFY(!readQuery(data));
    }

    void frameChecks_data()
    {
        QTest::addColumn<Frame>("frame");
        QTest::addColumn<bool>("sound");

        // Starts from a fresh sound frame each time, so a row differs only in what its change
        // sets.
        auto with = [](std::function<void(Frame &)> change) {
            Frame f = soundFrame();
            change(f);
            return f;
        };
        QTest::addRow("sound") << soundFrame() << true;
        QTest::addRow("smallest") << with([](Frame &f) { f = Frame{0, 1, 1, 4, fourccBGRA, 0, 0, 0}; }) << true;
        // The ring has two slots, numbered 0 and 1.
        QTest::addRow("slot past the ring") << with([](Frame &f) { f.slot = 2; }) << false;
        QTest::addRow("width 0") << with([](Frame &f) { f.width = 0; }) << false;
        QTest::addRow("height 0") << with([](Frame &f) { f.height = 0; }) << false;
        // Height and stride are changed along with the width: 16388 bytes in one row fit the slot
        // easily, so nothing but the width can be the reason for the refusal. The next row does
        // the same for the height.
        QTest::addRow("width 4097") << with([](Frame &f) { f.width = 4097, f.height = 1, f.stride = 4097 * 4; }) << false;
        QTest::addRow("height 4097") << with([](Frame &f) { f.height = 4097, f.width = 1, f.stride = 4; }) << false;
        QTest::addRow("stride under 4 x width") << with([](Frame &f) { f.stride = 1280 * 4 - 1; }) << false;
        // Four bytes more in each row make 5124 x 720 = 3689280, which is 2880 past the end of the
        // slot.
        QTest::addRow("stride x height past the slot") << with([](Frame &f) { f.stride = 1280 * 4 + 4; }) << false;
        QTest::addRow("stride overflowing 32 bits")
            << with([](Frame &f) { f.stride = 0xFFFFFFF0u, f.height = 4096; }) << false;
        QTest::addRow("not BGRA") << with([](Frame &f) { f.fourcc = 0x56595559; }) << false;
    }

    void frameChecks()
    {
        // checkFrame() returns the reason for a refusal, and an empty text for a frame that may be
        // used.
        QFETCH(Frame, frame);
        QFETCH(bool, sound);
        QCOMPARE(checkFrame(frame, sinkRing).isEmpty(), sound);
    }

    void ringChecks_data()
    {
        QTest::addColumn<RingInfo>("info");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<int>("seals");
        QTest::addColumn<QString>("error");

        // Both seals are needed, as the rows that leave out one of them show. With a file that
        // could still shrink, reading the mapping past its new end would kill the reader with
        // SIGBUS.
        const int sealed = F_SEAL_SHRINK | F_SEAL_GROW;
        QTest::addRow("sound") << sinkRing << sinkRing.slotCount * sinkRing.slotSize << sealed << QString();
        // Extra room behind the slots and further seals do no harm; only too little of either is
        // refused.
        QTest::addRow("larger than claimed") << RingInfo{1, 4096} << quint64(8192) << (sealed | F_SEAL_SEAL) << QString();
        QTest::addRow("unsealed") << RingInfo{1, 4096} << quint64(4096) << 0
                                  << QStringLiteral("ring not sealed against resizing");
        QTest::addRow("may grow") << RingInfo{1, 4096} << quint64(4096) << int(F_SEAL_SHRINK)
                                  << QStringLiteral("ring not sealed against resizing");
        QTest::addRow("may shrink") << RingInfo{1, 4096} << quint64(4096) << int(F_SEAL_GROW)
                                    << QStringLiteral("ring not sealed against resizing");
        // Two slots of 4096 bytes claim 8192, twice what the file has.
        QTest::addRow("too small") << RingInfo{2, 4096} << quint64(4096) << sealed
                                   << QStringLiteral("ring of 4096 bytes claims 8192");
        QTest::addRow("no slots") << RingInfo{0, 4096} << quint64(4096) << sealed << QStringLiteral("ring of 0 slots");
        // The file is large enough for all three slots, so it is the queue size that refuses the
        // ring.
        QTest::addRow("more slots than the queue")
            << RingInfo{3, 4096} << quint64(3 * 4096) << sealed << QStringLiteral("ring of 3 slots");
        // The file holds only 4096 bytes, yet the error names the slot: its size is checked before
        // that of the file.
        QTest::addRow("huge slot") << RingInfo{1, maxSlotSize + 1} << quint64(4096) << sealed
                                   << QStringLiteral("ring slot of %1 bytes").arg(maxSlotSize + 1);
    }

    void ringChecks()
    {
        QFETCH(RingInfo, info);
        QFETCH(quint64, size);
        QFETCH(int, seals);
        QFETCH(QString, error);

        UniqueFd fd = memfd(size, seals);
        QVERIFY(fd.valid());
        QString why;
        const auto ring = FrameRing::adopt(std::move(fd), info, sinkQueueSize, &why);
        QCOMPARE(why, error);
        QCOMPARE(bool(ring), error.isEmpty());
    }

    // A ring from create() must carry the seals and the size that adopt() asks for. The byte is
    // written through one mapping and read through the other, which shows that both see the same
    // memory and agree on where slot 1 begins.
    void madeRingIsAdoptable()
    {
        QString why;
        auto made = FrameRing::create(sinkRing, &why);
        QVERIFY2(made, qPrintable(why));
        made->slot(1)[5] = 0x5A;
        // adopt() takes over the descriptor it is given, so it gets a duplicate and `made` keeps
        // its own.
        const auto adopted = FrameRing::adopt(UniqueFd(::dup(made->fd())), sinkRing, sinkQueueSize, &why);
        QVERIFY2(adopted, qPrintable(why));
        QCOMPARE(adopted->slot(1)[5], uchar(0x5A));
    }

    // Descriptors on the socket: a ring carries exactly one; anything else that
    // comes with one breaks the link and the descriptor is closed.
    void descriptors_data()
    {
        QTest::addColumn<Type>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("withFd");
        QTest::addColumn<bool>("breaks");

        // The descriptor sent here is a 4096 byte file without seals, far less than the ring
        // claims, and the link still passes it on. It checks that a descriptor came along; whether
        // the ring can be used is for FrameRing::adopt() to say.
        QTest::addRow("ring with its memfd") << Type::SinkRing << payload(sinkRing) << true << false;
        QTest::addRow("ring without one") << Type::SinkRing << payload(sinkRing) << false << true;
        QTest::addRow("frame with one") << Type::SinkFrame << payload(soundFrame()) << true << true;
        QTest::addRow("frame without one") << Type::SinkFrame << payload(soundFrame()) << false << false;
    }

    void descriptors()
    {
        QFETCH(Type, type);
        QFETCH(QByteArray, data);
        QFETCH(bool, withFd);
        QFETCH(bool, breaks);

        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
        VirtualCamLink sender{UniqueFd(pair[0])};
        VirtualCamLink receiver{UniqueFd(pair[1])};
        UniqueFd passed = memfd(4096, 0);

        QList<Type> received;
        int receivedFd = -1;
        QString brokenBy;
        receiver.onMessage = [&](VirtualCamLink::Message &m) {
            received.append(m.type);
            // Only the number is noted. The message still owns the descriptor, so the check at the
            // end can see that it was closed along with the message.
            receivedFd = m.fd.get();
            if (m.fd.valid())
                QVERIFY(fdIsOpen(m.fd.get()));
        };
        receiver.onBroken = [&](const QString &reason) { brokenBy = reason; };

        // A raw send, since the link only lets a ring carry a descriptor; then a
        // message of its own behind it.
        const QByteArray wire = *encode(type, data);
        iovec iov = {const_cast<char *>(wire.constData()), size_t(wire.size())};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // The buffer is read and written as a cmsghdr, so it needs that type's alignment, which a
        // plain char array does not promise.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (withFd) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            const int fd = passed.get();
            // Copied bytewise, because CMSG_DATA() need not be aligned for an int.
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        // Writing past the link is possible here because it has nothing queued yet that these
        // bytes could fall into.
        QCOMPARE(::sendmsg(sender.fd(), &msg, 0), ssize_t(wire.size()));
        sender.send(Type::ListDevice);
        QTRY_VERIFY(received.size() == 2 || !brokenBy.isEmpty());

        if (breaks) {
            QVERIFY(received.isEmpty());
            QVERIFY(brokenBy.contains(QStringLiteral("descriptors")));
        } else {
            QVERIFY2(brokenBy.isEmpty(), qPrintable(brokenBy));
            QCOMPARE(received, (QList<Type>{type, Type::ListDevice}));
        }
        // The receiver's copy of a descriptor lives only as long as the message.
        if (receivedFd >= 0)
            QVERIFY(!fdIsOpen(receivedFd));
    }

    // A camera that has stopped accepting: its backlog fills, and a connect
    // gives up at its deadline instead of waiting on the render thread.
    void connectGivesUpOnAStalledCamera()
    {
        // A short path directly under /tmp, since sun_path holds only about a hundred bytes and a
        // temporary folder set in the environment could be longer.
        QTemporaryDir dir(QStringLiteral("/tmp/kcl-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("camera.sock"));
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The address was zeroed before, so the name ends in a zero byte without one being copied.
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        QCOMPARE(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // With a backlog of 0 Linux still lets one connection wait, so the first connect succeeds
        // and the second finds the queue full.
        QCOMPARE(::listen(listener.get(), 0), 0);

        // The first waits in the backlog; it is never accepted.
        int error = 0;
        const UniqueFd waiting = VirtualCamLink::connectTo(path, &error);
        QVERIFY2(waiting.valid(), qPrintable(QString::number(error)));
        // A link needs a descriptor that does not block, and connectTo() hands it out that way
        // although it waits for the connection itself.
        QVERIFY(::fcntl(waiting.get(), F_GETFL) & O_NONBLOCK);

        // It gives up, and not before its deadline (a busy machine can only make
        // it later; how much later is bench_camera_connect_stalled's figure).
        QElapsedTimer timer;
        timer.start();
        const UniqueFd stalled = VirtualCamLink::connectTo(path, &error, 150);
        const qint64 took = timer.elapsed();
        QVERIFY(!stalled.valid());
        QCOMPARE(error, ETIMEDOUT);
        // 10 ms less than the deadline, which leaves room for the rounding of timers.
        QVERIFY2(took >= 140, qPrintable(QString::number(took)));

        // It was the full backlog: with the waiting one taken, a connect goes through.
        const UniqueFd taken(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Accepting frees the place in the backlog. `taken` stays in scope, so the connection is
        // not closed while the next one is made.
        QVERIFY(taken.valid());
        error = 0;
        QVERIFY2(VirtualCamLink::connectTo(path, &error, TestSupport::hangMs).valid(), qPrintable(QString::number(error)));

        // No camera at all: at once.
        QVERIFY(!VirtualCamLink::connectTo(dir.filePath(QStringLiteral("none.sock")), &error).valid());
        // A path that does not exist is an error of its own and is not waited on until the
        // deadline.
        QCOMPARE(error, ENOENT);
    }

    void malformedStreamBreaksTheLink()
    {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
        UniqueFd sender(pair[0]);
        VirtualCamLink receiver{UniqueFd(pair[1])};
        QString brokenBy;
        int messages = 0;
        receiver.onMessage = [&](VirtualCamLink::Message &) { ++messages; };
        receiver.onBroken = [&](const QString &reason) { brokenBy = reason; };
        // The text behind the sound message is 12 bytes long, exactly a header, so the link has
        // enough to judge it; with fewer bytes it could only wait for the rest. Both go out in one
        // write, and the count of 1 below shows that the sound message is still delivered before
        // the link breaks.
        const QByteArray wire = *encode(Type::ListDevice) + QByteArray("not a header");
        QCOMPARE(::write(sender.get(), wire.constData(), size_t(wire.size())), ssize_t(wire.size()));
        QTRY_COMPARE(brokenBy, QStringLiteral("bad magic"));
        QCOMPARE(messages, 1);
    }
};

// Runs the tests under a QCoreApplication, which gives the links and timers their event loop and
// needs no display.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
