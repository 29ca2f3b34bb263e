/*
 * Turns the camera's messages into bytes and back. encode() puts a 12-byte header before a body,
 * and parseHeader() checks such a header on arrival. Bodies are built by Writer and read by Reader
 * as little-endian fields without names or padding, so a payload() overload and its read function
 * must list the same fields in the same order and change together. Reading is all or nothing: the
 * first overrun spoils the Reader, and finish() refuses a body with bytes left over. Whether the
 * numbers of a ring or frame make sense is a separate step, checkRing() and checkFrame(), which
 * the caller has to take.
 */
#include "platform/virtualcam/VirtualCamProtocol.h"

#include <QtEndian>

#include <algorithm>

namespace VirtualCamProtocol {

namespace {

// The largest length the 16-bit field before a text can hold.
constexpr qsizetype maxText = 0xFFFF;
constexpr qsizetype maxCount = 0xFFFF;
// The shortest list entry is an empty text, two bytes of length. The first list too long to count
// has 65,536 entries and so at least 131,072 bytes; maxPayload must stay below that unless the
// count gets wider.
static_assert(2 * (maxCount + 1) > qsizetype(maxPayload), "an uncountable list must not fit a message");

// Appends fields with no limit on the total; encode() is what refuses a body that grew too long.
class Writer
{
public:
    void u8(quint8 v) { m_data.append(char(v)); }
    void u16(quint16 v) { put(qToLittleEndian(v)); }
    void u32(quint32 v) { put(qToLittleEndian(v)); }
    void u64(quint64 v) { put(qToLittleEndian(v)); }
    // Signed numbers travel as their two's complement bits: -1 is written as FF FF FF FF and read
    // back as -1.
    void i32(qint32 v) { u32(quint32(v)); }
    void i64(qint64 v) { u64(quint64(v)); }
    void text(const QString &s)
    {
        QByteArray utf8 = s.toUtf8();
        // Cut to what the length can say, at the start of a character: never
        // between a lead byte and its continuation bytes (10xxxxxx).
        if (utf8.size() > maxText) {
            qsizetype cut = maxText;
            // If a two-byte character starts at index 65,534, the byte at 65,535 is its second
            // one; the cut moves back to 65,534 and the whole character is dropped.
            while (cut > 0 && (quint8(utf8.at(cut)) & 0xC0) == 0x80)
                --cut;
            utf8.truncate(cut);
        }
        u16(quint16(utf8.size()));
        m_data.append(utf8);
    }
    // A list's length. One of more than 65,535 entries cannot be counted; since
    // every entry takes at least two bytes, such a list alone is longer than a
    // message may carry, so encode() refuses its payload and a reader would
    // find it malformed.
    void count(qsizetype n) { u16(quint16(std::min<qsizetype>(n, maxCount))); }
    // A tag byte tells the kinds apart: 0 integer, 1 text, 2 duration. Reader::value() switches on
    // the same numbers, so a new kind needs a tag here and a case there.
    void value(const Value &v)
    {
        if (const auto *n = std::get_if<qint64>(&v)) {
            u8(0);
            i64(*n);
        } else if (const auto *s = std::get_if<QString>(&v)) {
            u8(1);
            text(*s);
        } else {
            const auto &d = std::get<Duration>(v);
            u8(2);
            i64(d.value);
            i32(d.timescale);
        }
    }
    void properties(const Properties &list)
    {
        count(list.size());
        for (const Property &p : list) {
            text(p.name);
            value(p.value);
        }
    }
    QByteArray take() { return std::move(m_data); }

private:
    template <typename T>
    void put(T v)
    {
        m_data.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    QByteArray m_data;
};

// Reads bounds-checked; any overrun marks the whole payload bad.
class Reader
{
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}

    bool ok() const { return m_ok; }
    // A payload is sound only when it was read to its last byte.
    bool done() const { return m_ok && m_pos == m_data.size(); }

