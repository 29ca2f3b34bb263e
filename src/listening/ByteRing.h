#pragma once

#include <QByteArray>
#include <QByteArrayView>

// A fixed-size byte history that keeps only its newest `capacity` bytes. The
// sender's backlog takes a chunk ten times a second for as long as nobody
// speaks; a ring drops the oldest audio without moving the rest.
class ByteRing
{
public:
    explicit ByteRing(qsizetype capacity);

    qsizetype capacity() const { return m_storage.size(); }
    qsizetype size() const { return m_size; }

    void append(QByteArrayView bytes);
    // The newest `count` bytes in order (all of them when fewer are held).
    QByteArray last(qsizetype count) const;
    void clear();

private:
    QByteArray m_storage;
    qsizetype m_start = 0; // index of the oldest byte
    qsizetype m_size = 0;
};
