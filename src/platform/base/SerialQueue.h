#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QThread;

// A named serial queue: one worker thread that runs the jobs it is given, one at
// a time, in the order they came. Used where the work must not block the main
// thread (file writes, the audio sender) and must never overlap.
class SerialQueue
{
public:
    explicit SerialQueue(QString label);
    // Runs every job still queued, then stops the thread.
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    QString label() const { return m_label; }

    // Queues the job and returns at once.
    void async(std::function<void()> job);
    // Queues the job and waits until it has run.
    void sync(std::function<void()> job);
    // Waits until every job queued so far has run.
    void drain();

private:
    void run();

    QString m_label;
    QThread *m_thread = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
};
