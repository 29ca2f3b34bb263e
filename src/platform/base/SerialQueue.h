#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class QThread;

// A named serial queue: one worker thread that runs the jobs it is given, one at
// a time, in the order they came. Used where the work must not block the main
// thread (file writes, the audio sender) and must never overlap.
//
// Waking the worker costs more than most of its jobs, so it is woken only when
// it sleeps, once, after the lock is let go: a job queued while it is busy is
// found when it looks for more, and it takes everything queued at once. The lock
// is held only to move jobs in or out, never while one runs or the worker sleeps.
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
    // Called with m_mutex held; true when the caller must wake the worker after
    // releasing it.
    bool takeSleeper();

    QString m_label;
    QThread *m_thread = nullptr;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::condition_variable m_wake;
    // While the worker sleeps with nothing left to run; set under m_mutex by the
    // worker, cleared under it by whoever wakes the worker.
    bool m_sleeping = false;
};
