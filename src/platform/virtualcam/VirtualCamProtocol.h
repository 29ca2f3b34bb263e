#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>

// The wire between the app and the camera process, shared by both ends and the
// tests. Every message is a 12-byte little-endian header (magic, version, type,
// payload length) and a payload of at most 64 KiB; pixels never travel on the
// socket, only in the shared rings the two sides hand each other once.
namespace VirtualCamProtocol {

inline constexpr quint32 magic = 0x314D434B; // "KCM1" in memory
inline constexpr quint16 version = 1;
inline constexpr int headerSize = 12;
inline constexpr quint32 maxPayload = 64 * 1024;
inline constexpr quint32 fourccBGRA = quint32('B') | quint32('G') << 8 | quint32('R') << 16 | quint32('A') << 24;
inline constexpr quint32 maxDimension = 4096;
// The sink's buffer queue: the app's ring has this many slots, one is enough to start.
inline constexpr quint32 sinkQueueSize = 2;
inline constexpr quint32 sinkBuffersRequired = 1;
// Frames are 32-bit, so a slot never needs more than the largest frame.
inline constexpr quint64 maxSlotSize = quint64(maxDimension) * maxDimension * 4;

enum class Type : quint16 {
    // From a client to the camera.
    ListDevice = 1,
    GetDeviceProperties = 2,
    SetDeviceProperties = 3,
    GetStreamProperties = 4,
    SetStreamProperties = 5,
    StartSource = 10,
    StopSource = 11,
    ReleaseSourceSlot = 12,
    SinkRing = 20, // carries the ring's memfd
    StartSink = 21,
    StopSink = 22,
    SinkFrame = 23,
    // From the camera to a client.
    DeviceList = 100,
    DeviceProperties = 101,
    StreamProperties = 102,
    Done = 103,
    PropertyChanged = 104,
    SourceRing = 110, // carries the ring's memfd
    SourceFrame = 111,
    SinkReleased = 120,
};

bool isKnownType(quint16 type);
// The two ring messages carry exactly one descriptor; every other message none.
bool carriesDescriptor(Type type);

struct Header
{
    Type type = Type::Done;
    quint32 length = 0;
};

// The header at the start of the bytes, or the reason it is refused.
struct HeaderResult
{
    std::optional<Header> header;
    QString error;
};
HeaderResult parseHeader(const char *data, qsizetype size);

// A whole message: header and payload; nothing for a payload longer than
// `maxPayload`, which the reading side would refuse. Texts longer than 65,535
// UTF-8 bytes are cut at the last character that fits.
std::optional<QByteArray> encode(Type type, const QByteArray &payload = {});

// The properties' names on the wire.
namespace Names {
inline const QString model = QStringLiteral("model");
inline const QString transport = QStringLiteral("transport");
inline const QString suspended = QStringLiteral("suspended");
inline const QString watching = QStringLiteral("kwch");
inline const QString formatIndex = QStringLiteral("formatIndex");
inline const QString frameDuration = QStringLiteral("frameDuration");
inline const QString queueSize = QStringLiteral("queueSize");
inline const QString buffersRequired = QStringLiteral("buffersRequired");
inline const QString underrunCount = QStringLiteral("underrunCount");
inline const QString endOfData = QStringLiteral("endOfData");
} // namespace Names

struct Duration
{
    qint64 value = 0;
    qint32 timescale = 0;
    friend bool operator==(const Duration &, const Duration &) = default;
};

using Value = std::variant<qint64, QString, Duration>;

struct Property
{
    QString name;
    Value value;
    friend bool operator==(const Property &, const Property &) = default;
};
using Properties = QList<Property>;
const Value *find(const Properties &properties, const QString &name);

enum class Direction : quint8 { Source = 0, Sink = 1 };

// A stream's one format: its pixels, its size and how long each frame lasts.
struct StreamFormat
{
    quint32 fourcc = 0;
    quint32 width = 0;
    quint32 height = 0;
    Duration frameDuration;
    friend bool operator==(const StreamFormat &, const StreamFormat &) = default;
};

struct StreamInfo
{
    QString id;
    QString name;
    Direction direction = Direction::Source;
    StreamFormat format;
    friend bool operator==(const StreamInfo &, const StreamInfo &) = default;
};

struct DeviceInfo
{
    QString id;
    QString legacyID;
    QString name;
    QList<StreamInfo> streams;
    // The name of what provides the device: the camera process's own.
    QString provider;
    friend bool operator==(const DeviceInfo &, const DeviceInfo &) = default;
};

// A property query; `stream` is the stream's index for stream queries, 0 otherwise.
struct Query
{
    quint32 stream = 0;
    QStringList names;
    friend bool operator==(const Query &, const Query &) = default;
};

// A property write (always answered done, and ignored).
struct Write
{
    quint32 stream = 0;
    Properties values;
    friend bool operator==(const Write &, const Write &) = default;
};

// The answer to a request: code 0 for success, otherwise the error's domain,
// code and sentence.
struct Done
{
    quint16 request = 0;
    qint32 code = 0;
    QString domain;
    QString message;
    friend bool operator==(const Done &, const Done &) = default;
};

struct RingInfo
{
    quint32 slotCount = 0;
    quint64 slotSize = 0;
    friend bool operator==(const RingInfo &, const RingInfo &) = default;
};

inline constexpr quint32 flagDiscontinuity = 1;

// One frame in a ring slot. `timeNs` is CLOCK_MONOTONIC.
struct Frame
{
    quint32 slot = 0;
    quint32 width = 0;
    quint32 height = 0;
    quint32 stride = 0;
    quint32 fourcc = fourccBGRA;
    quint64 sequence = 0;
    quint64 timeNs = 0;
    quint32 flags = 0;
    Duration duration{1, 30}; // how long the frame is shown
    friend bool operator==(const Frame &, const Frame &) = default;
};

// A sink slot the camera has copied and let go: the scheduled output.
struct Released
{
    quint32 slot = 0;
    quint64 sequence = 0;
    quint64 hostTimeNs = 0;
    friend bool operator==(const Released &, const Released &) = default;
};

struct Slot
{
    quint32 slot = 0;
    friend bool operator==(const Slot &, const Slot &) = default;
};

QByteArray payload(const DeviceInfo &info);
QByteArray payload(const Query &query);
QByteArray payload(const Write &write);
QByteArray payload(const Properties &properties);
QByteArray payload(const Done &done);
QByteArray payload(const RingInfo &ring);
QByteArray payload(const Frame &frame);
QByteArray payload(const Released &released);
QByteArray payload(const Slot &slot);
// A property-changed notice is one property.
QByteArray payload(const Property &property);

// Each gives nothing for a payload that is short, long or malformed.
std::optional<DeviceInfo> readDeviceInfo(const QByteArray &data);
std::optional<Query> readQuery(const QByteArray &data);
std::optional<Write> readWrite(const QByteArray &data);
std::optional<Properties> readProperties(const QByteArray &data);
std::optional<Done> readDone(const QByteArray &data);
std::optional<RingInfo> readRingInfo(const QByteArray &data);
std::optional<Frame> readFrame(const QByteArray &data);
std::optional<Released> readReleased(const QByteArray &data);
std::optional<Slot> readSlot(const QByteArray &data);
std::optional<Property> readProperty(const QByteArray &data);

// Why a ring's shape is refused, or empty when it is sound.
QString checkRing(const RingInfo &ring, quint32 maxSlots);
// Why a frame may not be read from the ring, or empty when it is sound.
QString checkFrame(const Frame &frame, const RingInfo &ring);

} // namespace VirtualCamProtocol
