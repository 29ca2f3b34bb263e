#include "meetings/MeetingJournal.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file: a header (the magic, the write id of the store file it belongs to,
// its own id, their checksum), then the records, each its text's length, the
// place, the checksum of both, the text. A record's text: the number of parts,
// then for each the bytes kept from the start and from the end of that part of
// the record before, the length of the bytes between, and those bytes. Numbers
// are little-endian; ids are their 16 bytes in RFC 4122 order.
constexpr char kJournalMagic[8] = {'K', 'M', 'J', 'R', 'N', 'L', '0', '3'};
constexpr qsizetype kJournalHeaderSize = MeetingJournal::headerSize;
// The earlier forms, read only, whose header named the store file by where it
// lay (its inode, size and time of last change) and had no id of its own: with
// records as above, or each record's text a store document.
constexpr char kFactsJournalMagic[8] = {'K', 'M', 'J', 'R', 'N', 'L', '0', '2'};
constexpr char kWholeJournalMagic[8] = {'K', 'M', 'J', 'R', 'N', 'L', '0', '1'};
constexpr qsizetype kFactsHeaderSize = 8 + 3 * 8 + 4;
constexpr qsizetype kRecordHeaderSize = MeetingJournal::recordOverhead;
// The parts a record's text may hold.
constexpr quint32 kMostParts = 16;

constexpr std::array<quint32, 256> journalCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

// CRC-32 (the one of zip and PNG); `crc` continues an earlier sum.
quint32 journalCrc(const char *data, qsizetype size, quint32 crc = 0)
{
    static constexpr std::array<quint32, 256> table = journalCrcTable();
    crc = ~crc;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

template <typename T>
void appendNumber(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, qsizetype(sizeof(T)));
}

template <typename T>
T numberAt(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<T>(bytes.constData() + at);
}

QByteArray journalHeader(const QUuid &storeWrite, const QUuid &journal)
{
    QByteArray out(kJournalMagic, sizeof kJournalMagic);
    out += storeWrite.toRfc4122();
    out += journal.toRfc4122();
    appendNumber<quint32>(out, journalCrc(out.constData(), out.size()));
    return out;
}

quint32 recordCrc(quint32 position, const char *text, qsizetype size)
{
    char place[4];
    qToLittleEndian(position, place);
    return journalCrc(text, size, journalCrc(place, 4));
}

// The reason when not all of `data` reached the file at `offset`.
std::optional<QString> writeAllAt(int fd, const QByteArray &data, qint64 offset)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), off_t(offset + done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return qt_error_string(errno);
        }
        if (written == 0)
            return QStringLiteral("nothing written");
        done += written;
    }
    return std::nullopt;
}

