#include "tools/EventStreamParser.h"

#include <QJsonDocument>
#include <QString>
#include <QUtf8StringView>

#include <cstring>

void EventStreamParser::feed(const QByteArray &piece)
{
    const char *data = piece.constData();
    qsizetype size = piece.size();
    if (size == 0)
        return;
    if (m_pendingCR) {
        m_pendingCR = false;
        if (data[0] != '\n')
            append("\r", 1); // a lone CR is not a line end
    }
    if (data[size - 1] == '\r') {
        m_pendingCR = true;
        --size;
    }
    append(data, size);
}

void EventStreamParser::append(const char *data, qsizetype size)
{
    // CR LF becomes LF; a lone CR stays.
    const qsizetype before = m_buffer.size();
    m_buffer.resize(before + size);
    char *out = m_buffer.data() + before;
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
            continue;
        *out++ = data[i];
    }
    m_buffer.resize(out - m_buffer.constData());

    // Each blank line ends an event.
    const char *base = m_buffer.constData();
    const qsizetype end = m_buffer.size();
    qsizetype from = qMax(m_start, m_scanned - 1);
    while (from + 1 < end) {
        const void *found = std::memchr(base + from, '\n', size_t(end - from - 1));
        if (!found)
            break;
        const qsizetype at = static_cast<const char *>(found) - base;
        if (base[at + 1] == '\n') {
            readEvent(base + m_start, at - m_start);
            m_start = at + 2;
            from = m_start;
        } else {
            from = at + 1;
        }
    }
    m_scanned = end;

    // Drop what has been read once it is most of the buffer, so a long stream
    // neither grows the buffer without end nor copies it on every piece.
    if (m_start > 0 && m_start * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
}

void EventStreamParser::finish()
{
    if (m_pendingCR) {
        m_pendingCR = false;
        append("\r", 1);
    }
    if (m_start < m_buffer.size())
        readEvent(m_buffer.constData() + m_start, m_buffer.size() - m_start);
    m_buffer.clear();
    m_start = 0;
    m_scanned = 0;
}

void EventStreamParser::readEvent(const char *data, qsizetype size)
{
    // The usual event has one data line: it is parsed where it lies, uncopied.
    QByteArray joined;
    qsizetype lines = 0;
    qsizetype lineStart = 0;
    while (lineStart <= size) {
        const void *found = std::memchr(data + lineStart, '\n', size_t(size - lineStart));
        const qsizetype lineEnd = found ? static_cast<const char *>(found) - data : size;
        const qsizetype length = lineEnd - lineStart;
        if (length >= 5 && std::memcmp(data + lineStart, "data:", 5) == 0) {
            qsizetype valueStart = lineStart + 5;
            while (valueStart < lineEnd && data[valueStart] == ' ')
                ++valueStart;
            if (lines == 0) {
                joined = QByteArray::fromRawData(data + valueStart, lineEnd - valueStart);
            } else {
                if (lines == 1)
                    joined = QByteArray(joined.constData(), joined.size());
                joined += '\n';
                joined.append(data + valueStart, lineEnd - valueStart);
            }
            ++lines;
        }
        lineStart = lineEnd + 1;
    }
    if (joined.isEmpty())
        return;
    // Invalid UTF-8 reads as U+FFFD, as in any text we decode.
    const QJsonDocument document = QUtf8StringView(joined).isValidUtf8()
                                       ? QJsonDocument::fromJson(joined)
                                       : QJsonDocument::fromJson(QString::fromUtf8(joined).toUtf8());
    if (document.isObject())
        m_messages.append(document.object());
}

QList<QJsonObject> EventStreamParser::takeMessages()
{
    return std::exchange(m_messages, {});
}

QList<QJsonObject> parseEventStream(const QByteArray &body)
{
    EventStreamParser parser;
    parser.feed(body);
    parser.finish();
    return parser.takeMessages();
}
