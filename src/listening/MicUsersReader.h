#pragma once

#include "platform/base/SerialQueue.h"

#include <QObject>
#include <QStringList>

#include <atomic>

class AudioProcessSource;

// Which other apps hold the microphone (MicUsers::names), asked of the sound
// server off the main thread. ask() starts one reading unless one is under way;
// names() is the last answer, empty until the first. A sound server that stalls
// delays the answer, never the caller.
//
// Threads: ask(), names() and answered() on the main thread; the reading on the
// queue "ai.brightloom.kestro.mic-users".
class MicUsersReader : public QObject
{
    Q_OBJECT

public:
    // The source outlives the reader.
    explicit MicUsersReader(const AudioProcessSource &source, QObject *parent = nullptr);
    // Waits for a reading under way.
    ~MicUsersReader() override;

    void ask();
    QStringList names() const { return m_names; }
    bool isAsking() const { return m_asking.load(); }

signals:
    // A reading that changed names() landed there. A reading with the same
    // answer as the last ends without waking the main thread.
    void answered();

private:
    const AudioProcessSource &m_source;
    QStringList m_names;
    std::atomic<bool> m_asking{false};
    QStringList m_lastRead; // the queue's copy of the last answer

    // Last, so that it goes first: a reading under way ends while the rest lives.
    SerialQueue m_queue{QStringLiteral("ai.brightloom.kestro.mic-users")};
};
