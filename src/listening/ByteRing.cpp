/*
 * Holds bytes in a circle: the oldest sits at m_start and the rest follow, wrapping past the end
 * of a storage whose size stays fixed.
 */
#include "listening/ByteRing.h"

#include <algorithm>
#include <cstring>

ByteRing::ByteRing(qsizetype capacity) : m_storage(capacity, '\0') {}

void ByteRing::append(QByteArrayView bytes)
{
    const qsizetype capacity = m_storage.size();
    if (capacity == 0 || bytes.isEmpty())
        return;
    // Only the tail can survive, so it restarts the ring at index 0.
    if (bytes.size() >= capacity) {
        std::memcpy(m_storage.data(), bytes.data() + bytes.size() - capacity, capacity);
        m_start = 0;
        m_size = capacity;
        return;
    }
    // With capacity 10, start 7 and size 8, seven bytes go to 5..9 and then 0..1; five old ones
    // are overwritten, so the start moves to 2.
    qsizetype end = (m_start + m_size) % capacity;
    const qsizetype first = std::min(bytes.size(), capacity - end);
    std::memcpy(m_storage.data() + end, bytes.data(), first);
    std::memcpy(m_storage.data(), bytes.data() + first, bytes.size() - first);
    const qsizetype overflow = std::max<qsizetype>(0, m_size + bytes.size() - capacity);
    m_start = (m_start + overflow) % capacity;
    m_size = std::min(capacity, m_size + bytes.size());
}

QByteArray ByteRing::last(qsizetype count) const
{
    count = std::clamp<qsizetype>(count, 0, m_size);
    QByteArray tail(count, Qt::Uninitialized);
    if (count == 0)
        return tail;
    const qsizetype capacity = m_storage.size();
    // A span crossing the storage's end is joined from two copies.
    const qsizetype from = (m_start + m_size - count) % capacity;
    const qsizetype first = std::min(count, capacity - from);
    std::memcpy(tail.data(), m_storage.constData() + from, first);
    std::memcpy(tail.data() + first, m_storage.constData(), count - first);
    return tail;
}

void ByteRing::clear()
{
    m_start = 0;
    m_size = 0;
}