MeetingJournal::FileFacts factsOf(const struct stat &info)
{
    return {quint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

} // namespace

std::optional<MeetingJournal::FileFacts> MeetingJournal::FileFacts::ofFile(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return factsOf(info);
}

std::optional<MeetingJournal::FileFacts> MeetingJournal::FileFacts::ofPath(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return factsOf(info);
}

bool MeetingJournal::StoreFile::isNamedBy(const StoreIdentity &named) const
{
    if (!named.writeID.isNull())
        return named.writeID == writeID;
    // Only a file that has not moved since, and not been written, is the one an
    // earlier version named.
    return named.file && file && *named.file == *file;
}

bool MeetingJournal::syncFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    bool synced = ::fsync(fd) == 0;
    // No sync of a folder here: the file system's own sync takes its names along.
    if (!synced && (errno == EINVAL || errno == ENOTSUP))
        synced = ::syncfs(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

MeetingJournal::MeetingJournal(QString path) : m_path(std::move(path)) {}

MeetingJournal::~MeetingJournal()
{
    close();
}

void MeetingJournal::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_parts.clear();
}

QByteArray MeetingJournal::encode(const Record &record)
{
    QByteArray out;
    out.reserve(kRecordHeaderSize + record.text.size());
    appendNumber<quint32>(out, quint32(record.text.size()));
    appendNumber<quint32>(out, record.position);
    appendNumber<quint32>(out, recordCrc(record.position, record.text.constData(), record.text.size()));
    out += record.text;
    return out;
}

QByteArray MeetingJournal::change(const Parts &before, const Parts &after)
{
    QByteArray out;
    appendNumber<quint32>(out, quint32(after.size()));
    for (qsizetype i = 0; i < after.size(); ++i) {
        const QByteArray &next = after.at(i);
        const QByteArray previous = i < before.size() ? before.at(i) : QByteArray();
        const qsizetype shorter = std::min(previous.size(), next.size());
        const char *a = previous.constData();
        const char *b = next.constData();
        qsizetype front = 0;
        while (front < shorter && a[front] == b[front])
            ++front;
        qsizetype back = 0;
        while (back < shorter - front && a[previous.size() - 1 - back] == b[next.size() - 1 - back])
            ++back;
        appendNumber<quint32>(out, quint32(front));
        appendNumber<quint32>(out, quint32(back));
        appendNumber<quint32>(out, quint32(next.size() - front - back));
        out.append(b + front, next.size() - front - back);
    }
    return out;
}

namespace {

// Lays one record's text over the parts the records before it made; false, and
// the parts as they were, when it does not follow from them.
bool applyChange(const QByteArray &text, bool first, MeetingJournal::Parts &parts)
{
    if (text.size() < 4)
        return false;
    const quint32 count = numberAt<quint32>(text, 0);
    // The first record holds every part whole; the later ones change as many.
    if ((!first && qsizetype(count) != parts.size()) || count > kMostParts)
        return false;
    // Checked whole before any part changes.
    qsizetype at = 4;
    for (quint32 i = 0; i < count; ++i) {
        if (text.size() - at < 12)
            return false;
        const qint64 front = numberAt<quint32>(text, at);
        const qint64 back = numberAt<quint32>(text, at + 4);
        const qint64 length = numberAt<quint32>(text, at + 8);
        at += 12;
        const qsizetype size = qsizetype(i) < parts.size() ? parts.at(i).size() : 0;
        if (front + back > size || length > text.size() - at)
            return false;
        at += qsizetype(length);
    }
    if (at != text.size())
        return false;
    parts.resize(count);
    at = 4;
    for (quint32 i = 0; i < count; ++i) {
        const qint64 front = numberAt<quint32>(text, at);
        const qint64 back = numberAt<quint32>(text, at + 4);
        const qint64 length = numberAt<quint32>(text, at + 8);
        at += 12;
        QByteArray &part = parts[i];
        part.replace(qsizetype(front), part.size() - qsizetype(front + back), text.constData() + at, qsizetype(length));
        at += qsizetype(length);
    }
    return true;
}

// Whether a record starts at `at` whose length lies within the file and whose
// check holds.
bool wholeRecordAt(const QByteArray &bytes, qsizetype at)
{
    const quint32 length = numberAt<quint32>(bytes, at);
    const qsizetype text = at + kRecordHeaderSize;
    return length != 0 && qint64(length) <= bytes.size() - text &&
           recordCrc(numberAt<quint32>(bytes, at + 4), bytes.constData() + text, qsizetype(length)) ==
               numberAt<quint32>(bytes, at + 8);
}

// Whether the `length` bytes at `text`, which lie within the file, are laid out
// as a record's text is, judged in a few steps before any check over them: its
// count of parts, and each part's numbers adding up to its length exactly (in the
// earlier form, a store document's braces around it).
bool mayBeRecordText(const QByteArray &bytes, qsizetype text, qsizetype length, bool whole)
{
    if (whole)
        return length >= 2 && bytes.at(text) == '{' && bytes.at(text + length - 1) == '}';
    if (length < 4)
        return false;
    const quint32 count = numberAt<quint32>(bytes, text);
    if (count > kMostParts)
        return false;
    qsizetype at = 4;
    for (quint32 i = 0; i < count; ++i) {
        if (length - at < 12)
            return false;
        const quint32 between = numberAt<quint32>(bytes, text + at + 8);
        at += 12;
        if (qint64(between) > length - at)
            return false;
        at += qsizetype(between);
    }
    return at == length;
}

// The most zeros in a row a record's text holds of its own: its numbers (the
// count of parts and three for each part) may be zero, its stored text never is.
constexpr qsizetype kMostZerosInARecord = 4 + kMostParts * 12;

qsizetype longestZeros(const char *begin, const char *end)
{
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const char *p = begin; p < end; ++p) {
        run = *p == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// What the record at `at`, which does not read, tells of the journal. A crash
// in the middle of an append leaves the last record cut short (nothing whole
// after it), or with blocks never written, which read as zeros, and nothing
// but zeros after it: no damage. Anything else is.
MeetingJournal::Contents::Damage damageAt(const QByteArray &bytes, qsizetype at, bool whole)
{
    using Damage = MeetingJournal::Contents::Damage;
    const qsizetype length = numberAt<quint32>(bytes, at);
    const qsizetype text = at + kRecordHeaderSize;
    if (length > bytes.size() - text) {
        // Cut short, or its length damaged: a whole record after it tells. Only
        // a place laid out as a record is checked over its bytes, and the checks
        // may cost about one more reading of the journal: past that, whatever
        // follows is taken for damage, which keeps the journal rather than
        // deleting it. So a block of another file over a record never makes a
        // load check the rest of the journal from each of its bytes.
        qint64 budget = bytes.size();
        for (qsizetype next = text; bytes.size() - next >= kRecordHeaderSize; ++next) {
            const qsizetype size = numberAt<quint32>(bytes, next);
            const qsizetype nextText = next + kRecordHeaderSize;
            if (size == 0 || size > bytes.size() - nextText || !mayBeRecordText(bytes, nextText, size, whole))
                continue;
            if (size > budget)
                return Damage::length;
            budget -= size;
            if (wholeRecordAt(bytes, next))
                return Damage::length;
        }
        return Damage::none;
    }
    const char *const end = bytes.constData() + text + length;
    if (std::any_of(end, bytes.constData() + bytes.size(), [](char c) { return c != 0; }))
        return Damage::check;
    // The last record, as long as it says. Zeros over all of it, or more of
    // them than its own numbers hold, are blocks a power cut left unwritten;
    // a record whole but for a byte is damage, which no crash leaves.
    const qsizetype zeros = longestZeros(bytes.constData() + text, end);
    return zeros >= std::min(length, kMostZerosInARecord + 1) ? Damage::none : Damage::last;
}

// Whether the last record, whose length reaches past the file's end, is whole
// all the same, its length alone damaged: its check holds over the bytes up to
// the end, which an append a crash cut short has lost some of.
bool wholeButForItsLength(const QByteArray &bytes, qsizetype at)
{
    const qsizetype text = at + kRecordHeaderSize;
    return bytes.size() > text && recordCrc(numberAt<quint32>(bytes, at + 4), bytes.constData() + text,
                                            bytes.size() - text) == numberAt<quint32>(bytes, at + 8);
}

} // namespace

std::optional<MeetingJournal::Entry> MeetingJournal::replay(const QList<Record> &records,
                                                            const std::function<bool(const Entry &)> &each)
{
    Entry entry;
    for (qsizetype r = 0; r < records.size(); ++r) {
        if (!applyChange(records.at(r).text, r == 0, entry.parts))
            break;
        entry.position = records.at(r).position;
        entry.records = r + 1;
        if (each && !each(entry))
            break;
    }
    if (entry.records == 0)
        return std::nullopt;
    return entry;
}

std::optional<MeetingJournal::Contents> MeetingJournal::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < qsizetype(sizeof kJournalMagic))
        return std::nullopt;
    Contents contents;
    contents.size = bytes.size();
    const bool current = std::memcmp(bytes.constData(), kJournalMagic, sizeof kJournalMagic) == 0;
    contents.whole = std::memcmp(bytes.constData(), kWholeJournalMagic, sizeof kWholeJournalMagic) == 0;
    if (!current && !contents.whole && std::memcmp(bytes.constData(), kFactsJournalMagic, sizeof kFactsJournalMagic) != 0)
        return std::nullopt;
    const qsizetype headerSize = current ? kJournalHeaderSize : kFactsHeaderSize;
    if (bytes.size() < headerSize ||
        numberAt<quint32>(bytes, headerSize - 4) != journalCrc(bytes.constData(), headerSize - 4))
        return std::nullopt;
    contents.header = headerSize;
    if (current) {
        contents.store.writeID = QUuid::fromRfc4122(QByteArrayView(bytes.constData() + 8, 16));
        contents.id = QUuid::fromRfc4122(QByteArrayView(bytes.constData() + 24, 16));
    } else {
        contents.store.file = FileFacts{numberAt<quint64>(bytes, 8), numberAt<qint64>(bytes, 16),
                                        numberAt<qint64>(bytes, 24)};
    }

    qsizetype at = headerSize;
    while (bytes.size() - at >= kRecordHeaderSize) {
        if (!wholeRecordAt(bytes, at)) {
            const qsizetype length = numberAt<quint32>(bytes, at);
            if (length > bytes.size() - at - kRecordHeaderSize && wholeButForItsLength(bytes, at)) {
                contents.records.append({numberAt<quint32>(bytes, at + 4), bytes.mid(at + kRecordHeaderSize)});
                contents.lastLengthDamaged = true;
                break;
            }
            // What follows can't be trusted either.
            contents.damage = damageAt(bytes, at, contents.whole);
            break;
        }
        const qsizetype length = numberAt<quint32>(bytes, at);
        contents.records.append({numberAt<quint32>(bytes, at + 4), bytes.mid(at + kRecordHeaderSize, length)});
        at += kRecordHeaderSize + length;
    }
    return contents;
}