    quint8 u8() { return get<quint8>(); }
    quint16 u16() { return get<quint16>(); }
    quint32 u32() { return get<quint32>(); }
    quint64 u64() { return get<quint64>(); }
    qint32 i32() { return qint32(u32()); }
    qint64 i64() { return qint64(u64()); }
    QString text()
    {
        const quint16 n = u16();
        // A length that reaches past the end spoils the payload; the text isn't shortened to what
        // is there.
        if (!m_ok || m_data.size() - m_pos < n) {
            m_ok = false;
            return {};
        }
        const QString s = QString::fromUtf8(m_data.constData() + m_pos, n);
        m_pos += n;
        return s;
    }
    Value value()
    {
        switch (u8()) {
        case 0:
            return i64();
        case 1:
            return text();
        case 2: {
            Duration d;
            d.value = i64();
            d.timescale = i32();
            return d;
        }
        // The length of an unknown kind isn't known either, so it can't be skipped. The 0 is a
        // filler that finish() keeps from the caller.
        default:
            m_ok = false;
            return qint64(0);
        }
    }
    Properties properties()
    {
        Properties list;
        const quint16 n = u16();
        // Without the m_ok check, a short payload that claims 65,535 entries would have that many
        // empty ones appended after the data ran out.
        for (quint16 i = 0; i < n && m_ok; ++i) {
            Property p;
            p.name = text();
            p.value = value();
            list.append(std::move(p));
        }
        return list;
    }

private:
    template <typename T>
    T get()
    {
        // After the first overrun the reads return zero and the position stands still. The read
        // functions can thus go through their fields without checks and ask once at the end.
        if (!m_ok || m_data.size() - m_pos < qsizetype(sizeof(T))) {
            m_ok = false;
            return T{};
        }
        T v = qFromLittleEndian<T>(m_data.constData() + m_pos);
        m_pos += sizeof(T);
        return v;
    }

