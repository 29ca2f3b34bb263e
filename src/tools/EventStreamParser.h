#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>

// Reads an event stream ("text/event-stream") into the JSON objects its events
// carry, as the bytes arrive: feed each piece, then finish() when the stream has
// ended. The messages come out the same however the bytes were split, a CR LF
// split across two pieces included. Per event: its "data:" lines, each without
// the field name and the spaces after it, joined with line feeds and parsed as
// JSON; an event that is not one JSON object yields nothing. Other field lines
// and comments are ignored, and nothing fails.
class EventStreamParser
{
public:
    void feed(const QByteArray &piece);
    // The stream ended: its last event needs no blank line after it.
    void finish();

    // The messages parsed since the last take, in stream order.
    QList<QJsonObject> takeMessages();

private:
    void append(const char *data, qsizetype size);
    void readEvent(const char *data, qsizetype size);

    QByteArray m_buffer;      // line ends already made LF
    qsizetype m_start = 0;    // where the current event begins in m_buffer
    qsizetype m_scanned = 0;  // how far m_buffer has been searched for a blank line
    bool m_pendingCR = false; // the last piece ended in CR: it may pair with the next LF
    QList<QJsonObject> m_messages;
};

// Every message of a whole event-stream body.
QList<QJsonObject> parseEventStream(const QByteArray &body);