bool MeetingJournal::mayBeUnfinishedStart(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(sizeof kJournalMagic);
    return std::memcmp(head.constData(), kJournalMagic, size_t(head.size())) == 0 ||
           std::memcmp(head.constData(), kFactsJournalMagic, size_t(head.size())) == 0;
}

std::optional<QString> MeetingJournal::start(const StoreIdentity &store, quint32 position, const Parts &parts)
{
    close();
    const QString temp = temporaryPath();
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return qt_error_string(errno);
    const QUuid id = QUuid::createUuid();
    const QByteArray bytes = journalHeader(store.writeID, id) + encode({position, change({}, parts)});
    std::optional<QString> failure;
    if (::fchmod(fd, 0600) != 0)
        failure = qt_error_string(errno);
    if (!failure)
        failure = writeAllAt(fd, bytes, 0);
    if (!failure && ::fsync(fd) != 0)
        failure = qt_error_string(errno);
    if (!failure && ::rename(tempName.constData(), QFile::encodeName(m_path).constData()) != 0)
        failure = qt_error_string(errno);
    if (failure) {
        ::close(fd);
        ::unlink(tempName.constData());
        return failure;
    }
    syncFolder(QFileInfo(m_path).path());
    m_fd = fd;
    m_size = bytes.size();
    m_id = id;
    m_parts = parts;
    return std::nullopt;
}

std::optional<QString> MeetingJournal::append(quint32 position, const Parts &parts)
{
    if (m_fd < 0)
        return QStringLiteral("no journal open");
    const QByteArray bytes = encode({position, change(m_parts, parts)});
    std::optional<QString> failure = writeAllAt(m_fd, bytes, m_size);
    if (!failure && ::fdatasync(m_fd) != 0)
        failure = qt_error_string(errno);
    if (failure) {
        // What reached the file counts as the journal's, though no whole record.
        const std::optional<FileFacts> facts = FileFacts::ofFile(m_fd);
        m_size = facts ? facts->size : m_size + bytes.size();
        close();
        return failure;
    }
    m_size += bytes.size();
    m_parts = parts;
    return std::nullopt;
}

void MeetingJournal::remove()
{
    close();
    m_id = QUuid();
    m_size = 0;
    ::unlink(QFile::encodeName(m_path).constData());
}