    // A reference, not a copy: the payload must outlive the reader.
    const QByteArray &m_data;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

template <typename T>
std::optional<T> finish(const Reader &reader, T value)
{
    // Leftover bytes are refused like missing ones, so a field added on one side alone makes the
    // other refuse the message.
    if (!reader.done())
        return std::nullopt;
    return value;
}

} // namespace

bool isKnownType(quint16 type)
{
    // Without a default label, compilers can warn about a Type that isn't listed. One left out
    // here is refused by parseHeader(), which breaks the receiver's link.
    switch (Type(type)) {
    case Type::ListDevice:
    case Type::GetDeviceProperties:
    case Type::SetDeviceProperties:
    case Type::GetStreamProperties:
    case Type::SetStreamProperties:
    case Type::StartSource:
    case Type::StopSource:
    case Type::ReleaseSourceSlot:
    case Type::SinkRing:
    case Type::StartSink:
    case Type::StopSink:
    case Type::SinkFrame:
    case Type::DeviceList:
    case Type::DeviceProperties:
    case Type::StreamProperties:
    case Type::Done:
    case Type::PropertyChanged:
    case Type::SourceRing:
    case Type::SourceFrame:
    case Type::SinkReleased:
        return true;
    }
    return false;
}

bool carriesDescriptor(Type type)
{
    // VirtualCamLink::parse() relies on this: these types must come with exactly one descriptor,
    // the others with none.
    return type == Type::SinkRing || type == Type::SourceRing;
}

HeaderResult parseHeader(const char *data, qsizetype size)
{
    if (size < headerSize)
        return {std::nullopt, QStringLiteral("short header")};
    // Fields sit at fixed offsets: magic at 0, version at 4, type at 6, length at 8. Magic and
    // version come first, since the rest has a known meaning only if they match.
    if (qFromLittleEndian<quint32>(data) != magic)
        return {std::nullopt, QStringLiteral("bad magic")};
    if (qFromLittleEndian<quint16>(data + 4) != version)
        return {std::nullopt, QStringLiteral("unknown version %1").arg(qFromLittleEndian<quint16>(data + 4))};
    const quint16 type = qFromLittleEndian<quint16>(data + 6);
    if (!isKnownType(type))
        return {std::nullopt, QStringLiteral("unknown message type %1").arg(type)};
    const quint32 length = qFromLittleEndian<quint32>(data + 8);
    // Refused from the header alone, before the receiver waits for or buffers a body of that size.
    if (length > maxPayload)
        return {std::nullopt, QStringLiteral("message of %1 bytes is too long").arg(length)};
    return {Header{Type(type), length}, {}};
}

std::optional<QByteArray> encode(Type type, const QByteArray &body)
{
    // Too long a body is refused, not cut, because the reader would find a cut one malformed.
    if (body.size() > qsizetype(maxPayload))
        return std::nullopt;
    Writer w;
    w.u32(magic);
    w.u16(version);
    w.u16(quint16(type));
    // The length counts the body without the header: a RingInfo body of 4 + 8 = 12 bytes makes a
    // message of 24.
    w.u32(quint32(body.size()));
    QByteArray out = w.take();
    out.append(body);
    return out;
}

const Value *find(const Properties &properties, const QString &name)
{
    for (const Property &p : properties) {
        // Of several properties with the same name, the first one counts. The pointer goes into
        // the caller's list and is good only while that list lives unchanged.
        if (p.name == name)
            return &p.value;
    }
    return nullptr;
}

QByteArray payload(const DeviceInfo &info)
{
    Writer w;
    w.text(info.id);
    w.text(info.legacyID);
    w.text(info.name);
    w.count(info.streams.size());
    for (const StreamInfo &s : info.streams) {
        w.text(s.id);
        w.text(s.name);
        w.u8(quint8(s.direction));
        w.u32(s.format.fourcc);
        w.u32(s.format.width);
        w.u32(s.format.height);
        w.i64(s.format.frameDuration.value);
        w.i32(s.format.frameDuration.timescale);
    }
    // The provider follows the streams, so where it starts depends on their number and texts;
    // readDeviceInfo() reaches it only after its loop.
    w.text(info.provider);
    return w.take();
}

QByteArray payload(const Query &query)
{
    Writer w;
    w.u32(query.stream);
    w.count(query.names.size());
    for (const QString &n : query.names)
        w.text(n);
    return w.take();
}

QByteArray payload(const Write &write)
{
    Writer w;
    w.u32(write.stream);
    w.properties(write.values);
    return w.take();
}

QByteArray payload(const Properties &properties)
{
    Writer w;
    w.properties(properties);
    return w.take();
}

QByteArray payload(const Done &done)
{
    Writer w;
    w.u16(done.request);
    w.i32(done.code);
    w.text(done.domain);
    w.text(done.message);
    return w.take();
}

QByteArray payload(const RingInfo &ring)
{
    Writer w;
    w.u32(ring.slotCount);
    w.u64(ring.slotSize);
    return w.take();
}

QByteArray payload(const Frame &frame)
{
    // These fields have fixed sizes, 52 bytes together, so readFrame() refuses a body of any other
    // length.
    Writer w;
    w.u32(frame.slot);
    w.u32(frame.width);
    w.u32(frame.height);
    w.u32(frame.stride);
    w.u32(frame.fourcc);
    w.u64(frame.sequence);
    w.u64(frame.timeNs);
    w.u32(frame.flags);
    w.i64(frame.duration.value);
    w.i32(frame.duration.timescale);
    return w.take();
}

QByteArray payload(const Released &released)
{
    Writer w;
    w.u32(released.slot);
    w.u64(released.sequence);
    w.u64(released.hostTimeNs);
    return w.take();
}

QByteArray payload(const Slot &slot)
{
    Writer w;
    w.u32(slot.slot);
    return w.take();
}

QByteArray payload(const Property &property)
{
    Writer w;
    // The same layout as one entry of a property list, but without a count before it.
    w.text(property.name);
    w.value(property.value);
    return w.take();
}

std::optional<DeviceInfo> readDeviceInfo(const QByteArray &data)
{
    Reader r(data);
    DeviceInfo info;
    info.id = r.text();
    info.legacyID = r.text();
    info.name = r.text();
    const quint16 n = r.u16();
    for (quint16 i = 0; i < n && r.ok(); ++i) {
        StreamInfo s;
        s.id = r.text();
        s.name = r.text();
        const quint8 direction = r.u8();
        // Checked before the cast, so that no Direction other than 0 or 1 gets out. After an
        // overrun the byte reads as 0 and passes here, and finish() then refuses the payload.
        if (direction > 1)
            return std::nullopt;
        s.direction = Direction(direction);
        s.format.fourcc = r.u32();
        s.format.width = r.u32();
        s.format.height = r.u32();
        s.format.frameDuration.value = r.i64();
        s.format.frameDuration.timescale = r.i32();
        info.streams.append(s);
    }
    info.provider = r.text();
    return finish(r, info);
}

std::optional<Query> readQuery(const QByteArray &data)
{
    Reader r(data);
    Query q;
    q.stream = r.u32();
    const quint16 n = r.u16();
    // An empty list is valid: the loop doesn't run and the body ends after the count, at 6 bytes.
    for (quint16 i = 0; i < n && r.ok(); ++i)
        q.names.append(r.text());
    return finish(r, q);
}

std::optional<Write> readWrite(const QByteArray &data)
{
    Reader r(data);
    Write w;
    w.stream = r.u32();
    w.values = r.properties();
    return finish(r, w);
}

std::optional<Properties> readProperties(const QByteArray &data)
{
    Reader r(data);
    Properties p = r.properties();
    return finish(r, p);
}

std::optional<Done> readDone(const QByteArray &data)
{
    Reader r(data);
    Done d;
    d.request = r.u16();
    d.code = r.i32();
    d.domain = r.text();
    d.message = r.text();
    return finish(r, d);
}

std::optional<RingInfo> readRingInfo(const QByteArray &data)
{
    // Decodes only: a ring of 0 slots is returned as it came, and checkRing() is what refuses it.
    Reader r(data);
    RingInfo ring;
    ring.slotCount = r.u32();
    ring.slotSize = r.u64();
    return finish(r, ring);
}

std::optional<Frame> readFrame(const QByteArray &data)
{
    Reader r(data);
    Frame f;
    f.slot = r.u32();
    f.width = r.u32();
    f.height = r.u32();
    f.stride = r.u32();
    f.fourcc = r.u32();
    f.sequence = r.u64();
    f.timeNs = r.u64();
    f.flags = r.u32();
    f.duration.value = r.i64();
    f.duration.timescale = r.i32();
    return finish(r, f);
}

std::optional<Released> readReleased(const QByteArray &data)
{
    Reader r(data);
    Released rel;
    rel.slot = r.u32();
    rel.sequence = r.u64();
    rel.hostTimeNs = r.u64();
    return finish(r, rel);
}

std::optional<Slot> readSlot(const QByteArray &data)
{
    Reader r(data);
    Slot s;
    s.slot = r.u32();
    return finish(r, s);
}

std::optional<Property> readProperty(const QByteArray &data)
{
    Reader r(data);
    Property p;
    p.name = r.text();
    p.value = r.value();
    return finish(r, p);
}

QString checkRing(const RingInfo &ring, quint32 maxSlots)
{
    // An empty string means the ring is fine, anything else is the reason. The limit on slots is
    // the caller's own, while the one on slot size is fixed by the protocol.
    if (ring.slotCount < 1 || ring.slotCount > maxSlots)
        return QStringLiteral("ring of %1 slots").arg(ring.slotCount);
    if (ring.slotSize < 4 || ring.slotSize > maxSlotSize)
        return QStringLiteral("ring slot of %1 bytes").arg(ring.slotSize);
    return {};
}

QString checkFrame(const Frame &frame, const RingInfo &ring)
{
    // FrameRing::slot() multiplies the index without checking it, so a slot past the last would
    // point outside the mapping. Valid slots of a ring of 3 are 0 to 2.
    if (frame.slot >= ring.slotCount)
        return QStringLiteral("frame in slot %1 of %2").arg(frame.slot).arg(ring.slotCount);
    if (frame.width < 1 || frame.width > maxDimension || frame.height < 1 || frame.height > maxDimension)
        return QStringLiteral("frame of %1x%2").arg(frame.width).arg(frame.height);
    // Four bytes per pixel: a width of 1280 needs a stride of at least 5120, and more is accepted
    // as padding at the end of the row.
    if (quint64(frame.stride) < quint64(frame.width) * 4)
        return QStringLiteral("stride %1 for width %2").arg(frame.stride).arg(frame.width);
    // Multiplied in 64 bits, as in 32 a stride of 2,147,483,648 times 2 rows would wrap to 0 and
    // pass. A 1920x1080 frame with stride 7680 needs a slot of 8,294,400 bytes.
    if (quint64(frame.stride) * frame.height > ring.slotSize)
        return QStringLiteral("frame of %1 bytes in a slot of %2").arg(quint64(frame.stride) * frame.height).arg(ring.slotSize);
    // The format is reported as eight hex digits filled with zeros: 0x20 appears as 00000020.
    if (frame.fourcc != fourccBGRA)
        return QStringLiteral("pixel format %1").arg(frame.fourcc, 8, 16, QLatin1Char('0'));
    return {};
}

} // namespace VirtualCamProtocol
