#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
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
// The worker sleeps on a word of its own rather than a condition variable: a
// condition variable's wait takes the lock back as if others waited for it, so
// each round of sleep cost the worker a second system call to wake nobody.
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
    void wakeSleeper();
    void sleep();

    QString m_label;
    QThread *m_thread = nullptr;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_jobs;
    bool m_stopping = false;
    // 1 while the worker sleeps with nothing left to run; set under m_mutex by the
    // worker, cleared under it by whoever then wakes the worker. The worker waits
    // on this word itself, outside the lock.
    std::atomic<std::uint32_t> m_sleeping{0};
};
